#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "boundary/ConnectionFactory.h"
#include "boundary/DeviceInstanceMap.h"
#include "boundary/DeviceRegistry.h"
#include "boundary/HostFacing.h"
#include "boundary/ReaderFamily.h"
#include "gatt/CharacteristicUuids.h"
#include "platform/sim/SimWorld.h"
#include "readers/packet/BrevanOverGatt.h"
#include "readers/packet/RFDuino.h"
#include "readers/report/TorvexB.h"
#include "readers/report/TorvexBWriteBack.h"
#include "readers/report/TorvexC.h"
#include "seam/ServiceUuids.h"
#include "support/HostRecorder.h"
#include "support/ReaderWorlds.h"
#include "support/TestReader.h"

namespace cardble {
namespace {

using sim::Operation;
using sim::SimWorld;

// One hand-made characteristic list and the family expected for it. The two flags go to whatever
// stands at index 1, even where that is not Char0201Uuid.
struct FamilyCase {
  const char* what;
  std::vector<const Guid*> characteristics;  // in table order
  bool dataNotifies;                         // record 1
  bool dataIndicates;
  ReaderFamily family;
};

class FamilyRule : public testing::TestWithParam<FamilyCase> {};

// Needs no device and no enumeration: the answer can rest only on the UUIDs, their order, the
// count and the two flags.
TEST_P(FamilyRule, DecidesFromThePositionsAndTheDataProperties) {
  GattDeviceContext context;
  for (std::size_t i = 0; i < GetParam().characteristics.size(); ++i)
    context.characteristics[i].CharacteristicUuid = sim::LongUuid(*GetParam().characteristics[i]);
  context.characteristicCount = static_cast<std::uint16_t>(GetParam().characteristics.size());
  // Every case lists at least two characteristics, so index 1 lies within the count.
  context.characteristics[1].IsNotifiable = GetParam().dataNotifies;
  context.characteristics[1].IsIndicatable = GetParam().dataIndicates;
  EXPECT_EQ(DetectReaderFamily(context), GetParam().family) << GetParam().what;
}

const Guid* const c0 = &Char0200Uuid;
const Guid* const c1 = &Char0201Uuid;
const Guid* const c2 = &Char0202Uuid;
const Guid* const c3 = &Char0203Uuid;

// Notify or indicate alone turns B into C. Char0203Uuid means write-back only at index 3: in fifth
// or first place it leaves plain B or C. The "0203 first" row also shows that index 0 need not
// hold Char0200Uuid, whereas Char0201Uuid and Char0202Uuid must stand at 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    ReaderFamily, FamilyRule,
    testing::Values(FamilyCase{"B", {c0, c1, c2}, false, false, kTorvexB},
                    FamilyCase{"C by notify", {c0, c1, c2}, true, false, kTorvexC},
                    FamilyCase{"C by indicate", {c0, c1, c2}, false, true, kTorvexC},
                    FamilyCase{"B write-back", {c0, c1, c2, c3}, false, false, kTorvexBWriteBack},
                    FamilyCase{"C write-back", {c0, c1, c2, c3}, true, false, kTorvexCWriteBack},
                    FamilyCase{"0203 fifth", {c0, c1, c2, c0, c3}, false, false, kTorvexB},
                    FamilyCase{"0203 first", {c3, c1, c2}, true, false, kTorvexC},
                    FamilyCase{"0201 out of place", {c1, c0, c2}, false, false, kNoFamily},
                    FamilyCase{"0202 out of place", {c0, c2, c1}, false, false, kNoFamily},
                    FamilyCase{"two only", {c0, c1}, false, false, kNoFamily}));

// Common ground of the tests that need a device. The world is a process-wide instance, so whatever
// one test sets up would reach the next without the reset.
class Factory : public testing::Test {
 protected:
  void SetUp() override {
    world.Reset();
    world.SetTimeScale(1000);
  }
  // Runs after the test body has returned, when its local contexts and owned connections are
  // already destroyed. It also covers the parameterised fixtures derived from this one.
  void TearDown() override { EXPECT_TRUE(test::WorldIsClean()); }
  // Keeps the device's index for later scripting and returns the first name listed, so the device
  // should be the only one in the world.
  std::string Enumerate(const sim::DeviceSpec& description) {
    device = world.AddDevice(description);
    return test::EnumerateConnectionNames().at(0);
  }
  // The name must come from an enumeration, because the path found for it is dereferenced
  // directly.
  UnownedContext ContextOf(const std::string& name) {
    return OpenDeviceContext(*FindDevicePath(name.c_str()));
  }
  SimWorld& world = SimWorld::Instance();
  int device = -1;
};

// Index 0 holds a service that is not a reader's, and two reader services follow. Expecting index
// 1 covers both passing over the first and stopping before the Torvex service.
TEST_F(Factory, TheFirstReaderServiceDecides) {
  sim::DeviceSpec description =
      test::ReaderDevice("Alpha", sim::ServiceSpec{sim::ShortUuid(0x180F), {}, 0});
  description.services.push_back(test::RFDuinoService());
  description.services.push_back(test::TorvexService(test::TorvexShape::kB));
  UnownedContext context = ContextOf(Enumerate(description));
  ASSERT_TRUE(context);
  int index = -1;
  EXPECT_EQ(DecidingService(*context, &index), &RFDuinoServiceUuid);
  EXPECT_EQ(index, 1);
}

// The device is a plain function pointer, so the lambdas in the table below can capture nothing.
struct ClassCase {
  sim::DeviceSpec (*device)();
  const std::type_info* type;
};

class ClassChoice : public Factory, public testing::WithParamInterface<ClassCase> {};

// Takes the steps of building a connection one at a time: decide the service, discover its
// characteristics, then build.
TEST_P(ClassChoice, EachServiceAndFamilyBuildsItsClass) {
  UnownedContext context = ContextOf(Enumerate(GetParam().device()));
  ASSERT_TRUE(context);
  int index = 0;
  const Guid* service = DecidingService(*context, &index);
  // Has to come before the build, since the family that selects a Torvex class is read from the
  // discovered characteristics.
  context->DiscoverCharacteristics(context->services[index]);
  iConnection* connection = BuildConnection(*service, context);
  ASSERT_NE(connection, nullptr);
  EXPECT_FALSE(context);  // the connection owns it now
  // Compares the dynamic class exactly; an object of a class derived from the expected one would
  // fail.
  EXPECT_EQ(typeid(*connection), *GetParam().type);
  // No owner wraps this raw pointer, so the test ends the connection itself before TearDown looks
  // at the world.
  connection->DestroyConnection(1);
}

INSTANTIATE_TEST_SUITE_P(
    ConnectionFactory, ClassChoice,
    testing::Values(
        ClassCase{[] { return test::TorvexDevice("A", test::TorvexShape::kB); },
                  &typeid(HostFacing<TorvexB>)},
        ClassCase{[] { return test::TorvexDevice("A", test::TorvexShape::kC); },
                  &typeid(HostFacing<TorvexC>)},
        ClassCase{[] { return test::TorvexDevice("A", test::TorvexShape::kBWriteBack); },
                  &typeid(HostFacing<TorvexBWriteBack>)},
        ClassCase{[] { return test::TorvexDevice("A", test::TorvexShape::kCWriteBack); },
                  &typeid(HostFacing<TorvexCWriteBack>)},
        ClassCase{[] { return test::RFDuinoDevice("A"); }, &typeid(HostFacing<RFDuino>)},
        ClassCase{[] { return test::OstrandDevice("A"); }, &typeid(HostFacing<OstrandOverGatt>)},
        ClassCase{[] { return test::BrevanDevice("A"); }, &typeid(HostFacing<BrevanOverGatt>)}));

// Every way OpenConnection fails answers null and leaves nothing open.
struct NullCase {
  const char* what;
  // Called after the enumeration; it may alter the name about to be opened or the way the
  // simulated device answers.
  void (*prepare)(SimWorld& world, int device, std::string& name);
  sim::DeviceSpec (*device)();
};

class NullPaths : public Factory, public testing::WithParamInterface<NullCase> {};

// The device is listed before the case's change is applied, so what fails is the opening and not
// the enumeration. That nothing stays open is left to TearDown.
TEST_P(NullPaths, NothingIsLeftOpen) {
  std::string name = Enumerate(GetParam().device());
  GetParam().prepare(world, device, name);
  EXPECT_EQ(OpenConnection(name.c_str()), nullptr) << GetParam().what;
}

sim::DeviceSpec PlainTorvex() { return test::TorvexDevice("Alpha", test::TorvexShape::kB); }

INSTANTIATE_TEST_SUITE_P(
    ConnectionFactory, NullPaths,
    testing::Values(
        NullCase{"unknown name", [](SimWorld&, int, std::string& name) { name += "x"; },
                 PlainTorvex},
        NullCase{"other letter case",
                 [](SimWorld&, int, std::string& name) { name = "ble://Alpha"; }, PlainTorvex},
        NullCase{"path too long", [](SimWorld&, int, std::string&) {},
                 [] {
                   sim::DeviceSpec description = PlainTorvex();
                   // The prefix has 10 characters, so the identifier is 310 long. The length alone
                   // makes this case; its prepare step does nothing.
                   description.instanceId = L"BTHLE\\DEV_" + std::wstring(300, L'7');
                   return description;
                 }},
        NullCase{
            "cannot be opened",
            [](SimWorld& world, int device, std::string&) { world.SetOpenable(device, false); },
            PlainTorvex},
        NullCase{"services unreadable",
                 [](SimWorld& world, int device, std::string&) {
                   world.ScriptAnswers(device, Operation::kServices, std::nullopt,
                                       {kInvalidParameter});
                 },
                 PlainTorvex},
        NullCase{"family 0 before an RFDuino service", [](SimWorld&, int, std::string&) {},
                 [] {
                   sim::ServiceSpec torvex = test::TorvexService(test::TorvexShape::kB);
                   // Without its last characteristic the service matches no family. It still comes
                   // first and so decides, and the RFDuino service behind it is not tried instead.
                   torvex.characteristics.pop_back();
                   sim::DeviceSpec description = test::ReaderDevice("Alpha", torvex);
                   description.services.push_back(test::RFDuinoService());
                   return description;
                 }},
        NullCase{"subscription fails",
                 [](SimWorld& world, int device, std::string&) {
                   // Subscribe retries, so the failure has to last through all attempts; a passing
                   // one would let the connection open.
                   world.FailAlways(device, Operation::kRegister, std::nullopt, kInvalidParameter);
                 },
                 PlainTorvex},
        NullCase{"block reader whose subscription fails",
                 [](SimWorld& world, int device, std::string&) {
                   // The same failure for a reader of another service, whose class is
                   // OstrandOverGatt.
                   world.FailAlways(device, Operation::kRegister, std::nullopt, kInvalidParameter);
                 },
                 [] { return test::OstrandDevice("Alpha"); }}));

// The device is present and the name is right, but no enumeration has recorded it. The open count
// of 0 shows that this name and the null one are both turned away before the platform is asked to
// open anything.
TEST_F(Factory, NothingBeforeAnEnumerationAndNoName) {
  device = world.AddDevice(PlainTorvex());
  EXPECT_EQ(OpenConnection("BLE://Alpha"), nullptr);
  EXPECT_EQ(OpenConnection(nullptr), nullptr);
  EXPECT_EQ(world.CallCount(Operation::kOpen), 0);
}

// The connection keeps its own copy of the instance identifier: a later enumeration that no
// longer lists the device does not blind its presence poll (without an identifier the first
// device present, here another one, would decide).
TEST_F(Factory, ThePresencePollUsesTheConnectionsOwnIdentifier) {
  world.AddDevice(test::OstrandDevice("Zulu"));
  device = world.AddDevice(PlainTorvex());
  // Relies on names coming in the order the devices were added: index 1 is Alpha, although Zulu
  // sorts after it.
  const std::string name = test::EnumerateConnectionNames().at(1);
  test::HostRecorder host;
  test::TestReader* reader = test::TestReader::OpenOn(name);
  ASSERT_NE(reader, nullptr);
  // Declared after host and therefore destroyed before it, so the connection never outlives the
  // recorder attached to it.
  const test::OwnedConnection owned(reader);
  host.Attach(reader);
  // This answer to the name query makes the next enumeration leave Alpha out while the device is
  // still present.
  world.ScriptAnswers(device, Operation::kFriendlyName, std::nullopt, {1});
  test::EnumerateConnectionNames();
  // Secures the premise: the shared map has lost the identifier, so the poll cannot get it from
  // there.
  ASSERT_FALSE(FindInstanceId(reader->deviceContext->path));
  // From here Alpha is absent and Zulu still present, so only a poll that looks for Alpha itself
  // reports a disconnect.
  world.SetPresent(device, false);
  EXPECT_TRUE(host.WaitForDisconnects(1));
}

}  // namespace
}  // namespace cardble
