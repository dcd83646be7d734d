// Enumeration through the exported functions over a world with every kind of device.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "boundary/DeviceInstanceMap.h"
#include "boundary/DeviceRegistry.h"
#include "platform/sim/SimWorld.h"
#include "seam/ServiceUuids.h"
#include "support/ReaderWorlds.h"

namespace cardble {
namespace {

using sim::SimWorld;

// Holds its own copies of the strings, so the tests can check them after EnumDevices has returned
// without relying on the callback's pointers.
struct Report {
  std::string name;
  std::uint32_t size;
  std::string prefix;
  std::string friendlyName;
  Guid service;
  std::int32_t reserved1;
  std::int32_t reserved2;
};

// The callback has no context argument, so it finds the running test's list through this pointer.
// It is set only between SetUp and TearDown; calling Collect outside that time would follow a null
// pointer.
std::vector<Report>* reports = nullptr;

void CARDBLE_CDECL Collect(const char* name, const DeviceFoundInfo* info) {
  reports->push_back({name, info->size, info->prefix, info->friendlyName, info->serviceUuid,
                      info->reserved1, info->reserved2});
}

// Points the shared callback at this test's own list, and checks after each test, failed
// enumerations included, that no handle or allocation is left over.
class Enumeration : public testing::Test {
 protected:
  void SetUp() override {
    world.Reset();
    reports = &found;
  }
  void TearDown() override {
    reports = nullptr;
    EXPECT_EQ(world.OpenHandles(), 0);
    EXPECT_EQ(world.LiveAllocations(), 0);
  }
  SimWorld& world = SimWorld::Instance();
  std::vector<Report> found;
};

// Nine devices give a count of 9 but seven reports: the nameless, the closed and the foreign one
// are left out, and Echo appears twice. The return value counts devices, not callback calls.
TEST_F(Enumeration, EveryKindOfDeviceAsTheHostSeesIt) {
  world.AddDevice(test::TorvexDevice("Alpha", test::TorvexShape::kB));
  world.AddDevice(test::RFDuinoDevice("Bravo"));
  world.AddDevice(test::OstrandDevice("Charlie"));
  world.AddDevice(test::BrevanDevice("Delta"));
  sim::DeviceSpec two = test::TorvexDevice("Echo", test::TorvexShape::kC);
  two.services.push_back(test::RFDuinoService());
  world.AddDevice(two);
  sim::DeviceSpec nameless = test::TorvexDevice("", test::TorvexShape::kB);
  nameless.friendlyName.reset();
  world.AddDevice(nameless);
  // Its services cannot be read while it cannot be opened, so it is counted but not reported.
  sim::DeviceSpec closed = test::TorvexDevice("Foxtrot", test::TorvexShape::kB);
  closed.openable = false;
  world.AddDevice(closed);
  world.AddDevice(test::ReaderDevice("Golf", sim::ServiceSpec{sim::ShortUuid(0x180F), {}, 0}));
  world.AddDevice(test::TorvexDevice("", test::TorvexShape::kB));  // an empty friendly name

  EXPECT_EQ(EnumDevices(&Collect), 9);

  // Reports come in the order the devices were added, and within a device in the order of its
  // services. The prefix depends on the service's family.
  const std::vector<std::pair<std::string, const Guid*>> expected = {
      {"BLE://Alpha", &TorvexServiceUuid},
      {"BLE://Bravo", &RFDuinoServiceUuid},
      {"BLEEMV://Charlie", &OstrandServiceUuid},
      {"BLEEMVT://Delta", &BrevanServiceUuid},
      {"BLE://Echo", &TorvexServiceUuid},
      {"BLE://Echo", &RFDuinoServiceUuid},
      {"BLE://", &TorvexServiceUuid}};
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(found[i].name, expected[i].first);
    EXPECT_EQ(found[i].prefix + found[i].friendlyName, found[i].name);
    EXPECT_EQ(found[i].size, 36u);
    EXPECT_TRUE(found[i].service == *expected[i].second);
    EXPECT_EQ(found[i].reserved1, 0);
    EXPECT_EQ(found[i].reserved2, 0);
  }

  const std::deque<RegistryEntry>& registry = RegistryEntries();
  ASSERT_EQ(registry.size(), expected.size());
  // Echo's two entries differ in name or service but lead to one device, so they share a path.
  EXPECT_EQ(registry[4].path, registry[5].path);
  EXPECT_NE(registry[0].path, registry[4].path);
  // Every device with a friendly name is in the instance map, readers or not, openable or not.
  const std::deque<InstanceEntry>& instances = InstanceEntries();
  // Nine devices less the one without a friendly name. The empty name still counts as a name.
  ASSERT_EQ(instances.size(), 8u);
  EXPECT_EQ(instances[0].path, registry[0].path);
  for (const InstanceEntry& entry : instances) EXPECT_FALSE(entry.instanceId.empty());
  EXPECT_EQ(FindInstanceId(registry[4].path.c_str()), instances[4].instanceId);
}

TEST_F(Enumeration, NoDevicesAndNoCallback) {
  EXPECT_EQ(EnumDevices(&Collect), 0);
  EXPECT_TRUE(found.empty());
  world.AddDevice(test::TorvexDevice("Alpha", test::TorvexShape::kB));
  // Without a callback nothing is enumerated, though a device is present: the answer is 0 and both
  // lists stay empty.
  EXPECT_EQ(EnumDevices(nullptr), 0);
  EXPECT_TRUE(RegistryEntries().empty());
  EXPECT_TRUE(InstanceEntries().empty());
}

TEST_F(Enumeration, AFailedDeviceListAnswersZero) {
  world.AddDevice(test::TorvexDevice("Alpha", test::TorvexShape::kB));
  // Any answer other than success to the device query ends the enumeration before the first
  // device.
  world.ScriptAnswers(std::nullopt, sim::Operation::kDeviceQuery, std::nullopt, {1});
  EXPECT_EQ(EnumDevices(&Collect), 0);
  EXPECT_TRUE(found.empty());
}

TEST_F(Enumeration, AFailedAllocationIsTriedAgainThenTheInterfaceIsLeft) {
  world.AddDevice(test::TorvexDevice("Alpha", test::TorvexShape::kB));
  world.AddDevice(test::TorvexDevice("Bravo", test::TorvexShape::kB));
  world.ScriptAnswers(std::nullopt, sim::Operation::kAllocate, std::nullopt, {1, 1, 1, 1});
  // Alpha's three tries and Bravo's first fail; Bravo's second succeeds. Both are counted.
  EXPECT_EQ(EnumDevices(&Collect), 2);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "BLE://Bravo");
}

void CARDBLE_CDECL CollectThenThrow(const char* name, const DeviceFoundInfo* info) {
  Collect(name, info);
  throw std::runtime_error("the host's own");
}

// The host's exception stays in its callback: every reader is still reported and registered, the
// count is that of the interfaces examined, and the device list is released (TearDown).
TEST_F(Enumeration, ACallbackThatThrowsStillHearsOfEveryReader) {
  world.AddDevice(test::TorvexDevice("Alpha", test::TorvexShape::kB));
  world.AddDevice(test::OstrandDevice("Bravo"));
  world.AddDevice(test::BrevanDevice("Charlie"));
  EXPECT_EQ(EnumDevices(&CollectThenThrow), 3);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[2].name, "BLEEMVT://Charlie");
  EXPECT_EQ(RegistryEntries().size(), 3u);
}

TEST_F(Enumeration, ASecondEnumerationReplacesTheNames) {
  const int alpha = world.AddDevice(test::TorvexDevice("Alpha", test::TorvexShape::kB));
  EnumDevices(&Collect);
  world.SetOpenable(alpha, false);  // now it offers no services
  world.AddDevice(test::OstrandDevice("Bravo"));
  EnumDevices(&Collect);
  // The lists are rebuilt, not added to. Alpha was reported the first time but offers nothing now,
  // so its old name must stop resolving.
  ASSERT_EQ(RegistryEntries().size(), 1u);
  EXPECT_EQ(RegistryEntries()[0].name, "BLEEMV://Bravo");
  EXPECT_FALSE(FindDevicePath("BLE://Alpha"));
}

// FindDevicePath: names exactly as reported, registered paths as themselves, nothing else.
TEST(DeviceRegistry, FindsNamesAndPathsExactly) {
  // Entries are added by hand, with no world behind them. The registry outlives the test, so it is
  // cleared at the end.
  AddRegistryEntry("BLE://Alpha", "\\\\?\\one");
  AddRegistryEntry("BLE://Alpha", "\\\\?\\two");
  // Two devices may share a name, and then the first one registered wins. The second can still be
  // reached by its path, as the next line shows.
  EXPECT_EQ(FindDevicePath("BLE://Alpha"), "\\\\?\\one");
  EXPECT_EQ(FindDevicePath("\\\\?\\two"), "\\\\?\\two");
  // Neither another letter case nor a mere beginning of a name matches.
  EXPECT_FALSE(FindDevicePath("ble://alpha"));
  EXPECT_FALSE(FindDevicePath("BLE://Alph"));
  ClearDeviceRegistry();
  EXPECT_FALSE(FindDevicePath("BLE://Alpha"));
}

}  // namespace
}  // namespace cardble
