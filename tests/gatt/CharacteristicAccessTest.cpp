#include <gtest/gtest.h>

#include <vector>

#include "boundary/ConnectionFactory.h"
#include "boundary/DeviceRegistry.h"
#include "gatt/CharacteristicUuids.h"
#include "gatt/DeviceServices.h"
#include "gatt/GattDeviceContext.h"
#include "platform/sim/SimWorld.h"
#include "seam/ServiceUuids.h"
#include "support/ReaderWorlds.h"

namespace cardble {
namespace {

using sim::Operation;
using sim::Record;
using sim::SimWorld;
using test::TorvexShape;

constexpr HResult kEncrypt = kInsufficientEncryption;
constexpr HResult kAuthenticate = kInsufficientAuthentication;

// Gives one entry for each call, in order, so a single comparison checks the number of calls as
// well as their flags.
std::vector<std::uint32_t> Flags(const std::vector<Record>& records) {
  std::vector<std::uint32_t> flags;
  for (const Record& record : records) flags.push_back(record.flags);
  return flags;
}

// A Torvex C write-back reader opened as the factory opens it, with its service handle.
class CharacteristicAccess : public testing::Test {
 protected:
  // The order matters: the path is known only after enumeration, and Find sees characteristics
  // only once they are discovered. The records are cleared last, or the calls made here would be
  // counted in the tests.
  void SetUp() override {
    world.Reset();
    world.SetTimeScale(1000);
    device = world.AddDevice(test::TorvexDevice("Alpha", TorvexShape::kCWriteBack));
    const std::vector<std::string> names = test::EnumerateConnectionNames();
    ASSERT_EQ(names.size(), 1u);
    context = OpenDeviceContext(*FindDevicePath(names[0].c_str()));
    ASSERT_TRUE(context);
    context->DiscoverCharacteristics(context->services[0]);
    service = OpenService(context.get(), TorvexServiceUuid);
    ASSERT_NE(service, kInvalidHandle);
    world.ClearRecords();
  }
  // The device is closed while the context still exists, as CloseDevice works from its handles. In
  // the test that closes the device itself this is a second close of the same context, so closing
  // must be repeatable.
  void TearDown() override {
    CloseDevice(context.get());
    context.reset();
    EXPECT_EQ(world.OpenHandles(), 0);
  }

  // Points into the context's own table, or is null when the characteristic was not discovered.
  const BthLeGattCharacteristic* Find(const Guid& uuid) {
    return context->FindCharacteristic(&uuid);
  }

  SimWorld& world = SimWorld::Instance();
  int device = -1;
  UnownedContext context;
  Handle service = kInvalidHandle;
};

// Here flags add up from call to call. With answers kEncrypt then 2, the calls carry 0, then 1,
// then 1 and 2 together as 3, and the third succeeds. An answer that asks for no flag ends the
// repeats at once and is the result.
struct RepeatCase {
  std::vector<HResult> answers;      // scripted, then normal answers
  std::vector<std::uint32_t> flags;  // of the calls made, in order
  HResult result;
};

class SecurityRepeats : public CharacteristicAccess,
                        public testing::WithParamInterface<RepeatCase> {};

TEST_P(SecurityRepeats, WriteAddsTheFlagEachAnswerAsksForAndStops) {
  world.ScriptAnswers(device, Operation::kWrite, sim::LongUuid(Char0200Uuid), GetParam().answers);
  const unsigned char bytes[] = {1, 2};
  EXPECT_EQ(context->WriteCharacteristic(service, &Char0200Uuid, bytes, 2), GetParam().result);
  EXPECT_EQ(Flags(world.Records(Record::Kind::kWrite)), GetParam().flags);
}

TEST_P(SecurityRepeats, ReadDoesTheSameFromTheForcedRead) {
  // The answers are tied to the one characteristic under test, and the normal answer follows once
  // they are used up.
  world.ScriptAnswers(device, Operation::kRead, sim::LongUuid(Char0201Uuid), GetParam().answers);
  world.QueueRead(device, sim::LongUuid(Char0201Uuid), {7, 8});
  unsigned char buffer[8] = {};
  // A read answers with a byte count, not an error code: the 2 queued bytes on success, and 0 for
  // whatever error ended the repeats.
  EXPECT_EQ(context->ReadCharacteristic(service, &Char0201Uuid, buffer, sizeof buffer),
            GetParam().result == 0 ? 2 : 0);
  std::vector<std::uint32_t> expected;
  // The first read already carries the force flag, and each repeat keeps it, so the expected flags
  // are those of the write plus that bit.
  for (std::uint32_t flags : GetParam().flags)
    expected.push_back(flags | kGattFlagForceReadFromDevice);
  EXPECT_EQ(Flags(world.Records(Record::Kind::kRead)), expected);
}

// Asking again for a flag already set changes nothing but still costs a call, hence 0, 1, 1, 1.
// The fifth scripted answer is there to show that it is never fetched.
INSTANTIATE_TEST_SUITE_P(
    GattAccess, SecurityRepeats,
    testing::Values(RepeatCase{{}, {0}, 0}, RepeatCase{{kEncrypt}, {0, 1}, 0},
                    RepeatCase{{2}, {0, 2}, 0}, RepeatCase{{kEncrypt, 2}, {0, 1, 3}, 0},
                    RepeatCase{{kInvalidParameter}, {0}, kInvalidParameter},
                    // A platform that keeps asking cannot hold the caller: four calls at most.
                    RepeatCase{
                        {kEncrypt, kEncrypt, kEncrypt, kEncrypt, kEncrypt}, {0, 1, 1, 1}, kEncrypt},
                    RepeatCase{{2, 2, 2, 2, 2}, {0, 2, 2, 2}, 2}));

// A read of 10 bytes hands the platform a record of 18: a value of up to 14 bytes fits it and
// gives the 10 asked for; only a longer one is "more data", a failed read.
struct ReadSizeCase {
  // How many bytes the device holds, against how many of them the caller gets for a capacity of
  // 10.
  std::size_t valueLength;
  std::uint16_t given;
};

class ReadSizes : public CharacteristicAccess, public testing::WithParamInterface<ReadSizeCase> {};

TEST_P(ReadSizes, ReadGivesAtMostTheCapacityOfWhatFitsTheRecord) {
  constexpr std::uint32_t kCapacity = 10;
  std::vector<std::uint8_t> value(GetParam().valueLength);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i + 1);
  world.QueueRead(device, sim::LongUuid(Char0201Uuid), value);
  // Longer than the capacity and filled with 0xEE, a value the test data never reaches. Any byte
  // written past the given count shows up, also when the read fails and nothing may be written.
  std::vector<unsigned char> buffer(kCapacity + 8, 0xEE);
  ASSERT_EQ(context->ReadCharacteristic(service, &Char0201Uuid, buffer.data(), kCapacity),
            GetParam().given);
  for (std::size_t i = 0; i < GetParam().given; ++i) EXPECT_EQ(buffer[i], value[i]);
  for (std::size_t i = GetParam().given; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE);
}

// The steps lie around two limits. At 11 and 14 bytes the value is cut to 10, while at 15 it no
// longer fits the record and the caller gets nothing, not a shortened value.
INSTANTIATE_TEST_SUITE_P(GattAccess, ReadSizes,
                         testing::Values(ReadSizeCase{0, 0}, ReadSizeCase{9, 9},
                                         ReadSizeCase{10, 10}, ReadSizeCase{11, 10},
                                         ReadSizeCase{14, 10}, ReadSizeCase{15, 0}));

// Both calls answer 0. For the read that means no bytes, but for the write it equals success, so a
// caller cannot tell from the result that nothing was sent.
TEST_F(CharacteristicAccess, NoServiceHandleMeansNoPlatformCall) {
  const unsigned char bytes[] = {1};
  unsigned char buffer[4] = {};
  EXPECT_EQ(context->WriteCharacteristic(kInvalidHandle, &Char0200Uuid, bytes, 1), 0);
  EXPECT_EQ(context->ReadCharacteristic(kInvalidHandle, &Char0200Uuid, buffer, 4), 0);
  EXPECT_TRUE(world.Records().empty());
}

// The write names a characteristic this reader does not have and passes on the error. The read,
// given no characteristic at all, can only answer 0 bytes.
TEST_F(CharacteristicAccess, AnUnknownCharacteristicPassesOnThePlatformsError) {
  const unsigned char bytes[] = {1};
  unsigned char buffer[4] = {};
  EXPECT_NE(context->WriteCharacteristic(service, &RFDuinoChar2221Uuid, bytes, 1), 0);
  EXPECT_EQ(context->ReadCharacteristic(service, nullptr, buffer, 4), 0);
}

// Unlike the reads and writes above, each try here carries only the flag the last answer asked
// for: kAuthenticate then kEncrypt gives 0, 2, 1 and not 0, 2, 3.
struct DescriptorCase {
  std::vector<HResult> answers;
  std::vector<std::uint32_t> flags;
  HResult result;
};

class DescriptorWrites : public CharacteristicAccess,
                         public testing::WithParamInterface<DescriptorCase> {};

TEST_P(DescriptorWrites, AtMostThreeTriesWithTheirFlags) {
  world.ScriptAnswers(device, Operation::kDescriptorWrite, sim::LongUuid(Char0202Uuid),
                      GetParam().answers);
  EXPECT_EQ(SetClientConfiguration(service, Find(Char0202Uuid), true), GetParam().result);
  EXPECT_EQ(Flags(world.Records(Record::Kind::kDescriptorWrite)), GetParam().flags);
}

// The tries end early when the answer asks for the flag just used: kAuthenticate twice makes two
// calls, not three. A third refusal is final, and its answer is the result.
INSTANTIATE_TEST_SUITE_P(
    GattAccess, DescriptorWrites,
    testing::Values(DescriptorCase{{}, {0}, 0}, DescriptorCase{{kAuthenticate}, {0, 2}, 0},
                    DescriptorCase{{kEncrypt}, {0, 1}, 0},
                    DescriptorCase{{kAuthenticate, kEncrypt}, {0, 2, 1}, 0},
                    DescriptorCase{{kAuthenticate, kEncrypt, kEncrypt}, {0, 2, 1}, kEncrypt},
                    DescriptorCase{{kAuthenticate, kAuthenticate}, {0, 2}, kAuthenticate},
                    DescriptorCase{{kInvalidParameter}, {0}, kInvalidParameter}));

TEST_F(CharacteristicAccess, ConfigurationValueFollowsTheProperties) {
  // Char0202 notifies; Char0200 neither notifies nor indicates; off clears both flags.
  ASSERT_EQ(SetClientConfiguration(service, Find(Char0202Uuid), true), 0);
  ASSERT_EQ(SetClientConfiguration(service, Find(Char0200Uuid), true), 0);
  ASSERT_EQ(SetClientConfiguration(service, Find(Char0202Uuid), false), 0);
  const std::vector<Record> writes = world.Records(Record::Kind::kDescriptorWrite);
  // Switching on Char0200 is still a write to the platform, only with both flags clear, so there
  // are three records and not two.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_TRUE(writes[0].notify);
  EXPECT_FALSE(writes[0].indicate);
  EXPECT_FALSE(writes[1].notify || writes[1].indicate);
  EXPECT_FALSE(writes[2].notify || writes[2].indicate);
}

TEST_F(CharacteristicAccess, DispatchCallsEveryMatchingSlotAndNothingElse) {
  std::vector<std::string> calls;  // only the notification thread writes, WaitForIdle orders it
  // Makes a handler that notes its tag, the length, the first byte and the context string, so one
  // text shows which slot was called and with what. It keeps a reference to calls, which must
  // outlive the registrations' last event.
  auto handler = [&calls](const char* tag) {
    return [&calls, tag](const unsigned char* data, std::int32_t length, void* context) {
      calls.push_back(std::string(tag) + ":" + std::to_string(length) + ":" +
                      std::to_string(data[0]) + ":" + static_cast<const char*>(context));
    };
  };
  char status[] = "status";
  char data[] = "data";
  ASSERT_EQ(context->RegisterNotification(service, Find(Char0202Uuid), handler("a"), status), 0);
  ASSERT_EQ(context->RegisterNotification(service, Find(Char0201Uuid), handler("b"), data), 0);
  ASSERT_EQ(context->RegisterNotification(service, Find(Char0202Uuid), handler("c"), status), 0);
  world.Notify(device, sim::LongUuid(Char0202Uuid), {9, 1, 2});
  // The handler reads data[0], so calling it for an empty value would read past the end.
  world.Notify(device, sim::LongUuid(Char0202Uuid), {});  // no value: no call
  world.WaitForIdle();
  // Each of the two registrations of Char0202 gets the event, and each dispatch reaches both of
  // its slots; Char0201's slot is never called.
  EXPECT_EQ(calls, (std::vector<std::string>{"a:3:9:status", "c:3:9:status", "a:3:9:status",
                                             "c:3:9:status"}));
}

TEST_F(CharacteristicAccess, ThirtyTwoSlotsThenTheRegistrationIsUndone) {
  const auto ignore = [](const unsigned char*, std::int32_t, void*) {};
  // Registering the same characteristic repeatedly is allowed, and each registration takes a slot
  // of its own.
  for (int i = 0; i < GattDeviceContext::kRegistrationSlots; ++i)
    ASSERT_EQ(context->RegisterNotification(service, Find(Char0202Uuid), ignore, nullptr), 0);
  // The last slot is in use, so the table is full and the next registration is the first without a
  // place.
  EXPECT_NE(context->registrations.back().eventHandle, kInvalidHandle);
  EXPECT_EQ(context->RegisterNotification(service, Find(Char0202Uuid), ignore, nullptr),
            kNoFreeRegistrationSlot);
  // The refused registration must not stay alive at the platform, since no slot would hold its
  // handle and nothing could end it later.
  EXPECT_EQ(world.LiveRegistrations(), GattDeviceContext::kRegistrationSlots);
}

TEST_F(CharacteristicAccess, FailedRegistrationsLeaveNothingRegistered) {
  const auto ignore = [](const unsigned char*, std::int32_t, void*) {};
  EXPECT_NE(context->RegisterNotification(service, nullptr, ignore, nullptr), 0);
  // The single scripted answer is used up by the next registration, so the one after it meets only
  // its own failure.
  world.ScriptAnswers(device, Operation::kDescriptorWrite, std::nullopt, {kInvalidParameter});
  EXPECT_EQ(context->RegisterNotification(service, Find(Char0202Uuid), ignore, nullptr),
            kInvalidParameter);
  // A refused event registration is a failure even though the descriptor write succeeds.
  world.ScriptAnswers(device, Operation::kRegister, std::nullopt, {kNotFound});
  EXPECT_EQ(context->RegisterNotification(service, Find(Char0202Uuid), ignore, nullptr), kNotFound);
  // After three failures of different kinds neither the platform nor the slot table holds
  // anything. A registration made before the descriptor write failed has to be taken back for this
  // to hold.
  EXPECT_EQ(world.LiveRegistrations(), 0);
  EXPECT_EQ(context->usedSlots, 0);
}

TEST_F(CharacteristicAccess, CloseDeviceSwitchesOffUnregistersAndClosesEverything) {
  const auto ignore = [](const unsigned char*, std::int32_t, void*) {};
  ASSERT_EQ(context->RegisterNotification(service, Find(Char0202Uuid), ignore, nullptr), 0);
  // Kept for the last check: closing ends the registration but leaves the old value in the slot. A
  // slot's eventHandle that is not kInvalidHandle is therefore no proof of a live registration.
  const Handle event = context->registrations[0].eventHandle;
  world.ClearRecords();
  CloseDevice(context.get());
  const std::vector<Record> writes = world.Records(Record::Kind::kDescriptorWrite);
  // One write for the one registration, with notifications off. The write that switched them on
  // was cleared from the records above.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_FALSE(writes[0].notify);
  EXPECT_EQ(world.LiveRegistrations(), 0);
  EXPECT_EQ(world.OpenHandles(), 0);
  EXPECT_EQ(context->deviceHandle, kInvalidHandle);
  // Both counts go back to zero, so lookups by characteristic find nothing after the close.
  EXPECT_EQ(context->serviceCount + context->characteristicCount, 0);
  EXPECT_TRUE(context->serviceHandles.empty());
  EXPECT_EQ(context->registrations[0].eventHandle, event);
}

// SetUp has already opened the service, so asking for it by index must give the same handle
// without another open call. A service the device does not offer gives kInvalidHandle.
TEST_F(CharacteristicAccess, OpenServiceAtAnswersTheCachedHandle) {
  const int opens = world.CallCount(Operation::kOpen);
  EXPECT_EQ(OpenServiceAt(context.get(), 0), service);
  EXPECT_EQ(world.CallCount(Operation::kOpen), opens);
  EXPECT_EQ(OpenService(context.get(), OstrandServiceUuid), kInvalidHandle);
}

// FindCharacteristic on hand-built tables: the first match in table order, 16-bit forms widened,
// nothing beyond the count.
TEST(FindCharacteristic, FirstMatchWithinTheCount) {
  GattDeviceContext context;
  // The 16-bit form 0x2221 and the long UUID in the next entry name the same characteristic. The
  // attribute handles 1 and 2 tell which entry was found.
  context.characteristics[0].CharacteristicUuid = sim::ShortUuid(0x2221);
  context.characteristics[0].AttributeHandle = 1;
  context.characteristics[1].CharacteristicUuid = sim::LongUuid(RFDuinoChar2221Uuid);
  context.characteristics[1].AttributeHandle = 2;
  context.characteristics[2].CharacteristicUuid = sim::LongUuid(Char0202Uuid);
  // The third entry is filled in but lies beyond the count, so looking for Char0202 must find
  // nothing.
  context.characteristicCount = 2;
  ASSERT_NE(context.FindCharacteristic(&RFDuinoChar2221Uuid), nullptr);
  EXPECT_EQ(context.FindCharacteristic(&RFDuinoChar2221Uuid)->AttributeHandle, 1);
  // With the first entry changed the search no longer stops there and reaches the second.
  context.characteristics[0].CharacteristicUuid = sim::ShortUuid(0x2222);
  EXPECT_EQ(context.FindCharacteristic(&RFDuinoChar2221Uuid)->AttributeHandle, 2);
  EXPECT_EQ(context.FindCharacteristic(&Char0202Uuid), nullptr);
  EXPECT_EQ(context.FindCharacteristic(nullptr), nullptr);
}

// A new context must already look closed: unused handles are marked with kInvalidHandle, counts
// are zero, the path is empty and no slot has a handler.
TEST(GattDeviceContext, AFreshRecord) {
  GattDeviceContext context;
  EXPECT_EQ(context.deviceHandle, kInvalidHandle);
  EXPECT_EQ(context.serviceCount + context.characteristicCount, 0);
  EXPECT_EQ(context.path[0], '\0');
  EXPECT_TRUE(context.serviceHandles.empty());
  for (const NotificationRegistration& slot : context.registrations) {
    EXPECT_EQ(slot.serviceHandle, kInvalidHandle);
    EXPECT_EQ(slot.eventHandle, kInvalidHandle);
    EXPECT_FALSE(slot.handler);
  }
}

}  // namespace
}  // namespace cardble
