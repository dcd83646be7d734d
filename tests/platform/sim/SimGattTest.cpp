// The GATT side of the simulated platform: list queries, reads and writes with their records,
// scripted answers, and value changes delivered only while configured and only to live
// registrations.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "SimPlatformCalls.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimUuid.h"

namespace cardble::sim::test {
namespace {

const BthLeUuid kService = *ParseUuid("0508e6f8-ad82-898f-f843-e3410cb60102");
const BthLeUuid kCommand = *ParseUuid("0508e6f8-ad82-898f-f843-e3410cb60200");
const BthLeUuid kStatus = *ParseUuid("0508e6f8-ad82-898f-f843-e3410cb60202");
const BthLeUuid kPlain = ShortUuid(0x2a00);

// Describes a characteristic by its permissions. Client configuration is on by default, even for
// one that cannot notify, so a characteristic without a descriptor has to say so.
CharacteristicSpec Describe(const BthLeUuid& uuid, bool readable, bool writable, bool notifiable,
                            bool configurable = true) {
  CharacteristicSpec description;
  description.uuid = uuid;
  description.readable = readable;
  description.writable = writable;
  description.notifiable = notifiable;
  description.hasClientConfiguration = configurable;
  return description;
}

// Value changes seen by one registration, on the notification thread.
struct Seen {
  // Guards events, which the notification thread fills while the test thread counts them.
  std::mutex lock;
  std::vector<std::pair<std::uint16_t, Bytes>> events;
  std::function<void()> during;  // runs inside the callback

  // A plain function, as the platform takes a callback and a context pointer. The context is the
  // Seen given to Register, which therefore has to outlive the registration. The value is copied
  // out while the callback runs.
  static void Callback(std::int32_t type, void* event, void* context) {
    auto* seen = static_cast<Seen*>(context);
    const auto* changed = static_cast<BluetoothGattValueChangedEvent*>(event);
    EXPECT_EQ(type, kCharacteristicValueChangedEvent);
    const BthLeGattCharacteristicValue* value = changed->CharacteristicValue;
    {
      // Released before during runs, so that a hook which blocks does not keep Count waiting.
      std::lock_guard<std::mutex> held(seen->lock);
      seen->events.emplace_back(changed->ChangedAttributeHandle,
                                Bytes(value->Data, value->Data + value->DataSize));
    }
    if (seen->during) seen->during();
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> held(lock);
    return events.size();
  }
};

class SimGattTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.Reset();
    // The instance id is empty, so the device is found as DEV_SIM0, after its index. Its
    // characteristics cover three cases: one to read and write, one that can only notify, and one
    // that is read-only without client configuration.
    const DeviceSpec device{
        std::string("Reader"),
        L"",
        true,
        true,
        {ServiceSpec{kService,
                     {Describe(kCommand, true, true, false), Describe(kStatus, false, false, true),
                      Describe(kPlain, true, false, false, false)},
                     0}}};
    world.AddDevice(device);
    deviceHandle = OpenInterface(kGuidBluetoothLeDeviceInterface, L"BTHLE\\DEV_SIM0");
    // The device handle serves to list services and characteristics; the tests read, write,
    // configure and register through the service handle.
    serviceHandle = OpenInterface(WidenedGuid(kService), L"BTHLE\\DEV_SIM0");
    ASSERT_NE(serviceHandle, kInvalidHandle);
    const std::vector<BthLeGattService> services = Services(deviceHandle);
    ASSERT_EQ(services.size(), 1u);
    // The tests rely on the order of the description: 0 is the command, 1 the status and 2 the
    // plain characteristic.
    characteristics = Characteristics(deviceHandle, services[0]);
    ASSERT_EQ(characteristics.size(), 3u);
  }
  void TearDown() override {
    // Lets deliveries still queued finish before the handles are closed and the leftovers counted.
    world.WaitForIdle();
    platform.CloseHandle(serviceHandle);
    platform.CloseHandle(deviceHandle);
    EXPECT_EQ(world.OpenHandles(), 0);
    // No registration may remain, since its context would point to a Seen that ended with the test
    // body.
    EXPECT_EQ(world.LiveRegistrations(), 0);
  }

  // Registers one characteristic with seen as the context. A failure is reported by EXPECT because
  // the fatal assertions of GoogleTest cannot be used in a function that returns a value.
  Handle Register(Seen& seen, const BthLeGattCharacteristic& characteristic) {
    BluetoothGattValueChangedEventRegistration registration{1, {characteristic}};
    Handle event = kInvalidHandle;
    EXPECT_EQ(platform.GattRegisterEvent(serviceHandle, kCharacteristicValueChangedEvent,
                                         &registration, &Seen::Callback, &seen, &event, 0),
              0);
    return event;
  }

  SimWorld& world = SimWorld::Instance();
  Platform& platform = ThePlatform();
  Handle deviceHandle = kInvalidHandle;
  Handle serviceHandle = kInvalidHandle;
  std::vector<BthLeGattCharacteristic> characteristics;
};

TEST_F(SimGattTest, ListQueriesAnswerMoreDataWithTheCountFirst) {
  std::uint16_t count = 0;
  // With no room given, the answer is more data and count holds how many entries to allocate for.
  // The single service and the single descriptor of the status characteristic both give 1.
  EXPECT_EQ(platform.GattGetServices(deviceHandle, 0, nullptr, &count, 0), kMoreData);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(platform.GattGetDescriptors(serviceHandle, &characteristics[1], 0, nullptr, &count, 0),
            kMoreData);
  EXPECT_EQ(count, 1);
  // No client configuration: nothing to list.
  EXPECT_EQ(platform.GattGetDescriptors(serviceHandle, &characteristics[2], 0, nullptr, &count, 0),
            0);
  EXPECT_EQ(count, 0);

  EXPECT_TRUE(characteristics[1].IsNotifiable);
  EXPECT_FALSE(characteristics[0].IsNotifiable);
  EXPECT_NE(characteristics[0].AttributeHandle, characteristics[1].AttributeHandle);
  // A service handle names its own service.
  std::vector<BthLeGattCharacteristic> viaService(113);
  // The handle was opened on a service node, so no service has to be passed. The buffer is larger
  // than needed, and count comes back as the number found.
  EXPECT_EQ(
      platform.GattGetCharacteristics(serviceHandle, nullptr, 113, viaService.data(), &count, 0),
      0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(viaService[2].AttributeHandle, characteristics[2].AttributeHandle);
}

TEST_F(SimGattTest, ReadsAnswerQueuedValuesOldestFirstThenEmpty) {
  world.QueueRead(0, kCommand, {1, 2, 3});
  world.QueueRead(0, kCommand, {4});
  EXPECT_EQ(Read(serviceHandle, characteristics[0], 16), Bytes({1, 2, 3}));
  EXPECT_EQ(Read(serviceHandle, characteristics[0], 16), Bytes({4}));
  // An empty queue is not a failure: the read succeeds with no bytes, which differs from the
  // missing value that Read returns on an error.
  EXPECT_EQ(Read(serviceHandle, characteristics[0], 16), Bytes());
  const std::vector<Record> reads = world.Records(Record::Kind::kRead);
  // The read that found nothing is recorded as well, which makes three.
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].bytes, Bytes({1, 2, 3}));
  EXPECT_EQ(reads[0].flags, kGattFlagForceReadFromDevice);
}

TEST_F(SimGattTest, ValueLongerThanTheBufferAnswersMoreDataAndStaysNext) {
  // Nine bytes do not fit a buffer of eight. The failed read leaves the value at the head of the
  // queue, so the same nine bytes come back once the buffer is large enough.
  world.QueueRead(0, kCommand, Bytes(9, 0xab));
  HResult answer = 0;
  EXPECT_FALSE(Read(serviceHandle, characteristics[0], 8, &answer));
  EXPECT_EQ(answer, kMoreData);
  EXPECT_EQ(Read(serviceHandle, characteristics[0], 9), Bytes(9, 0xab));
}

TEST_F(SimGattTest, DeviceRefusalsAndDisconnection) {
  HResult answer = 0;
  // The status characteristic can only notify and the plain one can only be read, so each refuses
  // the operation it lacks with an error of its own.
  EXPECT_FALSE(Read(serviceHandle, characteristics[1], 8, &answer));
  EXPECT_EQ(answer, kReadNotPermitted);
  EXPECT_EQ(Write(serviceHandle, characteristics[2], {1}), kWriteNotPermitted);
  EXPECT_EQ(platform.GattSetCharacteristicValue(serviceHandle, nullptr, nullptr, 0, 0),
            kInvalidParameter);
  // The command characteristic permits both operations, so the refusals that follow come from the
  // missing connection alone.
  world.SetPresent(0, false);
  EXPECT_EQ(Write(serviceHandle, characteristics[0], {1}), kDeviceNotConnected);
  EXPECT_FALSE(Read(serviceHandle, characteristics[0], 8, &answer));
  EXPECT_EQ(answer, kDeviceNotConnected);
}

TEST_F(SimGattTest, WritesAreRecordedAndRunTheirBehaviour) {
  int matched = 0;
  int any = 0;
  // Two behaviours watch the same characteristic, one for exactly C1 and one for any bytes.
  // Writing C1 runs both and writing C2 runs the second, so matched ends at 1 and any at 2.
  world.OnWrite(0, kCommand, Bytes{0xc1}, [&] { ++matched; });
  world.OnWrite(0, kCommand, std::nullopt, [&] {
    // Queues a reply from within the write, the way a reader answers a command. Each of the two
    // writes leaves one, and the read below takes the first.
    world.QueueRead(0, kCommand, {0x90, 0x00});
    ++any;
  });
  EXPECT_EQ(Write(serviceHandle, characteristics[0], {0xc1}, kGattFlagConnectionEncrypted), 0);
  EXPECT_EQ(Write(serviceHandle, characteristics[0], {0xc2}), 0);
  EXPECT_EQ(matched, 1);
  EXPECT_EQ(any, 2);
  EXPECT_EQ(Read(serviceHandle, characteristics[0], 8), Bytes({0x90, 0x00}));
  const std::vector<Record> writes = world.Records(Record::Kind::kWrite);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].bytes, Bytes({0xc1}));
  // The flags are recorded as the caller passed them.
  EXPECT_EQ(writes[0].flags, kGattFlagConnectionEncrypted);
  EXPECT_EQ(UuidText(writes[1].characteristic), UuidText(kCommand));
}

// An absent device or characteristic makes the script apply to all of them. Where expected is
// longer than answers, the extra writes show the return to normal once the script is used up.
struct ScriptCase {
  const char* name;
  std::optional<int> device;
  std::optional<BthLeUuid> characteristic;
  std::vector<HResult> answers;
  std::vector<HResult> expected;  // answers of successive writes of the command characteristic
};

// Lets GoogleTest name the case in a failure message instead of dumping the bytes of the
// structure.
void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }

class SimScriptTest : public SimGattTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(SimScriptTest, WritesAnswerTheScriptThenNormally) {
  const ScriptCase& c = GetParam();
  world.ScriptAnswers(c.device, Operation::kWrite, c.characteristic, c.answers);
  for (const HResult expected : c.expected)
    EXPECT_EQ(Write(serviceHandle, characteristics[0], {1}), expected);
  // A write answered by the script counts as a call just like one that goes through.
  EXPECT_EQ(world.CallCount(Operation::kWrite), static_cast<int>(c.expected.size()));
}

// In the first case, the scripted refusal and the scripted 0 answer the first two writes and the
// third is answered normally. The last two cases script another characteristic and another device,
// so the command's writes succeed from the start. The name of a case becomes part of its test
// name, so it has to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Scripts, SimScriptTest,
    ::testing::Values(
        ScriptCase{"EncryptionThenSuccess",
                   0,
                   kCommand,
                   {kInsufficientEncryption, 0},
                   {kInsufficientEncryption, 0, 0}},
        ScriptCase{"AnyCharacteristic", std::nullopt, std::nullopt, {2, 2}, {2, 2, 0}},
        ScriptCase{"OtherCharacteristicUntouched", 0, kStatus, {kInsufficientEncryption}, {0, 0}},
        ScriptCase{"OtherDeviceUntouched", 1, std::nullopt, {kInsufficientEncryption}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimGattTest, FailAlwaysUntilCleared) {
  // Unlike ScriptAnswers, this answer is not used up by calls; three reads in a row get it.
  // Setting the answer to 0 takes it away again.
  world.FailAlways(0, Operation::kRead, kCommand, kInsufficientAuthentication);
  HResult answer = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(Read(serviceHandle, characteristics[0], 8, &answer));
    EXPECT_EQ(answer, kInsufficientAuthentication);
  }
  world.FailAlways(0, Operation::kRead, kCommand, 0);
  // Nothing is queued, so this succeeds with an empty value, which is still a value.
  EXPECT_TRUE(Read(serviceHandle, characteristics[0], 8));
}

TEST_F(SimGattTest, ValueChangesReachLiveRegistrationsOnlyWhileConfigured) {
  Seen first;
  Seen second;
  // Both registrations watch the same characteristic and exist before it is configured, so
  // registering alone is shown not to start delivery.
  const Handle firstEvent = Register(first, characteristics[1]);
  const Handle secondEvent = Register(second, characteristics[1]);
  world.Notify(0, kStatus, {0});  // not configured yet: the device sends nothing
  world.WaitForIdle();
  EXPECT_EQ(first.Count(), 0u);
  EXPECT_TRUE(world.Records(Record::Kind::kNotify).empty());

  ASSERT_EQ(Configure(serviceHandle, characteristics[1], true), 0);
  // The value sent before configuration is lost, not held back: exactly these twenty arrive,
  // starting with 1.
  for (std::uint8_t i = 1; i <= 20; ++i) world.Notify(0, kStatus, {i});
  world.WaitForIdle();
  ASSERT_EQ(first.Count(), 20u);
  EXPECT_EQ(second.Count(), 20u);
  // Values arrive in the order they were sent, so index 0 holds 1 and index 19 holds 20. Reading
  // events without the lock is possible because WaitForIdle has returned and no more values are on
  // their way.
  for (std::uint8_t i = 0; i < 20; ++i)
    EXPECT_EQ(first.events[i].second, Bytes({std::uint8_t(i + 1)}));
  EXPECT_EQ(first.events[0].first, characteristics[1].AttributeHandle);
  // A notification is recorded once however many registrations receive it: twenty, not forty.
  EXPECT_EQ(world.Records(Record::Kind::kNotify).size(), 20u);

  // Ending one registration leaves the other receiving: the first stays at 20 while the second
  // reaches 21.
  EXPECT_EQ(platform.GattUnregisterEvent(firstEvent, 0), 0);
  world.Notify(0, kStatus, {21});
  world.WaitForIdle();
  EXPECT_EQ(first.Count(), 20u);
  EXPECT_EQ(second.Count(), 21u);

  // Switching the configuration off silences the second registration although it is still live.
  ASSERT_EQ(Configure(serviceHandle, characteristics[1], false), 0);
  world.Notify(0, kStatus, {22});
  world.WaitForIdle();
  EXPECT_EQ(second.Count(), 21u);
  const std::vector<Record> descriptorWrites = world.Records(Record::Kind::kDescriptorWrite);
  // The two Configure calls made these records; registering and unregistering wrote no descriptor.
  ASSERT_EQ(descriptorWrites.size(), 2u);
  EXPECT_TRUE(descriptorWrites[0].notify);
  EXPECT_FALSE(descriptorWrites[1].notify);
  EXPECT_EQ(platform.GattUnregisterEvent(secondEvent, 0), 0);
  // The first call ended the registration, so its handle is no longer known.
  EXPECT_EQ(platform.GattUnregisterEvent(secondEvent, 0), kInvalidHandleAnswer);
}

TEST_F(SimGattTest, UnregisterWaitsForARunningCallback) {
  Seen seen;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Holds the callback open until the test releases it. A promise can be set only once, so this
  // test may send just one notification.
  seen.during = [&] {
    entered.set_value();
    released.wait();
  };
  const Handle event = Register(seen, characteristics[1]);
  ASSERT_EQ(Configure(serviceHandle, characteristics[1], true), 0);
  world.Notify(0, kStatus, {1});
  // Makes sure the callback is running before the other thread starts; otherwise the
  // unregistration could come first and have nothing to wait for.
  entered.get_future().wait();

  std::atomic<bool> unregistered{false};
  // Needs a thread of its own, since the call blocks and this thread has to release the callback.
  std::thread other([&] {
    EXPECT_EQ(platform.GattUnregisterEvent(event, 0), 0);
    unregistered = true;
  });
  // Gives the other thread time to reach the unregistration. A call that did not wait would have
  // set the flag by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(unregistered);  // still inside the callback
  // Has to come before the join: the other thread ends only after the callback has returned, so
  // joining first would wait forever.
  release.set_value();
  other.join();
  EXPECT_TRUE(unregistered);
}

TEST_F(SimGattTest, CallbackMayEndItsOwnRegistration) {
  Seen seen;
  Handle event = kInvalidHandle;
  // Here the unregistration runs inside the callback it would otherwise wait for, so it must not
  // wait or it would block itself. The handle is captured by reference because Register fills it
  // in later, still before the first notification is sent.
  seen.during = [&] { EXPECT_EQ(platform.GattUnregisterEvent(event, 0), 0); };
  event = Register(seen, characteristics[1]);
  ASSERT_EQ(Configure(serviceHandle, characteristics[1], true), 0);
  world.Notify(0, kStatus, {1});
  world.Notify(0, kStatus, {2});
  world.WaitForIdle();
  // The first value ends the registration, so the second is not delivered, even if it was already
  // queued.
  EXPECT_EQ(seen.Count(), 1u);
  EXPECT_EQ(world.Records(Record::Kind::kUnregister).size(), 1u);
}

TEST_F(SimGattTest, DisconnectedDeviceSendsNothing) {
  Seen seen;
  const Handle event = Register(seen, characteristics[1]);
  ASSERT_EQ(Configure(serviceHandle, characteristics[1], true), 0);
  // The registration is live and the characteristic configured, so the missing connection is the
  // one reason left for the silence.
  world.SetPresent(0, false);
  world.Notify(0, kStatus, {1});
  world.WaitForIdle();
  EXPECT_EQ(seen.Count(), 0u);
  // Unregisters although the device is gone, as teardown expects no live registration.
  platform.GattUnregisterEvent(event, 0);
}

}  // namespace
}  // namespace cardble::sim::test
