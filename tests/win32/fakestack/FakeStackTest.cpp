// The fake Bluetooth stack itself, called the way the platform calls Windows: it must refuse what
// Windows refuses, or a fault of the platform would pass unseen under Wine. Runs over the world
// StrictWorld.json (one reader whose command write makes it notify) with the fake stack in place.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/BluetoothGattApi.h"
#include "platform/win32/WindowsApi.h"

namespace cardble::win32 {
namespace {

constexpr Dword kErrorInvalidUserBuffer = 1784;
constexpr std::uint32_t kOtherArchitectureRecordSize = sizeof(void*) == 8 ? 28 : 32;
constexpr std::uint32_t kOtherArchitectureDetailSize = sizeof(void*) == 8 ? 5 : 8;
// 0508e6f8-ad82-898f-f843-e3410cb60102
constexpr Guid kReaderService{
    0x0508e6f8, 0xad82, 0x898f, {0xf8, 0x43, 0xe3, 0x41, 0x0c, 0xb6, 0x01, 0x02}};

WinHandle const kInvalid = reinterpret_cast<WinHandle>(-1);

// The reader's one device node in a list of its service's interfaces.
class ReaderList : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ = SetupDiGetClassDevsW(&kReaderService, nullptr, nullptr,
                                kDigcfPresent | kDigcfDeviceInterface);
    ASSERT_NE(set_, kInvalid);
    // The size has to be set before the call, as the stack refuses a record whose cbSize is not
    // its own.
    iface_.cbSize = sizeof iface_;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set_, nullptr, &kReaderService, 0, &iface_));
  }
  void TearDown() override { EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set_)); }

  std::string Path() {
    Dword required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set_, &iface_, nullptr, 0, &required, nullptr));
    EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
    std::vector<char> detail(required);
    std::memcpy(detail.data(), &kInterfaceDetailFixedSize, sizeof kInterfaceDetailFixedSize);
    EXPECT_TRUE(
        SetupDiGetDeviceInterfaceDetailA(set_, &iface_, detail.data(), required, nullptr, nullptr));
    std::string path(detail.data() + kInterfaceDetailPathOffset);
    EXPECT_EQ(path.size() + 1 + kInterfaceDetailPathOffset, required);
    return path;
  }

  WinHandle set_ = kInvalid;
  DeviceInterfaceData iface_{};
};

TEST_F(ReaderList, RecordSizesOfTheOtherArchitectureAreRefused) {
  DeviceInfoData info{};
  info.cbSize = kOtherArchitectureRecordSize;
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set_, 0, &info));
  EXPECT_EQ(GetLastError(), kErrorInvalidUserBuffer);

  DeviceInterfaceData iface{};
  iface.cbSize = kOtherArchitectureRecordSize;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set_, nullptr, &kReaderService, 0, &iface));
  EXPECT_EQ(GetLastError(), kErrorInvalidUserBuffer);

  std::vector<char> detail(512);
  std::memcpy(detail.data(), &kOtherArchitectureDetailSize, sizeof kOtherArchitectureDetailSize);
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(
      set_, &iface_, detail.data(), static_cast<Dword>(detail.size()), nullptr, nullptr));
  EXPECT_EQ(GetLastError(), kErrorInvalidUserBuffer);
}

TEST_F(ReaderList, GattListsAnswerMoreDataWithTheCountBeforeTheBuffer) {
  WinHandle service =
      CreateFileA(Path().c_str(), kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite,
                  nullptr, kOpenExisting, 0, nullptr);
  ASSERT_NE(service, kInvalid) << "the path is no file: error " << GetLastError();
  const BluetoothGattApi& gatt = BluetoothGattApi::Get();
  ASSERT_NE(gatt.getServices, nullptr);
  std::uint16_t count = 0;
  EXPECT_EQ(gatt.getServices(service, 0, nullptr, &count, 0), kMoreData);
  EXPECT_EQ(count, 1);
  BthLeGattService services[1]{};
  EXPECT_EQ(gatt.getServices(service, 1, services, &count, 0), 0);
  EXPECT_EQ(gatt.getCharacteristics(service, &services[0], 0, nullptr, &count, 0), kMoreData);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(CloseHandle(service));
  // A closed handle stands for no device any more.
  EXPECT_NE(gatt.getServices(service, 1, services, &count, 0), 0);
}

// Atomic because callbacks arrive on other threads: the world's notification thread and the one
// that delivers late. Nothing resets the counter, so a second test using it would have to compare
// against a starting value.
std::atomic<int> changes{0};
// Starts at -1, which no byte can equal, so a value read before the first callback cannot pass for
// data.
std::atomic<int> lastFirstByte{-1};
void CARDBLE_WINAPI CountChange(std::int32_t, void* eventOut, void*) {
  const auto* event = static_cast<const BluetoothGattValueChangedEvent*>(eventOut);
  // Stored before the counter goes up, so a test that has seen the new count also sees the byte
  // belonging to it.
  lastFirstByte = event->CharacteristicValue->Data[0];
  ++changes;
}

// Polls up to 300 times with 10 ms pauses, about 3 seconds, and returns as soon as the count is
// reached. The count is a total since the process started, not a number of new changes.
bool WaitForChanges(int count) {
  for (int i = 0; i < 300 && changes.load() < count; ++i) Sleep(10);
  return changes.load() >= count;
}

// Value changes only once the client configuration is on; after unregistering, one late
// callback, which a platform must be ready to drop.
TEST_F(ReaderList, ValueChangesNeedTheClientConfigurationAndOneComesLate) {
  WinHandle service =
      CreateFileA(Path().c_str(), kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite,
                  nullptr, kOpenExisting, 0, nullptr);
  ASSERT_NE(service, kInvalid);
  const BluetoothGattApi& gatt = BluetoothGattApi::Get();
  BthLeGattService services[1]{};
  std::uint16_t count = 0;
  ASSERT_EQ(gatt.getServices(service, 1, services, &count, 0), 0);
  BthLeGattCharacteristic characteristics[2]{};
  ASSERT_EQ(gatt.getCharacteristics(service, &services[0], 2, characteristics, &count, 0), 0);
  const BthLeGattCharacteristic& command = characteristics[0];
  const BthLeGattCharacteristic& status = characteristics[1];
  ASSERT_TRUE(status.IsNotifiable);

  BluetoothGattValueChangedEventRegistration registration{};
  registration.NumCharacteristics = 1;
  registration.Characteristics[0] = status;
  WinHandle event = nullptr;
  ASSERT_EQ(gatt.registerEvent(service, kCharacteristicValueChangedEvent, &registration,
                               &CountChange, nullptr, &event, 0),
            0);
  BthLeGattCharacteristicValue write{};
  write.DataSize = 1;
  write.Data[0] = 0xC1;
  auto sendCommand = [&] { return gatt.setCharacteristicValue(service, &command, &write, 0, 0); };

  ASSERT_EQ(sendCommand(), 0);
  Sleep(300);
  EXPECT_EQ(changes.load(), 0) << "a value change before the client configuration was on";

  BthLeGattDescriptor descriptor{};
  ASSERT_EQ(gatt.getDescriptors(service, &status, 0, nullptr, &count, 0), kMoreData);
  ASSERT_EQ(gatt.getDescriptors(service, &status, 1, &descriptor, &count, 0), 0);
  std::uint16_t size = 0;
  EXPECT_EQ(gatt.getDescriptorValue(service, &descriptor, 0, nullptr, &size, 0), kMoreData);
  BthLeGattDescriptorValue on{};
  on.DescriptorType = kClientCharacteristicConfiguration;
  on.ClientCharacteristicConfiguration.IsSubscribeToNotification = 1;
  ASSERT_EQ(gatt.setDescriptorValue(service, &descriptor, &on, 0), 0);
  ASSERT_EQ(sendCommand(), 0);
  ASSERT_TRUE(WaitForChanges(1));
  EXPECT_EQ(lastFirstByte.load(), 0x01);

  ASSERT_EQ(gatt.unregisterEvent(event, 0), 0);
  EXPECT_TRUE(WaitForChanges(2)) << "no late callback after unregistering";
  EXPECT_EQ(lastFirstByte.load(), 0xEE);
  Sleep(200);
  EXPECT_EQ(changes.load(), 2);
  EXPECT_TRUE(CloseHandle(service));
}

}  // namespace
}  // namespace cardble::win32
