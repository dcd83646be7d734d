// The objects of org.bluez as the library last saw them: a snapshot of GetManagedObjects, kept
// current by InterfacesAdded, InterfacesRemoved and PropertiesChanged (applied on the bus thread),
// with the queries the device half asks of it. Characteristic values are not kept: they reach
// the registrations directly (BluezNotifications).
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cardble::bluez {

inline constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
inline constexpr const char* kDeviceInterface = "org.bluez.Device1";
inline constexpr const char* kServiceInterface = "org.bluez.GattService1";
inline constexpr const char* kCharacteristicInterface = "org.bluez.GattCharacteristic1";
inline constexpr const char* kDescriptorInterface = "org.bluez.GattDescriptor1";
inline constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// As they come off the bus. sdbus-c++ ties a Variant to a helper connection of the thread that
// made it, which ends with that thread, so no Variant is kept beyond the call that received it.
using BusProperties = std::map<std::string, sdbus::Variant>;
using BusInterfaces = std::map<std::string, BusProperties>;
using BusObjects = std::map<sdbus::ObjectPath, BusInterfaces>;

// As they are kept: the property types the device half reads (object paths as text).
using PropertyValue = std::variant<bool, std::string, std::vector<std::string>>;
using Properties = std::map<std::string, PropertyValue>;
using Interfaces = std::map<std::string, Properties>;

// One GATT attribute object below a device: its path, UUID text, handle and flags.
struct Attribute {
  std::string path;
  std::string uuid;
  std::uint16_t handle = 0;
  std::vector<std::string> flags;
};

struct DeviceView {
  std::string path;
  std::optional<std::string> name;  // Alias, else Name
  bool connected = false;
  bool servicesResolved = false;
  std::vector<std::string> uuids;
  std::string adapter;  // the adapter's object path
};

struct AdapterView {
  std::string path;
  bool powered = false;
};

class BluezObjects {
 public:
  void Replace(const BusObjects& objects);
  void Clear();
  void Add(const std::string& path, const BusInterfaces& interfaces);
  void Remove(const std::string& path, const std::vector<std::string>& interfaces);
  void Change(const std::string& path, const std::string& interface, const BusProperties& changed,
              const std::vector<std::string>& invalidated);
  // Called after every change, outside the lock (to wake waiters).
  void OnChange(std::function<void()> listener);

  std::vector<AdapterView> Adapters() const;  // in path order: hci0, hci1, ...
  std::vector<DeviceView> Devices() const;
  std::optional<DeviceView> Device(const std::string& path) const;
  // The device a device or attribute path belongs to.
  std::optional<std::string> DeviceOf(const std::string& path) const;
  // Children of parent with the interface, in handle order.
  std::vector<Attribute> Children(const std::string& parent, const char* interface) const;
  // Changes whenever every notification session on the characteristic has certainly ended: when
  // its object is new (added, or BlueZ came back) and when BlueZ says it is not Notifying. 0 while
  // there is no such characteristic.
  std::uint64_t SessionEpoch(const std::string& characteristic) const;

 private:
  void Changed();
  void BeginEpochs(const std::string& path, const Interfaces& object);

  mutable std::mutex lock_;
  std::map<std::string, Interfaces> objects_;
  std::map<std::string, std::uint64_t> epochs_;  // of the characteristics
  std::uint64_t lastEpoch_ = 0;
  std::function<void()> listener_;
};

// The attribute handle BlueZ writes in the last element of an attribute's object path
// ("service003d", "char003e", "desc0040"); 0 when the path has none.
std::uint16_t HandleOfPath(const std::string& path);

}  // namespace cardble::bluez
