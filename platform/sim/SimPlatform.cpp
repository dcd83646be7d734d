// Device installation, files, shell and memory operations of the simulated platform.
#include "platform/sim/SimPlatform.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "platform/sim/SimUuid.h"
#include "platform/sim/SimWorldState.h"

#if defined(_WIN32)
#define CARDBLE_SIM_EXPORT
#else
// A build that hides symbols by default would leave ThePlatform() out of a shared library's
// exports; default visibility keeps it reachable from outside the library. On Windows the macro
// expands to nothing.
#define CARDBLE_SIM_EXPORT __attribute__((visibility("default")))
#endif

namespace cardble {

// The local static is initialised on the first call, and the language makes that step thread-safe,
// so threads racing to be first still get one and the same object. Later calls return that object
// again.
CARDBLE_SIM_EXPORT Platform& ThePlatform() {
  // Never destroyed, like the world it serves.
  static sim::SimPlatform* const platform = new sim::SimPlatform;
  return *platform;
}

}  // namespace cardble

namespace cardble::sim {
namespace {

using State = SimPlatform::State;

constexpr std::uint32_t kSpintActive = 1;
constexpr std::uint32_t kLmemZeroInit = 0x40;
// The device node above every Bluetooth LE device: the radio's enumerator.
constexpr const wchar_t* kRadioInstanceId = L"BTH\\MS_BTHLE\\SIM_RADIO";

std::uint32_t& ThreadLastError() {
  thread_local std::uint32_t lastError = 0;
  return lastError;
}

// Returns false so that a bool method can record its error and leave in one statement. Methods
// that return a handle call it for the side effect and return kInvalidHandle themselves.
bool Fail(std::uint32_t error) {
  SimPlatform::SetLastError(error);
  return false;
}

// Neither pointer may be null. The end of the text takes part in the comparison as character 0, so
// a prefix sorts first: L"ab" against L"abc" compares 0 with 'c' and gives -1.
int CompareIgnoringCase(const wchar_t* a, const wchar_t* b) {
  for (;; ++a, ++b) {
    const auto x = std::towlower(static_cast<std::wint_t>(*a));
    const auto y = std::towlower(static_cast<std::wint_t>(*b));
    // The order is that of the lower-case characters, which matters for those lying between the
    // two alphabets: '_' (0x5F) sorts before 'A', because 'A' is compared as 'a' (0x61).
    if (x != y) return x < y ? -1 : 1;
    if (*a == L'\0') return 0;
  }
}

bool SameWideText(const std::wstring& a, const wchar_t* b) {
  return CompareIgnoringCase(a.c_str(), b) == 0;
}

// Each character is cut to its low byte before it is lowered, which preserves ASCII ids. The
// unsigned char cast also keeps the argument within the range std::tolower is defined for.
std::string LowerNarrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return narrow;
}

// "\\?\" + the device node's instance id with '\' as '#' + "#{interface class}", in lower case.
std::string InterfacePath(const std::wstring& instanceId, const Guid& interfaceClass) {
  std::string path = "\\\\?\\" + LowerNarrow(instanceId);
  // Starts behind the four characters of the "\\?\" prefix, whose backslashes have to stay. An id
  // of BTH\X thus becomes \\?\bth#x before the class is appended.
  for (std::size_t i = 4; i < path.size(); ++i)
    if (path[i] == '\\') path[i] = '#';
  return path + "#{" + UuidText(interfaceClass) + "}";
}

// A negative service index stands for the device node itself; any other value must be a valid
// index into this device's services, since it is not checked here. The reference points into the
// device and is good only as long as the device's state stays put.
const std::wstring& NodeInstanceId(const DeviceState& device, const Target& target) {
  return target.service < 0 ? device.instanceId
                            : device.services[static_cast<std::size_t>(target.service)].instanceId;
}

Guid InterfaceClass(const DeviceState& device, const Target& target) {
  return target.service < 0
             ? kGuidBluetoothLeDeviceInterface
             : WidenedGuid(device.services[static_cast<std::size_t>(target.service)].uuid);
}

// Both GetDeviceInterfaceDetail and the path index build their text here. That is what lets
// CreateFile find a path handed out earlier, so a change to the format has to stay in this one
// place.
std::string TargetPath(const DeviceState& device, const Target& target) {
  return InterfacePath(NodeInstanceId(device, target), InterfaceClass(device, target));
}

// Applied to the index keys and to the path being looked up alike, which makes opening by path
// independent of case.
std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The device node or service an interface path names; the first one added when two share it.
// Looked up in the world's path index, extended here with the devices added since, so that
// opening each of n devices costs O(n) in all rather than a walk over every path each time.
std::optional<Target> TargetAtPath(State& s, const char* path) {
  if (path == nullptr) return std::nullopt;
  // The index stores positions in s.devices, so entries made under another generation must not be
  // used. Setting the counter to 0 as well makes the loop below start over from the first device.
  if (s.pathIndexGeneration != s.generation) {
    s.pathIndex.clear();
    s.pathIndexedDevices = 0;
    s.pathIndexGeneration = s.generation;
  }
  // Continues where the last lookup stopped: with 3 devices indexed and 5 present, only positions
  // 3 and 4 are walked. A device's services are read once, at that moment, so they have to be
  // complete by the time its paths are first looked up.
  for (; s.pathIndexedDevices < s.devices.size(); ++s.pathIndexedDevices) {
    const auto d = static_cast<int>(s.pathIndexedDevices);
    const DeviceState& device = s.devices[s.pathIndexedDevices];
    // Begins at -1 to enter the device node before its services. The size is cast to int because
    // comparing -1 with an unsigned size would turn it into a huge number and skip the loop
    // altogether.
    for (int service = -1; service < static_cast<int>(device.services.size()); ++service)
      s.pathIndex.emplace(Lowered(TargetPath(device, Target{d, service, s.generation})),
                          std::pair(d, service));
  }
  const auto found = s.pathIndex.find(Lowered(path));
  if (found == s.pathIndex.end()) return std::nullopt;
  return Target{found->second.first, found->second.second, s.generation};
}

// Results come in device order, and within a device in service order. A device with two services
// of the class contributes two nodes, and a class nobody has gives an empty list rather than an
// error.
std::vector<Target> DeviceNodesOfClass(const State& s, const Guid& classGuid) {
  std::vector<Target> nodes;
  for (int d = 0; d < static_cast<int>(s.devices.size()); ++d) {
    const DeviceState& device = s.devices[static_cast<std::size_t>(d)];
    if (classGuid == kGuidBluetoothLeDeviceInterface) nodes.push_back(Target{d, -1, s.generation});
    for (int i = 0; i < static_cast<int>(device.services.size()); ++i)
      if (SameUuid(device.services[static_cast<std::size_t>(i)].uuid, classGuid))
        nodes.push_back(Target{d, i, s.generation});
  }
  return nodes;
}

// Compares the ids of devices, not those of their services. For a service's id GetClassDevs
// therefore asks for its scripted answer without naming a device, although the id can still select
// a node in the filter that follows.
std::optional<int> DeviceNamed(const State& s, const wchar_t* instanceId) {
  if (instanceId == nullptr) return std::nullopt;
  for (int d = 0; d < static_cast<int>(s.devices.size()); ++d)
    if (SameWideText(s.devices[static_cast<std::size_t>(d)].instanceId, instanceId)) return d;
  return std::nullopt;
}

// The device-list entry a record of EnumDeviceInfo/EnumDeviceInterfaces names, with its device.
struct Node {
  // The device pointer leads into the world's state, so a Node must not be kept after the world's
  // lock is released.
  Target target;
  DeviceState* device = nullptr;
};

// The entry comes from the reserved field of a record the caller hands back, so it is checked
// against the list again. A handle of another kind, an entry past the end and a target that no
// longer resolves to a device all give nullopt.
std::optional<Node> NodeAt(State& s, Handle set, std::uintptr_t entry) {
  DeviceSet* list = s.Find<DeviceSet>(set);
  if (list == nullptr || entry >= list->entries.size()) return std::nullopt;
  const Target target = list->entries[entry];
  DeviceState* device = s.Device(target);
  if (device == nullptr) return std::nullopt;
  return Node{target, device};
}

// The caller must have set cbSize beforehand; on a mismatch nothing is written. The entry's range
// is the caller's business.
bool FillDeviceInfo(const DeviceSet& list, std::size_t entry, DeviceInfoData* info) {
  if (info->cbSize != sizeof(DeviceInfoData)) return Fail(kErrorInvalidUserBuffer);
  info->classGuid = list.interfaceClass;
  // Counted from 1, so entry 0 gets devInst 1 and no record carries 0. The later calls go by
  // reserved, not by this number.
  info->devInst = static_cast<std::uint32_t>(entry + 1);
  info->reserved = entry;
  return true;
}

// Copies all or nothing: a null buffer counts as one that is too small, and the size needed is not
// reported back.
bool CopyOut(const void* value, std::size_t size, void* buffer, std::uint32_t bufferSize) {
  if (buffer == nullptr || bufferSize < size) return Fail(kErrorInsufficientBuffer);
  std::memcpy(buffer, value, size);
  return true;
}

// The size is in bytes and includes the terminator: five characters need 24 bytes where wchar_t
// has four bytes, and 12 where it has two.
bool CopyWideText(const std::wstring& text, void* buffer, std::uint32_t bufferSize) {
  return CopyOut(text.c_str(), (text.size() + 1) * sizeof(wchar_t), buffer, bufferSize);
}

}  // namespace

void SimPlatform::SetLastError(std::uint32_t error) { ThreadLastError() = error; }
std::uint32_t SimDevices::GetLastError() { return ThreadLastError(); }

Handle SimDevices::GetClassDevs(const Guid& classGuid, const wchar_t* instanceId,
                                std::uint32_t /*flags*/) {
  // Flags are not looked at: a device that is not connected stays listed, as a paired device
  // does; its DevNodeStatus tells that it is disconnected.
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  // Asked before the list is built, so a scripted failure replaces the whole query. Its value goes
  // out as the thread's last error.
  if (const HResult answer =
          s.TakeAnswer(Operation::kDeviceQuery, DeviceNamed(s, instanceId), nullptr)) {
    Fail(static_cast<std::uint32_t>(answer));
    return kInvalidHandle;
  }
  // The list holds the targets as they are now; devices added later do not appear in a set that is
  // already open.
  DeviceSet list{DeviceNodesOfClass(s, classGuid), classGuid};
  if (instanceId != nullptr && *instanceId != L'\0')
    std::erase_if(list.entries, [&](const Target& target) {
      // Each node is compared by its own id, so a device's id does not bring in its services.
      // Dereferencing the device is sound here because the targets were made a moment ago under
      // the same lock.
      return !SameWideText(NodeInstanceId(*s.Device(target), target), instanceId);
    });
  // An empty list gets a handle too. The caller learns that nothing matched when the first
  // enumeration answers kErrorNoMoreItems.
  return s.AddHandle(std::move(list));
}

bool SimDevices::EnumDeviceInfo(Handle set, std::uint32_t index, DeviceInfoData* info) {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  const DeviceSet* list = s.Find<DeviceSet>(set);
  if (list == nullptr) return Fail(kErrorInvalidHandle);
  if (info == nullptr) return Fail(kErrorInvalidUserBuffer);
  // Callers count up from 0 until this error, which marks the normal end of the list. The handle
  // is tested first, so a bad one is not mistaken for that end.
  if (index >= list->entries.size()) return Fail(kErrorNoMoreItems);
  return FillDeviceInfo(*list, index, info);
}

bool SimDevices::EnumDeviceInterfaces(Handle set, const DeviceInfoData* device,
                                      const Guid& classGuid, std::uint32_t index,
                                      DeviceInterfaceData* iface) {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  const DeviceSet* list = s.Find<DeviceSet>(set);
  if (list == nullptr) return Fail(kErrorInvalidHandle);
  if (iface == nullptr || iface->cbSize != sizeof(DeviceInterfaceData))
    return Fail(kErrorInvalidUserBuffer);
  // Every device node of the list has exactly one interface, of the list's class.
  std::size_t entry = index;
  // With a device record, the record picks the entry and index counts that node's interfaces, of
  // which there is one. A record with reserved 3 gives entry 3 for index 0 and "no more items" for
  // index 1.
  if (device != nullptr) {
    if (device->reserved >= list->entries.size()) return Fail(kErrorInvalidParameter);
    if (index != 0) return Fail(kErrorNoMoreItems);
    entry = device->reserved;
  }
  if (entry >= list->entries.size() || !(classGuid == list->interfaceClass))
    return Fail(kErrorNoMoreItems);
  iface->interfaceClassGuid = classGuid;
  iface->flags = kSpintActive;
  // Carries the entry over to GetDeviceInterfaceDetail, which finds the node again through it.
  iface->reserved = entry;
  return true;
}

bool SimDevices::GetDeviceInterfaceDetail(Handle set, const DeviceInterfaceData* iface,
                                          void* detail, std::uint32_t detailSize,
                                          std::uint32_t* requiredSize, DeviceInfoData* info) {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  if (iface == nullptr || iface->cbSize != sizeof(DeviceInterfaceData))
    return Fail(kErrorInvalidUserBuffer);
  const std::optional<Node> node = NodeAt(s, set, iface->reserved);
  if (!node) return Fail(kErrorInvalidParameter);
  const std::string path = TargetPath(*node->device, node->target);
  // Counts the fixed part, the path and its terminator: a path of 80 characters needs the offset
  // plus 81 bytes. It is reported before the buffer is judged, so that a failing sizing call still
  // tells the caller what to allocate.
  const auto required = static_cast<std::uint32_t>(kInterfaceDetailPathOffset + path.size() + 1);
  if (requiredSize != nullptr) *requiredSize = required;
  // No buffer and size 0 is the sizing call; no buffer with another size is a caller's mistake.
  // Both leave before the scripted answer is asked for, so sizing first does not use up an answer
  // meant for the real call.
  if (detail == nullptr)
    return Fail(detailSize == 0 ? kErrorInsufficientBuffer : kErrorInvalidUserBuffer);
  if (const HResult answer = s.TakeAnswer(Operation::kDetail, node->target.device, nullptr))
    return Fail(static_cast<std::uint32_t>(answer));
  std::uint32_t cbSize = 0;
  // Copied bytewise because the caller's buffer need not be aligned for an integer. If it is too
  // short to hold the field, cbSize stays 0 and that value is tested instead.
  if (detailSize >= sizeof cbSize) std::memcpy(&cbSize, detail, sizeof cbSize);
  if (cbSize != kInterfaceDetailFixedSize) return Fail(kErrorInvalidUserBuffer);
  if (detailSize < required) return Fail(kErrorInsufficientBuffer);
  std::memcpy(static_cast<char*>(detail) + kInterfaceDetailPathOffset, path.c_str(),
              path.size() + 1);
  // The path has already been written when this step fails on the info record's cbSize. The set
  // can be dereferenced because NodeAt found it above and the lock has been held since.
  return info == nullptr ||
         FillDeviceInfo(*s.Find<DeviceSet>(set), static_cast<std::size_t>(iface->reserved), info);
}

bool SimDevices::GetDeviceProperty(Handle set, const DeviceInfoData* info,
                                   const DevicePropertyKey& key, void* buffer,
                                   std::uint32_t bufferSize) {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  if (info == nullptr) return Fail(kErrorInvalidUserBuffer);
  const std::optional<Node> node = NodeAt(s, set, info->reserved);
  if (!node) return Fail(kErrorInvalidParameter);
  auto is = [&key](const DevicePropertyKey& known) {
    return key.fmtid == known.fmtid && key.pid == known.pid;
  };
  if (is(kDevpkeyDeviceInstanceId))
    return CopyWideText(NodeInstanceId(*node->device, node->target), buffer, bufferSize);
  // The simulated tree has three levels: a service's parent is its device, and the device's parent
  // is the radio. Walking up by this property thus leads from an interface to the device it
  // belongs to.
  if (is(kDevpkeyDeviceParent))
    return CopyWideText(
        node->target.service < 0 ? std::wstring(kRadioInstanceId) : node->device->instanceId,
        buffer, bufferSize);
  if (is(kDevpkeyDeviceDevNodeStatus)) {
    if (const HResult answer = s.TakeAnswer(Operation::kPresence, node->target.device, nullptr))
      return Fail(static_cast<std::uint32_t>(answer));
    // The node counts as started in either case; absence only adds the disconnected bit. This
    // property alone asks for a scripted answer, so reading ids does not disturb a scripted
    // presence.
    const std::uint32_t status =
        kDevNodeStarted | (node->device->present ? 0 : kDnDeviceDisconnected);
    return CopyOut(&status, sizeof status, buffer, bufferSize);
  }
  return Fail(kErrorNotFound);
}

bool SimDevices::GetDeviceRegistryProperty(Handle set, const DeviceInfoData* info,
                                           std::uint32_t property, void* buffer,
                                           std::uint32_t bufferSize) {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  if (info == nullptr) return Fail(kErrorInvalidUserBuffer);
  const std::optional<Node> node = NodeAt(s, set, info->reserved);
  if (!node) return Fail(kErrorInvalidParameter);
  // Taken before the property is looked at, so a request for some other property takes an answer
  // as well.
  if (const HResult answer = s.TakeAnswer(Operation::kFriendlyName, node->target.device, nullptr))
    return Fail(static_cast<std::uint32_t>(answer));
  // Only the device node itself has a friendly name; ERROR_INVALID_DATA means "no such value".
  if (property != kSpdrpFriendlyName || node->target.service >= 0 || !node->device->friendlyName)
    return Fail(kErrorInvalidData);
  const std::string& name = *node->device->friendlyName;
  // The name is narrow text and its terminator counts: a name of four bytes needs a buffer of
  // five.
  return CopyOut(name.c_str(), name.size() + 1, buffer, bufferSize);
}

bool SimDevices::DestroyDeviceInfoList(Handle set) {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  // The handle table is shared by all kinds of handles. Looking it up as a DeviceSet first keeps
  // this call from erasing a file or a registration.
  if (s.Find<DeviceSet>(set) == nullptr) return Fail(kErrorInvalidHandle);
  s.handles.erase(set);
  return true;
}

Handle SimDevices::CreateFile(const char* path, std::uint32_t /*access*/, std::uint32_t /*share*/,
                              std::uint32_t disposition) {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  const std::optional<Target> found = TargetAtPath(s, path);
  // Asked even when the path names nothing, then without a device, so a script can decide the
  // outcome of any open.
  const HResult answer =
      s.TakeAnswer(Operation::kOpen, found ? std::optional(found->device) : std::nullopt, nullptr);
  // The first reason that applies wins: scripted answer, bad arguments, unknown path, device not
  // openable. Whether the device is present is not among them; a handle to an absent device opens,
  // and the refusal comes from later GATT calls.
  std::uint32_t error = 0;
  if (answer != 0)
    error = static_cast<std::uint32_t>(answer);
  else if (path == nullptr || disposition != kOpenExisting)
    error = kErrorInvalidParameter;
  else if (!found)
    error = kErrorFileNotFound;
  else if (!s.Device(*found)->openable)
    error = kErrorAccessDenied;
  if (error != 0) {
    Fail(error);
    return kInvalidHandle;
  }
  // The handle stores the target, not a pointer, and each later call resolves it anew.
  return s.AddHandle(FileHandle{*found});
}

bool SimDevices::CloseFile(Handle handle) {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  if (s.Find<FileHandle>(handle) == nullptr) return Fail(kErrorInvalidHandle);
  s.handles.erase(handle);
  return true;
}

int SimDevices::StrCmpIW(const wchar_t* a, const wchar_t* b) { return CompareIgnoringCase(a, b); }

void* SimDevices::LocalAlloc(std::uint32_t flags, std::size_t bytes) {
  State& s = SimPlatform::WorldState();
  {
    std::lock_guard<std::mutex> held(s.lock);
    // A scripted failure leaves both the count and the last error unchanged; the null pointer is
    // the whole message.
    if (s.TakeAnswer(Operation::kAllocate, std::nullopt, nullptr) != 0) return nullptr;
    // Counted under the lock before allocating, so that malloc and the clearing run without
    // holding up the world. If malloc fails, the count is taken back below.
    ++s.liveAllocations;
  }
  // malloc(0) may return null, which a caller would read as failure; asking for one byte gives an
  // empty request a real pointer.
  void* memory = std::malloc(bytes == 0 ? 1 : bytes);
  if (memory != nullptr && (flags & kLmemZeroInit) != 0) std::memset(memory, 0, bytes);
  if (memory == nullptr) {
    std::lock_guard<std::mutex> held(s.lock);
    --s.liveAllocations;
  }
  return memory;
}

void SimDevices::LocalFree(void* memory) {
  // Freeing null is allowed and must not lower the count, since no allocation stands behind it.
  if (memory == nullptr) return;
  std::free(memory);
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  --s.liveAllocations;
}

}  // namespace cardble::sim
