// The BlueZ device half against the fake org.bluez, paired with a kernel whose clock the test
// steps: each timed wait that would run out jumps the clock to its deadline, so a device that
// never resolves its services costs no real ten seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "FakeBluez.h"
#include "platform/bluez/BluezDevices.h"
#include "platform/bluez/BluezErrors.h"
#include "platform/posix/PosixKernel.h"
#include "seam/Platform.h"
#include "seam/ServiceUuids.h"

namespace cardble::test {
namespace {

// A timed wait waits this long in real time for its event before the clock jumps.
constexpr std::uint32_t kRealSliceMs = 300;

// For a wait of 10000 ms that nobody answers, the test spends 300 ms and the clock moves from 1000
// to 11000. A wait that is answered within the slice leaves the clock where it was.
class SteppedKernel : public posix::PosixKernel {
 public:
  std::uint32_t GetTickCount() override { return now_; }
  std::uint32_t WaitForSingleObjectEx(Handle event, std::uint32_t milliseconds,
                                      bool alertable) override {
    // The real wait is kept, so an event set by another thread still ends it early with the answer
    // of the base class.
    const std::uint32_t answer =
        PosixKernel::WaitForSingleObjectEx(event, std::min(milliseconds, kRealSliceMs), alertable);
    // Adds the whole requested time, not the slice, so a deadline computed from GetTickCount has
    // passed after a single timeout.
    if (answer == kWaitTimeout) now_ += milliseconds;
    return answer;
  }
  std::uint32_t Now() const { return now_; }

 private:
  // Atomic, because one thread may read the clock while a wait in another moves it.
  std::atomic<std::uint32_t> now_{1000};
};

// One object carries both halves, so the timed waits of the device code run on the stepped clock
// and Now() can measure them.
class TestPlatform final : public Platform, public SteppedKernel, public bluez::BluezDevices {};

constexpr const char* kTorvex = "0508e6f8-ad82-898f-f843-e3410cb60102";
constexpr const char* kControlPoint = "0508e6f8-ad82-898f-f843-e3410cb60200";
constexpr const char* kStatus = "0508e6f8-ad82-898f-f843-e3410cb60202";

// Device 0: a reader with an Alias; 1: a heart-rate sensor (no reader service); 2: a reader known
// only by its Name, whose notifying characteristic has no client configuration descriptor; 3: a
// reader whose reads take a while and refuse to overlap; 4: a reader that never resolves.
constexpr const char* kWorld = R"({"devices": [
  {"friendly_name": "Reader A", "services": [{"uuid": "0508e6f8-ad82-898f-f843-e3410cb60102",
    "characteristics": [
      {"uuid": "0508e6f8-ad82-898f-f843-e3410cb60200", "properties": ["read", "write"]},
      {"uuid": "0508e6f8-ad82-898f-f843-e3410cb60202", "properties": ["notify"]}]}],
   "reads": {"0508e6f8-ad82-898f-f843-e3410cb60200": ["c10203", "0a0b0c0d0e0f"]}},
  {"friendly_name": "Sensor", "services": [{"uuid": "180d",
    "characteristics": [{"uuid": "2a37", "properties": ["notify"]}]}]},
  {"friendly_name": "Reader B", "name_only": true, "services": [{"uuid": "2220",
    "characteristics": [{"uuid": "2221", "properties": ["notify"], "client_configuration": false}]}]},
  {"friendly_name": "Slow", "read_ms": 100, "services": [{"uuid": "0508e6f8-ad82-898f-f843-e3410cb60104",
    "characteristics": [{"uuid": "0508e6f8-ad82-898f-f843-e3410cb60200", "properties": ["read"]}]}]},
  {"friendly_name": "Stuck", "resolves": false, "services": [{"uuid": "0508e6f8-ad82-898f-f843-e3410cb60103",
    "characteristics": []}]}
]})";

// One enumerated node with its properties copied out, so it stays usable after the device
// information set is destroyed.
struct ListedNode {
  std::wstring instanceId;
  std::wstring parent;
  std::string path;
  std::string name;
  std::uint32_t status = 0;
};

class BluezDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.Load(kWorld);
    ASSERT_TRUE(Eventually([&] { return List(kGuidBluetoothLeDeviceInterface).size() == 4; }));
    // That list connected its readers ahead, and met each one's first Connect aborting.
    fake_.ClearCalls();
  }

  // The Connect and Disconnect calls on the device, in order.
  std::vector<std::string> LinkCalls(int device) {
    std::vector<std::string> methods;
    for (const FakeCall& call : fake_.CallsOf({"Connect", "Disconnect"}))
      if (call.path == fake_.DevicePath(device)) methods.push_back(call.method);
    return methods;
  }

  std::vector<ListedNode> List(const Guid& classGuid, const wchar_t* instanceId = nullptr) {
    std::vector<ListedNode> nodes;
    const Handle set =
        platform_.GetClassDevs(classGuid, instanceId, kDigcfPresent | kDigcfDeviceInterface);
    // No list at all (an adapter going away meanwhile): nothing listed, which the callers see.
    if (set == kInvalidHandle) return nodes;
    DeviceInfoData info{};
    info.cbSize = sizeof info;
    for (std::uint32_t d = 0; platform_.EnumDeviceInfo(set, d, &info); ++d) {
      ListedNode node;
      wchar_t text[256] = {};
      EXPECT_TRUE(
          platform_.GetDeviceProperty(set, &info, kDevpkeyDeviceInstanceId, text, sizeof text));
      node.instanceId = text;
      EXPECT_TRUE(platform_.GetDeviceProperty(set, &info, kDevpkeyDeviceParent, text, sizeof text));
      node.parent = text;
      EXPECT_TRUE(platform_.GetDeviceProperty(set, &info, kDevpkeyDeviceDevNodeStatus, &node.status,
                                              sizeof node.status));
      char name[64] = {};
      if (platform_.GetDeviceRegistryProperty(set, &info, kSpdrpFriendlyName, name, sizeof name))
        node.name = name;
      node.path = DetailPath(set, info, classGuid);
      nodes.push_back(node);
    }
    EXPECT_EQ(platform_.GetLastError(), kErrorNoMoreItems);
    platform_.DestroyDeviceInfoList(set);
    return nodes;
  }

  // How many device nodes a list of the class holds, no detail asked for.
  std::size_t DevicesKnown(const Guid& classGuid) {
    const Handle set =
        platform_.GetClassDevs(classGuid, nullptr, kDigcfPresent | kDigcfDeviceInterface);
    if (set == kInvalidHandle) return 0;
    DeviceInfoData info{};
    info.cbSize = sizeof info;
    std::size_t count = 0;
    while (platform_.EnumDeviceInfo(set, static_cast<std::uint32_t>(count), &info)) ++count;
    platform_.DestroyDeviceInfoList(set);
    return count;
  }

  // Gets the interface path in two calls: the first passes no buffer and must fail while reporting
  // the size needed, the second fills a buffer of that size. A node without an interface of the
  // class gives an empty string.
  std::string DetailPath(Handle set, DeviceInfoData& info, const Guid& classGuid) {
    DeviceInterfaceData iface{};
    iface.cbSize = sizeof iface;
    if (!platform_.EnumDeviceInterfaces(set, &info, classGuid, 0, &iface)) return "";
    std::uint32_t size = 0;
    EXPECT_FALSE(platform_.GetDeviceInterfaceDetail(set, &iface, nullptr, 0, &size, nullptr));
    EXPECT_EQ(platform_.GetLastError(), kErrorInsufficientBuffer);
    std::vector<char> record(size, '\0');
    // The record begins with the size of its fixed part, not of the whole buffer, and it must be
    // there before the call that fills the rest.
    const std::uint32_t fixed = kInterfaceDetailFixedSize;
    std::memcpy(record.data(), &fixed, sizeof fixed);
    EXPECT_TRUE(
        platform_.GetDeviceInterfaceDetail(set, &iface, record.data(), size, nullptr, nullptr));
    // The path is text that ends in a zero byte behind the fixed part; returning it as a string
    // copies it before the buffer is freed.
    return record.data() + kInterfaceDetailPathOffset;
  }

  // Opens a device by its object path and gives kInvalidHandle on failure, with the cause in
  // GetLastError. The handle belongs to the caller.
  Handle Open(int device) {
    return platform_.CreateFile(fake_.DevicePath(device).c_str(), kGenericRead | kGenericWrite,
                                kFileShareRead | kFileShareWrite, kOpenExisting);
  }

  // Reads the characteristics of the first service only, which is enough because no device in
  // kWorld has more than one. They come in the order of kWorld, so for device 0 index 0 is the
  // control point and index 1 the status characteristic.
  std::vector<BthLeGattCharacteristic> Characteristics(Handle device) {
    BthLeGattService services[4];
    std::uint16_t count = 0;
    EXPECT_EQ(platform_.GattGetServices(device, 4, services, &count, kGattFlagNone), 0);
    std::vector<BthLeGattCharacteristic> characteristics(8);
    EXPECT_EQ(platform_.GattGetCharacteristics(device, &services[0], 8, characteristics.data(),
                                               &count, kGattFlagNone),
              0);
    // The list was made with 8 places; count now holds how many were filled, so the unused ones
    // are cut off and back() is the last real one.
    characteristics.resize(count);
    return characteristics;
  }

  // Declared before platform_, so it is constructed first and destroyed last, and the fake bus is
  // there for the platform's whole life.
  FakeBluez fake_;
  TestPlatform platform_;
};

// Widens each char by itself, which is right for the ASCII of object paths but not for multi-byte
// text.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

TEST_F(BluezDevicesTest, ListsReadersByAliasOrNameWithTheirServicesAsChildNodes) {
  const std::vector<ListedNode> devices = List(kGuidBluetoothLeDeviceInterface);
  ASSERT_EQ(devices.size(), 4u);  // the sensor is left out
  const std::string readerA = fake_.DevicePath(0);
  EXPECT_EQ(devices[0].instanceId, Wide(readerA));
  EXPECT_EQ(devices[0].path, readerA);
  EXPECT_EQ(devices[0].parent, L"/org/bluez/hci0");
  EXPECT_EQ(devices[0].name, "Reader A");
  EXPECT_EQ(devices[1].name, "Reader B");
  EXPECT_EQ(devices[2].name, "Slow");
  EXPECT_EQ(devices[3].name, "Stuck");
  EXPECT_NE(devices[0].status & kDnDeviceDisconnected, 0u);

  const std::vector<ListedNode> services = List(TorvexServiceUuid);
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].path, readerA + "/service0010");
  EXPECT_EQ(services[0].instanceId, Wide(services[0].path));
  EXPECT_EQ(services[0].parent, Wide(readerA));

  std::wstring upper = Wide(readerA);
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  EXPECT_EQ(List(kGuidBluetoothLeDeviceInterface, upper.c_str()).size(), 1u);
  EXPECT_TRUE(List(kGuidBluetoothLeDeviceInterface, L"/org/bluez/hci0/dev_gone").empty());
}

TEST_F(BluezDevicesTest, OpeningConnectsAndWaitsUntilTheServicesAreResolved) {
  using Calls = std::vector<std::string>;
  const Handle device = Open(0);
  ASSERT_NE(device, kInvalidHandle);
  EXPECT_EQ(LinkCalls(0), Calls{"Connect"});
  EXPECT_EQ(List(kGuidBluetoothLeDeviceInterface)[0].status & kDnDeviceDisconnected, 0u);
  // A second open finds the link up and does not connect again.
  const Handle again = Open(0);
  EXPECT_NE(again, kInvalidHandle);
  EXPECT_EQ(LinkCalls(0), Calls{"Connect"});
  // The link it made goes with the last file of the device.
  EXPECT_TRUE(platform_.CloseHandle(again));
  EXPECT_EQ(LinkCalls(0), Calls{"Connect"});
  EXPECT_TRUE(platform_.CloseHandle(device));
  EXPECT_EQ(LinkCalls(0), (Calls{"Connect", "Disconnect"}));
  EXPECT_FALSE(platform_.CloseHandle(device));
  EXPECT_NE(List(kGuidBluetoothLeDeviceInterface)[0].status & kDnDeviceDisconnected, 0u);
}

// A list connects its disconnected readers side by side, and closes those links when released.
TEST_F(BluezDevicesTest, AListConnectsItsReadersAheadSideBySide) {
  std::string world = kWorld;
  for (const char* name : {"Reader A", "Reader B", "Slow"}) {
    const std::string key = std::string(R"("friendly_name": ")") + name + R"(",)";
    world.insert(world.find(key) + key.size(), R"( "connect_together": 3, "connect_aborts": 0,)");
  }
  fake_.Load(world);
  // The platform learns of the devices from bluetoothd's signals: all of them first, counted
  // without asking for an interface's details, which would start connecting them.
  ASSERT_TRUE(Eventually([&] { return DevicesKnown(kGuidBluetoothLeDeviceInterface) == 4; }));
  EXPECT_EQ(List(kGuidBluetoothLeDeviceInterface).size(), 4u);
  EXPECT_EQ(fake_.MostConnectsAtOnce(), 3u);
  for (int device : {0, 2, 3, 4}) EXPECT_EQ(LinkCalls(device).back(), "Disconnect") << device;
}

// bluetoothd's passing Connect failures are tried again, a bounded number of times; an operation
// that meets no link answers that the device is not connected.
TEST_F(BluezDevicesTest, PassingConnectFailuresAreTriedAgainAndNoLinkIsNotConnected) {
  const auto connects = [&] {
    const std::vector<std::string> calls = LinkCalls(0);
    return std::count(calls.begin(), calls.end(), "Connect");
  };
  fake_.Fail(fake_.DevicePath(0), "Connect", "org.bluez.Error.Failed le-connection-abort-by-local");
  Handle device = Open(0);
  ASSERT_NE(device, kInvalidHandle);
  EXPECT_EQ(connects(), 2);
  EXPECT_TRUE(platform_.CloseHandle(device));

  for (int i = 0; i < bluez::kConnectAttempts; ++i)
    fake_.Fail(fake_.DevicePath(0), "Connect", "org.bluez.Error.InProgress");
  EXPECT_EQ(Open(0), kInvalidHandle);
  EXPECT_EQ(connects(), 2 + bluez::kConnectAttempts);

  device = Open(0);
  ASSERT_NE(device, kInvalidHandle);
  const BthLeGattCharacteristic control = Characteristics(device)[0];
  fake_.Disconnect(0);
  alignas(4) std::uint8_t room[kCharacteristicValueHeader + 16] = {};
  auto* record = reinterpret_cast<BthLeGattCharacteristicValue*>(room);
  std::uint16_t required = 0;
  EXPECT_EQ(
      platform_.GattGetCharacteristicValue(device, &control, sizeof room, record, &required, 0),
      bluez::kDeviceNotConnected);
  record->DataSize = 1;
  EXPECT_EQ(platform_.GattSetCharacteristicValue(device, &control, record, 0, 0),
            bluez::kDeviceNotConnected);
  EXPECT_TRUE(platform_.CloseHandle(device));
}

// A link this process found up is not its to close.
TEST_F(BluezDevicesTest, ALinkFoundUpStaysUp) {
  std::string world = kWorld;
  const std::string readerA = R"("friendly_name": "Reader A",)";
  world.insert(world.find(readerA) + readerA.size(), R"( "connected": true,)");
  fake_.Load(world);
  ASSERT_TRUE(Eventually([&] { return List(kGuidBluetoothLeDeviceInterface).size() == 4; }));
  const Handle device = Open(0);
  ASSERT_NE(device, kInvalidHandle);
  EXPECT_TRUE(platform_.CloseHandle(device));
  EXPECT_TRUE(LinkCalls(0).empty());
}

TEST_F(BluezDevicesTest, OpeningFailsWhenTheServicesAreNeverResolvedOrConnectFails) {
  const std::uint32_t start = platform_.Now();
  EXPECT_EQ(Open(4), kInvalidHandle);
  EXPECT_EQ(platform_.GetLastError(), 121u);
  EXPECT_GE(platform_.Now() - start, bluez::kServicesResolvedWaitMs);
  // The link made for the failed open is not left behind.
  EXPECT_EQ(fake_.CallsOf({"Disconnect"}),
            (std::vector<FakeCall>{{fake_.DevicePath(4), "Disconnect", ""}}));

  fake_.Fail(fake_.DevicePath(0), "Connect", "org.bluez.Error.Failed");
  EXPECT_EQ(Open(0), kInvalidHandle);
  EXPECT_EQ(platform_.GetLastError(), 1167u);
  EXPECT_EQ(platform_.CreateFile("/org/bluez/hci0/dev_gone", 0, 0, kOpenExisting), kInvalidHandle);
  EXPECT_EQ(platform_.GetLastError(), 2u);
}

TEST_F(BluezDevicesTest, ReadsAndWritesTheCharacteristicsOfTheChildObjects) {
  const Handle device = Open(0);
  ASSERT_NE(device, kInvalidHandle);
  const std::vector<BthLeGattCharacteristic> characteristics = Characteristics(device);
  ASSERT_EQ(characteristics.size(), 2u);
  const BthLeGattCharacteristic& control = characteristics[0];
  // The handles are the hexadecimal numbers in the object names: service0010 gives 0x10 and
  // char0011 gives 0x11.
  EXPECT_EQ(control.ServiceHandle, 0x10);
  EXPECT_EQ(control.AttributeHandle, 0x11);
  EXPECT_FALSE(control.CharacteristicUuid.IsShortUuid);
  EXPECT_TRUE(control.IsReadable && control.IsWritable && !control.IsNotifiable);
  EXPECT_TRUE(characteristics[1].IsNotifiable && !characteristics[1].IsReadable);

  // A value longer than the record asks for more room; the next read reads again.
  alignas(4) std::uint8_t small[kCharacteristicValueHeader + 2] = {};
  auto* record = reinterpret_cast<BthLeGattCharacteristicValue*>(small);
  std::uint16_t required = 0;
  EXPECT_EQ(platform_.GattGetCharacteristicValue(device, &control, sizeof small, record, &required,
                                                 kGattFlagForceReadFromDevice),
            kMoreData);
  EXPECT_EQ(required, kCharacteristicValueHeader + 3);
  alignas(4) std::uint8_t room[kCharacteristicValueHeader + 16] = {};
  record = reinterpret_cast<BthLeGattCharacteristicValue*>(room);
  // This gives the second value of kWorld, six bytes long, even with kGattFlagNone: the value that
  // did not fit is not held back for a later call.
  ASSERT_EQ(platform_.GattGetCharacteristicValue(device, &control, sizeof room, record, &required,
                                                 kGattFlagNone),
            0);
  EXPECT_EQ(std::vector<std::uint8_t>(record->Data, record->Data + record->DataSize),
            (std::vector<std::uint8_t>{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}));

  // The record still holds the six bytes just read; DataSize decides how many are sent, so 0056
  // goes out and nothing after it.
  record->DataSize = 2;
  record->Data[0] = 0x00;
  record->Data[1] = 0x56;
  EXPECT_EQ(platform_.GattSetCharacteristicValue(device, &control, record, 0, kGattFlagNone), 0);
  const std::string path = fake_.DevicePath(0) + "/service0010/char0011";
  // Both reads reached the device, the one that did not fit included, and a write without flags is
  // sent as a request, not as a command.
  EXPECT_EQ(
      fake_.CallsOf({"ReadValue", "WriteValue:request", "WriteValue:command"}),
      (std::vector<FakeCall>{
          {path, "ReadValue", ""}, {path, "ReadValue", ""}, {path, "WriteValue:request", "0056"}}));
  EXPECT_EQ(
      platform_.GattGetCharacteristicValue(device, nullptr, sizeof room, record, &required, 0),
      kInvalidParameter);
}

// The descriptor list starts with the client configuration (BlueZ's own object, or one stood in
// for it); writing it starts and stops BlueZ's notification session instead.
TEST_F(BluezDevicesTest, TheClientConfigurationWriteBecomesStartAndStopNotify) {
  // Device 0 has a client configuration object of its own and device 2 has none; callers must not
  // be able to tell the difference.
  for (int device : {0, 2}) {
    SCOPED_TRACE(device);
    const Handle file = Open(device);
    ASSERT_NE(file, kInvalidHandle);
    const BthLeGattCharacteristic notifying = Characteristics(file).back();
    std::uint16_t count = 0;
    // With no room given, the call only reports the count, here 1.
    EXPECT_EQ(platform_.GattGetDescriptors(file, &notifying, 0, nullptr, &count, 0), kMoreData);
    ASSERT_EQ(count, 1u);
    BthLeGattDescriptor descriptor{};
    ASSERT_EQ(platform_.GattGetDescriptors(file, &notifying, 1, &descriptor, &count, 0), 0);
    EXPECT_EQ(descriptor.DescriptorType, kClientCharacteristicConfiguration);
    EXPECT_EQ(descriptor.CharacteristicHandle, notifying.AttributeHandle);

    // The record with its two bytes of data is one byte larger than the record alone.
    BthLeGattDescriptorValue read[2] = {};
    std::uint16_t size = 0;
    EXPECT_EQ(platform_.GattGetDescriptorValue(file, &descriptor, sizeof read[0], read, &size, 0),
              kMoreData);
    EXPECT_EQ(size, sizeof read[0] + 1);
    EXPECT_EQ(platform_.GattGetDescriptorValue(file, &descriptor, sizeof read, read, &size, 0), 0);
    EXPECT_FALSE(read[0].ClientCharacteristicConfiguration.IsSubscribeToNotification);
    BthLeGattDescriptorValue value{};
    value.DescriptorType = kClientCharacteristicConfiguration;
    value.ClientCharacteristicConfiguration.IsSubscribeToNotification = 1;
    EXPECT_EQ(platform_.GattSetDescriptorValue(file, &descriptor, &value, 0), 0);
    // Subscribing twice must start just one session, which the single StartNotify in the list
    // below confirms.
    EXPECT_EQ(platform_.GattSetDescriptorValue(file, &descriptor, &value, 0), 0);
    EXPECT_EQ(platform_.GattGetDescriptorValue(file, &descriptor, sizeof read, read, &size, 0), 0);
    EXPECT_TRUE(read[0].ClientCharacteristicConfiguration.IsSubscribeToNotification);
    // The raw bytes are filled along with the flag: in the Bluetooth client configuration, bit 0
    // of the first byte stands for notifications.
    EXPECT_EQ(read[0].Data[0], 1);
    value.ClientCharacteristicConfiguration.IsSubscribeToNotification = 0;
    EXPECT_EQ(platform_.GattSetDescriptorValue(file, &descriptor, &value, 0), 0);

    const std::string path = device == 0 ? fake_.DevicePath(0) + "/service0010/char0014"
                                         : fake_.DevicePath(2) + "/service0010/char0011";
    std::vector<FakeCall> calls = fake_.Calls();
    // Drops Connect and whatever else went to other objects, so the comparison covers the calls on
    // this characteristic and their order.
    std::erase_if(calls, [&](const FakeCall& call) { return call.path != path; });
    EXPECT_EQ(calls, (std::vector<FakeCall>{{path, "StartNotify", ""}, {path, "StopNotify", ""}}));
  }
}

// What one registration's callback saw.
struct Seen {
  // Guards values, which the callback fills while the test thread counts.
  std::mutex lock;
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> values;
  // Optional hook run inside the callback. Set it before registering, as the callback reads it
  // without the lock.
  std::function<void()> during;

  static void Callback(std::int32_t, void* eventOut, void* context) {
    auto* seen = static_cast<Seen*>(context);
    const auto* event = static_cast<const BluetoothGattValueChangedEvent*>(eventOut);
    const BthLeGattCharacteristicValue& value = *event->CharacteristicValue;
    {
      std::lock_guard<std::mutex> held(seen->lock);
      // Copies the bytes, so the entry does not depend on the event record once the callback has
      // returned.
      seen->values.emplace_back(event->ChangedAttributeHandle,
                                std::vector<std::uint8_t>(value.Data, value.Data + value.DataSize));
    }
    // Runs after the lock is released, so a hook that blocks does not block Count() as well.
    if (seen->during) seen->during();
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> held(lock);
    return values.size();
  }
};

class BluezNotificationTest : public BluezDevicesTest {
 protected:
  // The match rules are counted after the open, so those the connection itself holds are part of
  // the baseline and later differences come from notifications alone.
  void SetUp() override {
    BluezDevicesTest::SetUp();
    file_ = Open(0);
    ASSERT_NE(file_, kInvalidHandle);
    characteristics_ = Characteristics(file_);
    baselineRules_ = fake_.ClientMatchRules();
  }

  // Registers the callback for one characteristic and returns the handle needed to unregister. The
  // address of seen is the callback's context, so seen must live until then. This alone makes the
  // fake send nothing; StartNotify does that.
  Handle Register(const BthLeGattCharacteristic& characteristic, Seen& seen) {
    BluetoothGattValueChangedEventRegistration registration{};
    registration.NumCharacteristics = 1;
    registration.Characteristics[0] = characteristic;
    Handle event = kInvalidHandle;
    EXPECT_EQ(platform_.GattRegisterEvent(file_, kCharacteristicValueChangedEvent, &registration,
                                          &Seen::Callback, &seen, &event, kGattFlagNone),
              0);
    return event;
  }

  // Notifications of one sender arrive in order: once the barrier's value has been delivered, an
  // earlier notification would have been delivered too.
  void PassBarrier() {
    Seen barrier;
    // The control point must already be notifying, otherwise the fake sends no value and the wait
    // below fails.
    const Handle event = Register(characteristics_[0], barrier);
    fake_.Notify(0, kControlPoint, "ff");
    EXPECT_TRUE(Eventually([&] { return barrier.Count() == 1; }));
    // Unregistered before barrier goes out of scope, since the callback holds its address.
    EXPECT_EQ(platform_.GattUnregisterEvent(event, 0), 0);
  }

  // Switches notifications on by writing the client configuration. Any UUID other than kStatus
  // selects the control point. The descriptor is put together by hand from its type and the two
  // handles, without listing descriptors first.
  void StartNotify(const char* uuid) {
    // The fake sends value changes only while notifying, as BlueZ does.
    const BthLeGattCharacteristic& c =
        std::string(uuid) == kStatus ? characteristics_[1] : characteristics_[0];
    BthLeGattDescriptorValue value{};
    value.DescriptorType = kClientCharacteristicConfiguration;
    value.ClientCharacteristicConfiguration.IsSubscribeToNotification = 1;
    BthLeGattDescriptor descriptor{};
    descriptor.DescriptorType = kClientCharacteristicConfiguration;
    descriptor.ServiceHandle = c.ServiceHandle;
    descriptor.CharacteristicHandle = c.AttributeHandle;
    EXPECT_EQ(platform_.GattSetDescriptorValue(file_, &descriptor, &value, 0), 0);
  }

  Handle file_ = kInvalidHandle;
  std::vector<BthLeGattCharacteristic> characteristics_;
  std::uint32_t baselineRules_ = 0;
};

TEST_F(BluezNotificationTest, EveryNotificationIsDeliveredUntilUnregistered) {
  StartNotify(kStatus);
  Seen seen;
  const Handle event = Register(characteristics_[1], seen);
  fake_.Notify(0, kStatus, "01000a00");
  fake_.Notify(0, kStatus, "01000a00");  // a repeated value is a notification too
  fake_.Notify(0, kStatus, "02");
  // Stops the test if a value is missing, so the indexing below stays in range. Nothing more is
  // sent by then, so values can be read without the lock.
  ASSERT_TRUE(Eventually([&] { return seen.Count() == 3; }));
  const std::uint16_t handle = characteristics_[1].AttributeHandle;
  EXPECT_EQ(seen.values[0], (std::pair<std::uint16_t, std::vector<std::uint8_t>>{
                                handle, {0x01, 0x00, 0x0a, 0x00}}));
  EXPECT_EQ(seen.values[1], seen.values[0]);
  EXPECT_EQ(seen.values[2].second, std::vector<std::uint8_t>{0x02});

  EXPECT_EQ(platform_.GattUnregisterEvent(event, 0), 0);
  EXPECT_EQ(platform_.GattUnregisterEvent(event, 0), bluez::kInvalidHandleAnswer);
  // The session is still on and the fake still sends, so it is the missing registration alone that
  // must keep 03 away. The barrier then shows that 03 would have arrived by now.
  fake_.Notify(0, kStatus, "03");
  StartNotify(kControlPoint);
  PassBarrier();
  EXPECT_EQ(seen.Count(), 3u);
}

TEST_F(BluezNotificationTest, TheMatchesAreGoneOnceUnregisteredAndStopped) {
  Seen seen;
  const Handle event = Register(characteristics_[1], seen);
  StartNotify(kStatus);
  // Registration and session share one match rule: the count rises by 1, not by 2, and falls back
  // only when both have ended.
  EXPECT_EQ(fake_.ClientMatchRules(), baselineRules_ + 1);
  EXPECT_EQ(platform_.GattUnregisterEvent(event, 0), 0);
  EXPECT_EQ(fake_.ClientMatchRules(), baselineRules_ + 1);  // the session still holds it
  BthLeGattDescriptor descriptor{};
  descriptor.DescriptorType = kClientCharacteristicConfiguration;
  descriptor.ServiceHandle = characteristics_[1].ServiceHandle;
  descriptor.CharacteristicHandle = characteristics_[1].AttributeHandle;
  // All zero means that the subscribe flag is off, so writing it ends the session, the last holder
  // of the rule.
  BthLeGattDescriptorValue off{};
  EXPECT_EQ(platform_.GattSetDescriptorValue(file_, &descriptor, &off, 0), 0);
  EXPECT_EQ(fake_.ClientMatchRules(), baselineRules_);
}

TEST_F(BluezNotificationTest, UnregisteringWaitsForARunningCallbackUnlessCalledFromIt) {
  StartNotify(kStatus);
  Seen seen;
  std::atomic<bool> inside{false}, release{false};
  // Keeps the callback running until the test lets it go, and tells through inside that it has
  // begun.
  seen.during = [&] {
    inside = true;
    while (!release) std::this_thread::yield();
  };
  const Handle event = Register(characteristics_[1], seen);
  fake_.Notify(0, kStatus, "01");
  // Unregistering must start only once the callback is running; earlier, there would be nothing to
  // wait for.
  ASSERT_TRUE(Eventually([&] { return inside.load(); }));
  std::atomic<bool> returned{false};
  // Needs its own thread, because the call blocks until the callback ends and the test thread has
  // to release it.
  std::thread unregistering([&] {
    EXPECT_EQ(platform_.GattUnregisterEvent(event, 0), 0);
    returned = true;
  });
  // Passes when the 200 ms run out without a return, so this wait is spent in full on each good
  // run.
  EXPECT_FALSE(Eventually([&] { return returned.load(); }, std::chrono::milliseconds(200)));
  // Must come before join, or the callback and both threads would wait for each other for good.
  release = true;
  unregistering.join();
  EXPECT_TRUE(returned);

  Seen own;
  Handle ownEvent = kInvalidHandle;
  // Starts at -1 to mark that the hook has not answered yet; success is 0.
  std::atomic<HResult> answer{-1};
  // Here a wait for the running callback would be a wait for itself, so the call has to return at
  // once. The hook takes ownEvent by reference and reads it when the value arrives, after Register
  // has filled it in.
  own.during = [&] { answer = platform_.GattUnregisterEvent(ownEvent, 0); };
  ownEvent = Register(characteristics_[1], own);
  fake_.Notify(0, kStatus, "02");
  ASSERT_TRUE(Eventually([&] { return answer.load() != -1; }));
  EXPECT_EQ(answer.load(), 0);
}

// BlueZ raises link security itself; what it answers when it could not becomes the answers the
// core repeats a call with security flags on.
TEST_F(BluezDevicesTest, DBusErrorsBecomeStableAnswers) {
  const Handle device = Open(0);
  ASSERT_NE(device, kInvalidHandle);
  const BthLeGattCharacteristic control = Characteristics(device)[0];
  const std::string path = fake_.DevicePath(0) + "/service0010/char0011";
  // Several names may share an answer: NotAuthorized and AuthenticationFailed give the same one,
  // and a name that is not known is answered like the general Failed.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"org.bluez.Error.NotAuthorized", 0x80650005u},
      {"org.bluez.Error.AuthenticationFailed", 0x80650005u},
      {"org.bluez.Error.NotPermitted", 0x8065000Fu},
      {"org.bluez.Error.NotConnected", 0x8007048Fu},
      {"org.bluez.Error.InProgress", 0x800700AAu},
      {"org.bluez.Error.NotSupported", 0x80070032u},
      {"org.bluez.Error.InvalidValueLength", 0x80070057u},
      {"org.bluez.Error.Failed", 0x80004005u},
      {"org.example.Error.Unheard", 0x80004005u},
  };
  alignas(4) std::uint8_t room[kCharacteristicValueHeader + 16] = {};
  auto* record = reinterpret_cast<BthLeGattCharacteristicValue*>(room);
  for (const auto& [error, answer] : cases) {
    SCOPED_TRACE(error);
    fake_.Fail(path, "ReadValue", error);
    std::uint16_t required = 0;
    // The answers have the top bit set and HResult is signed, so the result is cast to compare it
    // with the unsigned table.
    EXPECT_EQ(static_cast<std::uint32_t>(platform_.GattGetCharacteristicValue(
                  device, &control, sizeof room, record, &required, 0)),
              answer);
    fake_.Fail(path, "WriteValue:request", error);
    // The failed read gives no value to send, so the size is set here; the content does not
    // matter, as the write is made to fail too.
    record->DataSize = 1;
    EXPECT_EQ(static_cast<std::uint32_t>(
                  platform_.GattSetCharacteristicValue(device, &control, record, 0, 0)),
              answer);
  }
}

// BlueZ answers InProgress to an operation that overlaps another on the same device.
TEST_F(BluezDevicesTest, OneDevicesOperationsRunOneAtATime) {
  const Handle device = Open(3);
  ASSERT_NE(device, kInvalidHandle);
  const BthLeGattCharacteristic characteristic = Characteristics(device)[0];
  std::atomic<HResult> answers[3];
  std::vector<std::thread> readers;
  for (auto& answer : answers)
    readers.emplace_back([&] {
      alignas(4) std::uint8_t room[kCharacteristicValueHeader + 4] = {};
      std::uint16_t required = 0;
      answer = platform_.GattGetCharacteristicValue(
          device, &characteristic, sizeof room,
          reinterpret_cast<BthLeGattCharacteristicValue*>(room), &required, 0);
    });
  for (std::thread& reader : readers) reader.join();
  for (const auto& answer : answers) EXPECT_EQ(answer.load(), 0);
  EXPECT_EQ(fake_.CallsOf({"ReadValue"}).size(), 3u);
}

TEST_F(BluezDevicesTest, PresenceFollowsConnectedAndTheObjectItself) {
  ASSERT_NE(Open(0), kInvalidHandle);
  const std::wstring instance = Wide(fake_.DevicePath(0));
  // Confirms the connected state first, so the bit seen later can come only from the disconnect.
  ASSERT_EQ(
      List(kGuidBluetoothLeDeviceInterface, instance.c_str())[0].status & kDnDeviceDisconnected,
      0u);
  fake_.Disconnect(0);
  // The change reaches the platform with a delay, hence the polling. The device has to stay in the
  // list: losing the link changes its status, not its presence.
  EXPECT_TRUE(Eventually([&] {
    return (List(kGuidBluetoothLeDeviceInterface, instance.c_str())[0].status &
            kDnDeviceDisconnected) != 0;
  }));
}

}  // namespace
}  // namespace cardble::test

namespace cardble::test {
namespace {

// What users meet first. Each world is loaded before the library's first call, as the system
// stands when a host starts.
class SystemState : public BluezDevicesTest {
 protected:
  void SetUp() override {}
  void TearDown() override { ::unsetenv("CARDBLE_ADAPTER"); }

  // GetClassDevs' failure: its error and its cause.
  std::pair<std::uint32_t, std::string> Refusal() {
    const Handle set = platform_.GetClassDevs(kGuidBluetoothLeDeviceInterface, nullptr,
                                              kDigcfPresent | kDigcfDeviceInterface);
    if (set != kInvalidHandle) {
      platform_.DestroyDeviceInfoList(set);
      return {0, "a device list"};
    }
    return {platform_.GetLastError(), platform_.LastErrorCause()};
  }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const ListedNode& node : List(kGuidBluetoothLeDeviceInterface)) names.push_back(node.name);
    return names;
  }
};

constexpr const char* kReader = R"({"friendly_name": "%s", "adapter": "%s", "services": [
  {"uuid": "0508e6f8-ad82-898f-f843-e3410cb60102", "characteristics": []}]})";

std::string ReaderOn(const std::string& name, const std::string& adapter) {
  char text[512];
  std::snprintf(text, sizeof text, kReader, name.c_str(), adapter.c_str());
  return text;
}

struct StateCase {
  const char* name;
  std::string world;  // the devices are added to it
  std::uint32_t error;
  const char* cause;
};

class SystemStates : public SystemState, public ::testing::WithParamInterface<StateCase> {};

TEST_P(SystemStates, NoDeviceListAndNoOpenSayWhy) {
  fake_.Load("{" + GetParam().world + R"("devices": [)" + ReaderOn("Reader A", "hci0") + "]}");
  const auto [error, cause] = Refusal();
  EXPECT_EQ(error, GetParam().error);
  EXPECT_NE(cause.find(GetParam().cause), std::string::npos) << cause;
  // An open of a path an earlier scan listed says the same.
  EXPECT_EQ(platform_.CreateFile("/org/bluez/hci0/dev_00_00_00_00_00_01",
                                 kGenericRead | kGenericWrite, 0, kOpenExisting),
            kInvalidHandle);
  EXPECT_EQ(platform_.GetLastError(), GetParam().error);
  EXPECT_NE(platform_.LastErrorCause().find(GetParam().cause), std::string::npos);
  EXPECT_TRUE(fake_.CallsOf({"Connect"}).empty());
}

INSTANTIATE_TEST_SUITE_P(
    , SystemStates,
    ::testing::Values(StateCase{"NoAdapter", R"("adapters": [],)", bluez::kErrorDevNotExist,
                                "no Bluetooth adapter"},
                      StateCase{"PoweredOff",
                                R"("adapters": [{"name": "hci0", "powered": false}],)",
                                bluez::kErrorNotReady, "adapter hci0 is powered off"},
                      StateCase{"BluetoothdNotRunning", R"("bluetoothd": false,)",
                                bluez::kErrorServiceNotActive, "bluetoothd is not running"},
                      StateCase{"AccessDenied", R"("access_denied": true,)",
                                bluez::kErrorAccessDenied,
                                "does not let this process talk to bluetoothd"}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr const char* kThreeAdapters =
    R"("adapters": [{"name": "hci0", "powered": false}, {"name": "hci1"}, {"name": "hci2"}],)";

TEST_F(SystemState, TheFirstPoweredAdapterOrTheOneNamedIsListed) {
  fake_.Load("{" + std::string(kThreeAdapters) + R"("devices": [)" + ReaderOn("Off", "hci0") + "," +
             ReaderOn("One", "hci1") + "," + ReaderOn("Two", "hci2") + "]}");
  EXPECT_EQ(Names(), std::vector<std::string>{"One"});
  ::setenv("CARDBLE_ADAPTER", "hci2", 1);
  EXPECT_EQ(Names(), std::vector<std::string>{"Two"});
  ::setenv("CARDBLE_ADAPTER", "/org/bluez/hci1", 1);
  EXPECT_EQ(Names(), std::vector<std::string>{"One"});

  ::setenv("CARDBLE_ADAPTER", "hci0", 1);
  EXPECT_EQ(Refusal(), std::make_pair(bluez::kErrorNotReady,
                                      std::string("the Bluetooth adapter hci0 is powered off "
                                                  "(bluetoothctl power on, or rfkill unblock)")));
  ::setenv("CARDBLE_ADAPTER", "hci7", 1);
  EXPECT_EQ(Refusal(),
            std::make_pair(bluez::kErrorDevNotExist,
                           std::string("no Bluetooth adapter hci7 (CARDBLE_ADAPTER); there is "
                                       "hci0, hci1, hci2")));
}

TEST_F(SystemState, AnAdapterPoweredOffSeesItsReaderGoneAndRefusesTheNextOpen) {
  fake_.Load(R"({"devices": [)" + ReaderOn("Reader A", "hci0") + "]}");
  ASSERT_EQ(Names(), std::vector<std::string>{"Reader A"});
  const Handle open = Open(0);
  ASSERT_NE(open, kInvalidHandle);
  fake_.SetPowered("hci0", false);
  // The presence poll's question, of one device.
  const std::wstring instance = Wide(fake_.DevicePath(0));
  EXPECT_TRUE(Eventually([&] {
    const std::vector<ListedNode> nodes = List(kGuidBluetoothLeDeviceInterface, instance.c_str());
    return nodes.size() == 1 && (nodes[0].status & kDnDeviceDisconnected) != 0;
  }));
  platform_.CloseFile(open);
  ASSERT_TRUE(Eventually([&] { return Refusal().first == bluez::kErrorNotReady; }));
  fake_.ClearCalls();
  EXPECT_EQ(Open(0), kInvalidHandle);
  EXPECT_EQ(platform_.GetLastError(), bluez::kErrorNotReady);
  EXPECT_TRUE(fake_.CallsOf({"Connect"}).empty());
  fake_.SetPowered("hci0", true);
  EXPECT_TRUE(Eventually([&] { return Names() == std::vector<std::string>{"Reader A"}; }));
}

}  // namespace
}  // namespace cardble::test
