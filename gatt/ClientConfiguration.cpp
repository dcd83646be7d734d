#include <vector>

#include "base/DiagnosticLog.h"
#include "gatt/GattDeviceContext.h"
#include "seam/NoThrow.h"
#include "seam/Platform.h"

namespace cardble {
namespace {

// Reads the descriptor's value the way the platform is first asked for it; the value is not
// used, the answer of the last call is.
HResult ProbeDescriptorValue(Handle service, const BthLeGattDescriptor& descriptor) {
  Platform& platform = SeamPlatform();
  std::uint16_t size = 0;
  HResult answer =
      platform.GattGetDescriptorValue(service, &descriptor, 0, nullptr, &size, kGattFlagNone);
  if (answer != kMoreData) return answer;
  // The size is in bytes while the vector holds whole 80-byte records, so one more than the
  // quotient always covers it: 82 bytes give 82 / 80 + 1 = 2 records, 160 bytes. The second call
  // still passes the byte size, not the vector's.
  std::vector<BthLeGattDescriptorValue> value(size / sizeof(BthLeGattDescriptorValue) + 1);
  return platform.GattGetDescriptorValue(service, &descriptor, size, value.data(), &size,
                                         kGattFlagNone);
}

BthLeGattDescriptorValue ConfigurationValue(const BthLeGattCharacteristic& characteristic,
                                            bool on) {
  BthLeGattDescriptorValue value{};
  value.DescriptorType = kClientCharacteristicConfiguration;
  if (!on) return value;
  // Notification wins when the characteristic offers both: IsNotifiable = 1 and IsIndicatable = 1
  // set only IsSubscribeToNotification. With neither, switching on gives the same zero flags as
  // switching off.
  if (characteristic.IsNotifiable)
    value.ClientCharacteristicConfiguration.IsSubscribeToNotification = 1;
  else if (characteristic.IsIndicatable)
    value.ClientCharacteristicConfiguration.IsSubscribeToIndication = 1;
  return value;
}

HResult WriteClientConfiguration(Handle service, const BthLeGattCharacteristic& characteristic,
                                 bool on) {
  Platform& platform = SeamPlatform();
  std::uint16_t count = 0;
  HResult answer =
      platform.GattGetDescriptors(service, &characteristic, 0, nullptr, &count, kGattFlagNone);
  if (answer != kMoreData || count == 0) return answer;
  std::vector<BthLeGattDescriptor> descriptors(count);
  answer = platform.GattGetDescriptors(service, &characteristic, count, descriptors.data(), &count,
                                       kGattFlagNone);
  if (answer != 0) return answer;
  // The first descriptor listed is taken as the client configuration, whatever its type.
  const BthLeGattDescriptor& descriptor = descriptors.front();
  answer = ProbeDescriptorValue(service, descriptor);
  if (answer < 0) return answer;
  const BthLeGattDescriptorValue value = ConfigurationValue(characteristic, on);
  answer = platform.GattSetDescriptorValue(service, &descriptor, &value, kGattFlagNone);
  // Each retry passes only its own flag, and the second check sees the answer of the first retry.
  // A write refused for authentication and then for encryption is thus sent three times, with
  // flags 0, 2 and 1, and the last answer stands.
  if (answer == kInsufficientAuthentication)
    answer = platform.GattSetDescriptorValue(service, &descriptor, &value,
                                             kGattFlagConnectionAuthenticated);
  if (answer == kInsufficientEncryption)
    answer =
        platform.GattSetDescriptorValue(service, &descriptor, &value, kGattFlagConnectionEncrypted);
  LogPlatformAnswer("GattSetDescriptorValue", answer);
  return answer;
}

}  // namespace

// A descriptor list that cannot be allocated is a failed switch (kOutOfMemory).
HResult SetClientConfiguration(Handle service, const BthLeGattCharacteristic* characteristic,
                               bool on) {
  if (characteristic == nullptr) return kInvalidParameter;
  return AnswerOrFailure(kOutOfMemory,
                         [&] { return WriteClientConfiguration(service, *characteristic, on); });
}

}  // namespace cardble
