#include "support/ReaderWorlds.h"

#include <cardble/cardble.h>

#include "gatt/CharacteristicUuids.h"
#include "seam/ServiceUuids.h"

namespace cardble::test {
namespace {

// The callback has no context argument, so this tells it where to store names. It is set only
// during an enumeration, and two enumerations must not overlap.
std::vector<std::string>* collectedNames = nullptr;

void CARDBLE_CDECL CollectName(const char* name, const DeviceFoundInfo*) {
  collectedNames->push_back(name);
}

// Ostrand and Brevan share this layout and differ only in the service's UUID.
sim::ServiceSpec BlockService(const Guid& uuid) {
  sim::ServiceSpec service{sim::LongUuid(uuid), {}, 0};
  service.characteristics = {Characteristic(Char0200Uuid, true, true, false),
                             Characteristic(Char0201Uuid, true, false, false),
                             Characteristic(Char0202Uuid, false, false, true),
                             Characteristic(Char0203Uuid, false, true, false)};
  return service;
}

}  // namespace

sim::CharacteristicSpec Characteristic(const Guid& uuid, bool readable, bool writable,
                                       bool notifiable) {
  sim::CharacteristicSpec characteristic;
  characteristic.uuid = sim::LongUuid(uuid);
  characteristic.readable = readable;
  characteristic.writable = writable;
  characteristic.notifiable = notifiable;
  return characteristic;
}

sim::ServiceSpec TorvexService(TorvexShape shape) {
  // The shape combines two independent traits. kB has neither and gives three characteristics with
  // a silent Char0201; kCWriteBack has both and gives four, with Char0201 notifying.
  const bool notifyingData = shape == TorvexShape::kC || shape == TorvexShape::kCWriteBack;
  const bool writeBack = shape == TorvexShape::kBWriteBack || shape == TorvexShape::kCWriteBack;
  sim::ServiceSpec service{sim::LongUuid(TorvexServiceUuid), {}, 0};
  service.characteristics = {Characteristic(Char0200Uuid, true, true, false),
                             Characteristic(Char0201Uuid, true, false, notifyingData),
                             Characteristic(Char0202Uuid, false, false, true)};
  // Appended last, so the first three keep the same positions in every shape.
  if (writeBack)
    service.characteristics.push_back(Characteristic(Char0203Uuid, false, true, false));
  return service;
}

sim::ServiceSpec RFDuinoService() {
  sim::CharacteristicSpec serial;
  serial.uuid = sim::ShortUuid(0x2221);
  // Only this flag is set; the others keep the defaults of the spec.
  serial.notifiable = true;
  return sim::ServiceSpec{sim::ShortUuid(0x2220), {serial}, 0};
}

sim::ServiceSpec OstrandService() { return BlockService(OstrandServiceUuid); }
sim::ServiceSpec BrevanService() { return BlockService(BrevanServiceUuid); }

sim::DeviceSpec ReaderDevice(const std::string& friendlyName, sim::ServiceSpec service) {
  sim::DeviceSpec device;
  device.friendlyName = friendlyName;
  device.services.push_back(std::move(service));
  return device;
}

sim::DeviceSpec TorvexDevice(const std::string& friendlyName, TorvexShape shape) {
  return ReaderDevice(friendlyName, TorvexService(shape));
}
sim::DeviceSpec RFDuinoDevice(const std::string& friendlyName) {
  return ReaderDevice(friendlyName, RFDuinoService());
}
sim::DeviceSpec OstrandDevice(const std::string& friendlyName) {
  return ReaderDevice(friendlyName, OstrandService());
}
sim::DeviceSpec BrevanDevice(const std::string& friendlyName) {
  return ReaderDevice(friendlyName, BrevanService());
}

std::vector<std::string> EnumerateConnectionNames() {
  std::vector<std::string> names;
  // Must be set before EnumDevices, since CollectName dereferences it unchecked, and cleared
  // afterwards because names is a local that goes away on return.
  collectedNames = &names;
  EnumDevices(&CollectName);
  collectedNames = nullptr;
  return names;
}

}  // namespace cardble::test
