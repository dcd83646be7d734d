#include "platform/bluez/BluezObjects.h"

#include <algorithm>
#include <cctype>

namespace cardble::bluez {
namespace {

// A missing property and one of another type both give nullopt, so a caller's value_or default
// covers both cases.
template <typename T>
std::optional<T> Read(const Properties& properties, const char* name) {
  const auto found = properties.find(name);
  if (found == properties.end()) return std::nullopt;
  const T* value = std::get_if<T>(&found->second);
  return value == nullptr ? std::nullopt : std::optional<T>(*value);
}

// Values of other types (the characteristic Value among them) are not kept.
std::optional<PropertyValue> Plain(const sdbus::Variant& value) {
  if (value.containsValueOfType<bool>()) return value.get<bool>();
  if (value.containsValueOfType<std::string>()) return value.get<std::string>();
  // Kept as text, which is what lets ParentOf read the parent properties as strings.
  if (value.containsValueOfType<sdbus::ObjectPath>())
    return std::string(value.get<sdbus::ObjectPath>());
  if (value.containsValueOfType<std::vector<std::string>>())
    return value.get<std::vector<std::string>>();
  return std::nullopt;
}

bool SaysNotNotifying(const BusProperties& changed) {
  const auto found = changed.find("Notifying");
  return found != changed.end() && found->second.containsValueOfType<bool>() &&
         !found->second.get<bool>();
}

// New values overwrite old ones and unnamed properties stay. A value that Plain does not keep
// leaves any existing entry as it was.
void Merge(const BusProperties& from, Properties& into) {
  for (const auto& [name, value] : from)
    if (std::optional<PropertyValue> plain = Plain(value)) into[name] = std::move(*plain);
}

// The result points into the map, so it is valid only while the caller holds the lock.
const Properties* Find(const std::map<std::string, Interfaces>& objects, const std::string& path,
                       const char* interface) {
  const auto object = objects.find(path);
  if (object == objects.end()) return nullptr;
  const auto found = object->second.find(interface);
  return found == object->second.end() ? nullptr : &found->second;
}

DeviceView ViewOf(const std::string& path, const Properties& properties) {
  DeviceView view;
  view.path = path;
  view.name = Read<std::string>(properties, "Alias");
  if (!view.name || view.name->empty()) view.name = Read<std::string>(properties, "Name");
  view.connected = Read<bool>(properties, "Connected").value_or(false);
  view.servicesResolved = Read<bool>(properties, "ServicesResolved").value_or(false);
  view.uuids =
      Read<std::vector<std::string>>(properties, "UUIDs").value_or(std::vector<std::string>{});
  view.adapter = Read<std::string>(properties, "Adapter").value_or("");
  return view;
}

// The object a service, characteristic or descriptor names as its parent.
std::optional<std::string> ParentOf(const Interfaces& interfaces) {
  static constexpr std::pair<const char*, const char*> kParents[] = {
      {kServiceInterface, "Device"},
      {kCharacteristicInterface, "Service"},
      {kDescriptorInterface, "Characteristic"}};
  // A device has none of these interfaces and so yields no parent.
  for (const auto& [interface, property] : kParents) {
    const auto found = interfaces.find(interface);
    if (found == interfaces.end()) continue;
    if (auto parent = Read<std::string>(found->second, property)) return *parent;
  }
  return std::nullopt;
}

}  // namespace

// Collects up to four hex digits from the end of the path. For "service003d" it takes 003d and
// returns 61; without the limit it would run on into the word, whose final "ce" are hex digits
// too.
std::uint16_t HandleOfPath(const std::string& path) {
  std::size_t end = path.size();
  std::size_t start = end;
  while (start > 0 && std::isxdigit(static_cast<unsigned char>(path[start - 1])) && end - start < 4)
    --start;
  // Refuses a path with no trailing digits, and one whose last element, or whole text, is nothing
  // but those digits.
  if (start == end || start == 0 || path[start - 1] == '/') return 0;
  // One to four hex digits are certain here, so the conversion cannot throw and the result fits 16
  // bits.
  return static_cast<std::uint16_t>(std::stoul(path.substr(start), nullptr, 16));
}

void BluezObjects::OnChange(std::function<void()> listener) {
  std::lock_guard<std::mutex> held(lock_);
  listener_ = std::move(listener);
}

void BluezObjects::Changed() {
  // The listener is copied and called without the lock, so it may query this object or set another
  // listener without deadlock. One that is replaced at that moment can still be called once more.
  std::function<void()> listener;
  {
    std::lock_guard<std::mutex> held(lock_);
    listener = listener_;
  }
  if (listener) listener();
}

void BluezObjects::Replace(const BusObjects& objects) {
  std::map<std::string, Interfaces> plain;
  for (const auto& [path, interfaces] : objects)
    for (const auto& [name, properties] : interfaces) Merge(properties, plain[path][name]);
  {
    std::lock_guard<std::mutex> held(lock_);
    objects_ = std::move(plain);
    epochs_.clear();
    for (const auto& [path, object] : objects_) BeginEpochs(path, object);
  }
  Changed();
}

void BluezObjects::BeginEpochs(const std::string& path, const Interfaces& object) {
  if (object.count(kCharacteristicInterface) != 0) epochs_[path] = ++lastEpoch_;
}

std::uint64_t BluezObjects::SessionEpoch(const std::string& characteristic) const {
  std::lock_guard<std::mutex> held(lock_);
  const auto found = epochs_.find(characteristic);
  return found == epochs_.end() ? 0 : found->second;
}

// Goes through Replace so that the listener hears of it too.
void BluezObjects::Clear() { Replace({}); }

void BluezObjects::Add(const std::string& path, const BusInterfaces& interfaces) {
  {
    std::lock_guard<std::mutex> held(lock_);
    Interfaces& object = objects_[path];
    for (const auto& [name, properties] : interfaces) {
      object[name].clear();
      Merge(properties, object[name]);
    }
    if (interfaces.count(kCharacteristicInterface) != 0) BeginEpochs(path, object);
  }
  Changed();
}

void BluezObjects::Remove(const std::string& path, const std::vector<std::string>& interfaces) {
  {
    std::lock_guard<std::mutex> held(lock_);
    const auto object = objects_.find(path);
    if (object == objects_.end()) return;
    for (const std::string& name : interfaces) object->second.erase(name);
    if (object->second.count(kCharacteristicInterface) == 0) epochs_.erase(path);
    if (object->second.empty()) objects_.erase(object);
  }
  Changed();
}

void BluezObjects::Change(const std::string& path, const std::string& interface,
                          const BusProperties& changed,
                          const std::vector<std::string>& invalidated) {
  {
    std::lock_guard<std::mutex> held(lock_);
    const auto object = objects_.find(path);
    if (object == objects_.end()) return;
    const auto found = object->second.find(interface);
    if (found == object->second.end()) return;
    Merge(changed, found->second);
    for (const std::string& name : invalidated) found->second.erase(name);
    if (interface == kCharacteristicInterface && SaysNotNotifying(changed))
      BeginEpochs(path, object->second);
  }
  Changed();
}

std::vector<AdapterView> BluezObjects::Adapters() const {
  std::lock_guard<std::mutex> held(lock_);
  std::vector<AdapterView> adapters;
  for (const auto& [path, interfaces] : objects_)
    if (const auto found = interfaces.find(kAdapterInterface); found != interfaces.end())
      adapters.push_back({path, Read<bool>(found->second, "Powered").value_or(false)});
  return adapters;
}

std::vector<DeviceView> BluezObjects::Devices() const {
  std::lock_guard<std::mutex> held(lock_);
  std::vector<DeviceView> devices;
  for (const auto& [path, interfaces] : objects_)
    if (const auto found = interfaces.find(kDeviceInterface); found != interfaces.end())
      devices.push_back(ViewOf(path, found->second));
  return devices;
}

std::optional<DeviceView> BluezObjects::Device(const std::string& path) const {
  std::lock_guard<std::mutex> held(lock_);
  const Properties* properties = Find(objects_, path, kDeviceInterface);
  if (properties == nullptr) return std::nullopt;
  return ViewOf(path, *properties);
}

std::optional<std::string> BluezObjects::DeviceOf(const std::string& path) const {
  std::lock_guard<std::mutex> held(lock_);
  // From a descriptor the passes visit the descriptor, characteristic, service and device, and the
  // fourth returns. A device path returns itself on the first. The bound also ends the climb if
  // parents refer to each other in a circle.
  std::string current = path;
  // A descriptor is three steps below its device.
  for (int step = 0; step < 4; ++step) {
    const auto object = objects_.find(current);
    if (object == objects_.end()) return std::nullopt;
    if (object->second.count(kDeviceInterface) != 0) return current;
    const std::optional<std::string> parent = ParentOf(object->second);
    if (!parent) return std::nullopt;
    current = *parent;
  }
  return std::nullopt;
}

std::vector<Attribute> BluezObjects::Children(const std::string& parent,
                                              const char* interface) const {
  std::lock_guard<std::mutex> held(lock_);
  std::vector<Attribute> children;
  for (const auto& [path, interfaces] : objects_) {
    const auto found = interfaces.find(interface);
    // An object without a readable parent compares unequal to any path and is skipped.
    if (found == interfaces.end() || ParentOf(interfaces) != parent) continue;
    // True only if the property is present and false. Objects without it pass, so one query serves
    // services, characteristics and descriptors.
    if (Read<bool>(found->second, "Primary") == false) continue;
    Attribute attribute;
    attribute.path = path;
    attribute.uuid = Read<std::string>(found->second, "UUID").value_or("");
    attribute.handle = HandleOfPath(path);
    attribute.flags =
        Read<std::vector<std::string>>(found->second, "Flags").value_or(std::vector<std::string>{});
    children.push_back(std::move(attribute));
  }
  // The map yields objects in path order, so handle order has to be made here; a handle of 0 sorts
  // first.
  std::sort(children.begin(), children.end(),
            [](const Attribute& a, const Attribute& b) { return a.handle < b.handle; });
  return children;
}

}  // namespace cardble::bluez
