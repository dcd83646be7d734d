// Device lists, files, shell and memory operations of the BlueZ device half.
#include "platform/bluez/BluezDevices.h"

#include <wchar.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/bluez/BluezErrors.h"
#include "platform/bluez/BluezUuid.h"
#include "seam/ServiceUuids.h"

namespace cardble::bluez {
namespace {

// These numbers are the ones Win32 gives to the same conditions, since callers of this class read
// its failures through GetLastError as they would on Windows.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorInvalidData = 13;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorSemTimeout = 121;
constexpr std::uint32_t kErrorNotFound = 1168;
constexpr std::uint32_t kErrorDeviceNotConnected = 1167;
constexpr std::uint32_t kErrorInvalidUserBuffer = 1784;
constexpr std::uint32_t kSpintActive = 1;
constexpr std::uint32_t kLmemZeroInit = 0x40;
constexpr std::uint32_t kDevNodeStarted = 0x0000000Au;  // DN_DRIVER_LOADED | DN_STARTED
constexpr const char* kDevice = "org.bluez.Device1";

thread_local std::uint32_t lastError = 0;
thread_local std::string lastCause;

bool Fail(std::uint32_t error) {
  lastError = error;
  lastCause.clear();
  return false;
}

Handle NoFile(std::uint32_t error) {
  Fail(error);
  return kInvalidHandle;
}

Handle NoFile(const BluezProblem& problem) {
  NoFile(problem.error);
  lastCause = problem.cause;
  return kInvalidHandle;
}

bool IsReaderService(const std::string& uuidText) {
  const std::optional<Guid> uuid = ParseUuid(uuidText);
  if (!uuid) return false;
  for (const Guid* reader : kReaderServiceUuids)
    if (*reader == *uuid) return true;
  return false;
}

// Widens byte by byte without decoding, which is enough for D-Bus object paths because they are
// plain ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Drops the last path element: "/org/bluez/hci0/dev_1" gives "/org/bluez/hci0".
std::string ParentPath(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool CopyOut(const void* data, std::size_t size, void* buffer, std::uint32_t bufferSize) {
  // All or nothing: a buffer that is too small is left untouched, and the size it would need is
  // not reported.
  if (buffer == nullptr || bufferSize < size) return Fail(kErrorInsufficientBuffer);
  std::memcpy(buffer, data, size);
  return true;
}

}  // namespace

BluezDevices::BluezDevices() {
  // Registered before any bus exists, so the first snapshot is already covered. A change to any
  // object wakes every waiter, whichever device it waits for; WaitForServices therefore checks its
  // own device again after each wake.
  objects_.OnChange([this] {
    std::vector<Handle> waiters;
    {
      // The list is copied so that the events are set without holding lock_.
      std::lock_guard<std::mutex> held(lock_);
      waiters = servicesWaiters_;
    }
    for (Handle waiter : waiters) SetEvent(waiter);
  });
}

// The core releases every device list it asks for, so normally no thread is left to wait for.
BluezDevices::~BluezDevices() {
  std::vector<Handle> sets;
  {
    std::lock_guard<std::mutex> held(lock_);
    for (const auto& [set, ahead] : connectingAhead_) sets.push_back(set);
  }
  for (Handle set : sets) EndConnectingAhead(set);
}

// Made on first use, and tried again on a later call while there is no bus, so a library loaded
// before the bus or bluetoothd is up starts working once they are.
BluezBus* BluezDevices::Bus() {
  std::lock_guard<std::mutex> held(busLock_);
  if (bus_ == nullptr) {
    try {
      bus_ = std::make_unique<BluezBus>(objects_);
    } catch (const sdbus::Error& error) {
      busProblem_ = ProblemOfBusConnection(error);
      return nullptr;
    } catch (...) {
      busProblem_ = {kErrorServiceNotActive, "no system bus"};
      return nullptr;
    }
  }
  return bus_.get();
}

// Read at each scan and open, so that a long-running host follows a change.
std::optional<std::string> BluezDevices::WantedAdapter() {
  char name[256] = {};
  const std::uint32_t length = GetEnvironmentVariable(kAdapterVariable, name, sizeof name);
  // A value too long for the buffer names no adapter: it is kept, to be said so.
  if (length >= sizeof name) return std::string(sizeof name - 1, '?');
  if (length == 0) return std::nullopt;
  return std::string(name, length);
}

std::variant<std::string, BluezProblem> BluezDevices::UsableAdapter() {
  BluezBus* bus = Bus();
  if (bus == nullptr) {
    std::lock_guard<std::mutex> held(busLock_);
    return busProblem_;
  }
  // No adapter in the snapshot: bluetoothd is away, refuses us, or has none; its answer says which.
  if (objects_.Adapters().empty()) {
    try {
      bus->Refresh();
    } catch (const sdbus::Error& error) {
      return ProblemOfBluezCall(error);
    }
  }
  return ChooseAdapter(objects_.Adapters(), WantedAdapter());
}

// The caller must hold lock_, which guards the counter. Device sets and files draw from the same
// counter, so a number given to one is not given to the other.
Handle BluezDevices::AddHandle() { return nextHandle_++; }

std::vector<BluezDevices::Node> BluezDevices::NodesOf(
    const Guid& classGuid, const std::optional<std::string>& adapter) const {
  std::vector<Node> nodes;
  for (const DeviceView& device : objects_.Devices()) {
    if (adapter && device.adapter != *adapter) continue;
    const std::vector<Attribute> services = objects_.Children(device.path, kServiceInterface);
    bool reader = false;
    for (const std::string& uuid : device.uuids) reader = reader || IsReaderService(uuid);
    for (const Attribute& service : services) reader = reader || IsReaderService(service.uuid);
    if (!reader) continue;
    const Node deviceNode{Wide(device.path), Wide(ParentPath(device.path)),
                          device.path,       kGuidBluetoothLeDeviceInterface,
                          !device.connected, device.name};
    if (classGuid == kGuidBluetoothLeDeviceInterface) nodes.push_back(deviceNode);
    for (const Attribute& service : services) {
      const std::optional<Guid> uuid = ParseUuid(service.uuid);
      if (!uuid || !(*uuid == classGuid)) continue;
      nodes.push_back(Node{Wide(service.path), deviceNode.instanceId, service.path, classGuid,
                           deviceNode.disconnected, device.name});
    }
  }
  return nodes;
}

Handle BluezDevices::GetClassDevs(const Guid& classGuid, const wchar_t* instanceId,
                                  std::uint32_t /*flags*/) {
  std::vector<Node> nodes;
  if (instanceId == nullptr) {
    const std::variant<std::string, BluezProblem> adapter = UsableAdapter();
    if (const auto* problem = std::get_if<BluezProblem>(&adapter)) return NoFile(*problem);
    nodes = NodesOf(classGuid, std::get<std::string>(adapter));
  } else {
    // One device asked for, as the presence poll does: it is listed whatever its adapter's state,
    // so that a reader whose adapter was powered off is seen disconnected, not unknown.
    Bus();
    nodes = NodesOf(classGuid, std::nullopt);
    std::erase_if(nodes, [&](const Node& node) {
      return ::wcscasecmp(node.instanceId.c_str(), instanceId) != 0;
    });
  }
  std::lock_guard<std::mutex> held(lock_);
  const Handle set = AddHandle();
  sets_.emplace(set, std::move(nodes));
  return set;
}

// The entry field of a record holds the node's index plus one.
std::optional<BluezDevices::Node> BluezDevices::NodeOf(Handle set, std::uintptr_t entry) {
  std::lock_guard<std::mutex> held(lock_);
  const auto found = sets_.find(set);
  if (found == sets_.end()) {
    Fail(kErrorInvalidHandle);
    return std::nullopt;
  }
  // Zero is refused, so a zeroed record that no enumeration filled is not taken for the first
  // node. For a set of 3 nodes the valid entries are 1 to 3, and entry 3 reads index 2.
  if (entry == 0 || entry > found->second.size()) {
    Fail(kErrorInvalidParameter);
    return std::nullopt;
  }
  // Returned as a copy, so the caller can use the node after lock_ is released, even if the set is
  // destroyed meanwhile.
  return found->second[entry - 1];
}

bool BluezDevices::EnumDeviceInfo(Handle set, std::uint32_t index, DeviceInfoData* info) {
  // The caller must fill in cbSize before the call; a record of another size is refused before
  // anything is written to it.
  if (info == nullptr || info->cbSize != sizeof(DeviceInfoData))
    return Fail(kErrorInvalidUserBuffer);
  std::lock_guard<std::mutex> held(lock_);
  const auto found = sets_.find(set);
  if (found == sets_.end()) return Fail(kErrorInvalidHandle);
  if (index >= found->second.size()) return Fail(kErrorNoMoreItems);
  info->classGuid = found->second[index].interfaceClass;
  info->devInst = index + 1;
  // This is the value NodeOf and EnumDeviceInterfaces use to find the node again, so callers must
  // pass the record back unchanged.
  info->reserved = index + 1;
  return true;
}

bool BluezDevices::EnumDeviceInterfaces(Handle set, const DeviceInfoData* device,
                                        const Guid& classGuid, std::uint32_t index,
                                        DeviceInterfaceData* iface) {
  if (iface == nullptr || iface->cbSize != sizeof(DeviceInterfaceData))
    return Fail(kErrorInvalidUserBuffer);
  std::lock_guard<std::mutex> held(lock_);
  const auto found = sets_.find(set);
  if (found == sets_.end()) return Fail(kErrorInvalidHandle);
  const std::vector<Node>& nodes = found->second;
  // Each node has one interface, of its own class.
  std::size_t matched = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // With a device given, only the node that its record names is considered.
    if (device != nullptr && device->reserved != i + 1) continue;
    // index counts matching nodes only, and matched goes up only when the class fits. For classes
    // A, B, A and a request for A at index 1, node 0 raises matched to 1, node 1 is passed over,
    // and node 2 is returned with reserved 3.
    if (!(nodes[i].interfaceClass == classGuid) || matched++ != index) continue;
    iface->interfaceClassGuid = classGuid;
    iface->flags = kSpintActive;
    iface->reserved = i + 1;
    return true;
  }
  return Fail(kErrorNoMoreItems);
}

bool BluezDevices::GetDeviceInterfaceDetail(Handle set, const DeviceInterfaceData* iface,
                                            void* detail, std::uint32_t detailSize,
                                            std::uint32_t* requiredSize, DeviceInfoData* info) {
  if (iface == nullptr) return Fail(kErrorInvalidParameter);
  const std::optional<Node> node = NodeOf(set, iface->reserved);
  if (!node) return false;
  if (node->interfaceClass == kGuidBluetoothLeDeviceInterface) StartConnecting(set);
  const auto needed =
      static_cast<std::uint32_t>(kInterfaceDetailPathOffset + node->path.size() + 1);
  if (requiredSize != nullptr) *requiredSize = needed;
  if (detail == nullptr || detailSize < needed) return Fail(kErrorInsufficientBuffer);
  std::uint32_t cbSize = 0;
  std::memcpy(&cbSize, detail, sizeof cbSize);
  if (cbSize != kInterfaceDetailFixedSize) return Fail(kErrorInvalidUserBuffer);
  std::memcpy(static_cast<char*>(detail) + kInterfaceDetailPathOffset, node->path.c_str(),
              node->path.size() + 1);
  if (info != nullptr) {
    info->classGuid = node->interfaceClass;
    info->devInst = static_cast<std::uint32_t>(iface->reserved);
    info->reserved = iface->reserved;
  }
  return true;
}

bool BluezDevices::GetDeviceProperty(Handle set, const DeviceInfoData* info,
                                     const DevicePropertyKey& key, void* buffer,
                                     std::uint32_t bufferSize) {
  if (info == nullptr) return Fail(kErrorInvalidParameter);
  const std::optional<Node> node = NodeOf(set, info->reserved);
  if (!node) return false;
  const auto sameKey = [&](const DevicePropertyKey& other) {
    return key.fmtid == other.fmtid && key.pid == other.pid;
  };
  // Both text properties are wide strings, and their sizes count bytes with the terminator: an id
  // of 10 characters needs 11 * sizeof(wchar_t).
  if (sameKey(kDevpkeyDeviceInstanceId))
    return CopyOut(node->instanceId.c_str(), (node->instanceId.size() + 1) * sizeof(wchar_t),
                   buffer, bufferSize);
  if (sameKey(kDevpkeyDeviceParent))
    return CopyOut(node->parent.c_str(), (node->parent.size() + 1) * sizeof(wchar_t), buffer,
                   bufferSize);
  if (sameKey(kDevpkeyDeviceDevNodeStatus)) {
    // The disconnected bit reflects the moment the set was made, so a fresh state needs a new
    // GetClassDevs.
    const std::uint32_t status = kDevNodeStarted | (node->disconnected ? kDnDeviceDisconnected : 0);
    return CopyOut(&status, sizeof status, buffer, bufferSize);
  }
  return Fail(kErrorNotFound);
}

bool BluezDevices::GetDeviceRegistryProperty(Handle set, const DeviceInfoData* info,
                                             std::uint32_t property, void* buffer,
                                             std::uint32_t bufferSize) {
  if (info == nullptr) return Fail(kErrorInvalidParameter);
  const std::optional<Node> node = NodeOf(set, info->reserved);
  if (!node) return false;
  // The friendly name is the one property answered, as narrow characters with the terminator. A
  // device without a name fails like an unsupported property.
  if (property != kSpdrpFriendlyName || !node->name) return Fail(kErrorInvalidData);
  return CopyOut(node->name->c_str(), node->name->size() + 1, buffer, bufferSize);
}

bool BluezDevices::DestroyDeviceInfoList(Handle set) {
  EndConnectingAhead(set);
  std::lock_guard<std::mutex> held(lock_);
  return sets_.erase(set) == 1 || Fail(kErrorInvalidHandle);
}

void BluezDevices::StartConnecting(Handle set) {
  std::lock_guard<std::mutex> held(lock_);
  const auto found = sets_.find(set);
  if (found == sets_.end() || connectingAhead_.count(set) != 0) return;
  ConnectingAhead& ahead = connectingAhead_[set];
  for (const Node& node : found->second) {
    if (!node.disconnected || !(node.interfaceClass == kGuidBluetoothLeDeviceInterface)) continue;
    ahead.devices.push_back(node.path);
    try {
      ahead.threads.emplace_back([this, device = node.path] {
        try {
          ConnectAhead(device);
        } catch (...) {
          // Nothing leaves the thread: the device's own open tries again.
        }
      });
    } catch (const std::system_error&) {
      // No thread: the device's own open connects it.
      ahead.devices.pop_back();
    }
  }
}

void BluezDevices::ConnectAhead(const std::string& device) {
  std::lock_guard<std::mutex> link(LinkLock(device));
  if (ConnectDevice(device) && WaitForServices(device)) return;
  const std::uint32_t error = GetLastError();
  std::lock_guard<std::mutex> held(lock_);
  failedAhead_[device] = error;
}

void BluezDevices::EndConnectingAhead(Handle set) {
  ConnectingAhead ahead;
  {
    std::lock_guard<std::mutex> held(lock_);
    const auto found = connectingAhead_.find(set);
    if (found == connectingAhead_.end()) return;
    ahead = std::move(found->second);
    connectingAhead_.erase(found);
  }
  for (std::thread& thread : ahead.threads) thread.join();
  for (const std::string& device : ahead.devices) {
    std::lock_guard<std::mutex> link(LinkLock(device));
    {
      std::lock_guard<std::mutex> held(lock_);
      failedAhead_.erase(device);
    }
    DisconnectIfUnused(device);
  }
}

std::uint32_t BluezDevices::GetLastError() { return lastError; }

std::string BluezDevices::LastErrorCause() { return lastCause; }

// --- Files ---

HResult BluezDevices::Call(const std::string& device, const std::function<void(BluezBus&)>& body) {
  BluezBus* bus = Bus();
  if (bus == nullptr) return kDeviceNotConnected;
  std::mutex* serial = nullptr;
  {
    std::lock_guard<std::mutex> held(lock_);
    auto& entry = deviceLocks_[device];
    if (!entry) entry = std::make_unique<std::mutex>();
    serial = entry.get();
  }
  std::lock_guard<std::mutex> one(*serial);
  try {
    body(*bus);
    return 0;
  } catch (const sdbus::Error& error) {
    return AnswerForError(error.getName(), error.getMessage());
  } catch (...) {
    return kGenericFailure;
  }
}

// bluetoothd may set Connected without signalling it (when the ATT channel comes up before the
// management event), so what the signals said is checked against the object itself.
void BluezDevices::RefreshDevice(const std::string& device) {
  BluezBus* bus = Bus();
  if (bus == nullptr) return;
  try {
    BusProperties properties;
    sdbus::MethodReply reply = bus->Call(device, kPropertiesInterface, "GetAll",
                                         [](sdbus::MethodCall& call) { call << kDevice; });
    reply >> properties;
    objects_.Change(device, kDevice, properties, {});
  } catch (const sdbus::Error&) {
    // The device is gone, or bluetoothd is; the wait that follows finds it so.
  }
}

namespace {

// The controller often gives a first connection attempt up (bluetoothd answers Failed
// "le-connection-abort-by-local"), and a connect already under way for another client answers
// InProgress; the next try does not meet either.
bool IsPassingConnectFailure(const sdbus::Error& error) {
  return (error.getName() == "org.bluez.Error.Failed" &&
          error.getMessage() == "le-connection-abort-by-local") ||
         error.getName() == "org.bluez.Error.InProgress";
}

}  // namespace

bool BluezDevices::ConnectDevice(const std::string& device) {
  RefreshDevice(device);
  const std::optional<DeviceView> view = objects_.Device(device);
  if (view && view->connected) return true;
  HResult answer = 0;
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    bool passing = false;
    answer = Call(device, [&](BluezBus& bus) {
      try {
        bus.Call(device, kDevice, "Connect");
      } catch (const sdbus::Error& error) {
        passing = IsPassingConnectFailure(error);
        throw;
      }
    });
    if (!passing) break;
    if (attempt < kConnectAttempts) Sleep(kConnectRetryPauseMs);
  }
  if (answer != 0) return Fail(kErrorDeviceNotConnected);
  {
    std::lock_guard<std::mutex> held(lock_);
    connectedHere_.insert(device);
  }
  // Once Connect has answered, the link is up whatever the signals said.
  RefreshDevice(device);
  return true;
}

// Once: a later open of the device tries for itself.
std::optional<std::uint32_t> BluezDevices::FailedAhead(const std::string& device) {
  std::lock_guard<std::mutex> held(lock_);
  const auto found = failedAhead_.find(device);
  if (found == failedAhead_.end()) return std::nullopt;
  const std::uint32_t error = found->second;
  failedAhead_.erase(found);
  return error;
}

std::mutex& BluezDevices::LinkLock(const std::string& device) {
  std::lock_guard<std::mutex> held(lock_);
  auto& entry = linkLocks_[device];
  if (!entry) entry = std::make_unique<std::mutex>();
  return *entry;
}

// Called with the device's link lock held, so that no open is between its connect and its file.
void BluezDevices::DisconnectIfUnused(const std::string& device) {
  {
    std::lock_guard<std::mutex> held(lock_);
    const bool inUse = std::any_of(files_.begin(), files_.end(),
                                   [&](const auto& file) { return file.second.device == device; });
    if (inUse || connectedHere_.erase(device) == 0) return;
  }
  // A failure leaves nothing to do: the link is down already, or BlueZ drops it itself.
  Call(device, [&](BluezBus& bus) { bus.Call(device, kDevice, "Disconnect"); });
}

// BlueZ answers Connect once the link is up; the services are resolved a moment later, and that
// change is signalled.
bool BluezDevices::WaitForServices(const std::string& device) {
  const Handle wake = CreateEvent(false, false);
  if (wake == kInvalidHandle) return Fail(kErrorSemTimeout);
  {
    std::lock_guard<std::mutex> held(lock_);
    servicesWaiters_.push_back(wake);
  }
  const std::uint32_t start = GetTickCount();
  bool resolved = false;
  for (;;) {
    const std::optional<DeviceView> view = objects_.Device(device);
    resolved = view && view->servicesResolved;
    const std::uint32_t elapsed = GetTickCount() - start;
    if (resolved || !view || elapsed >= kServicesResolvedWaitMs) break;
    WaitForSingleObjectEx(wake, kServicesResolvedWaitMs - elapsed, false);
  }
  {
    std::lock_guard<std::mutex> held(lock_);
    std::erase(servicesWaiters_, wake);
  }
  CloseEvent(wake);
  return resolved || Fail(kErrorSemTimeout);
}

Handle BluezDevices::CreateFile(const char* path, std::uint32_t /*access*/, std::uint32_t /*share*/,
                                std::uint32_t /*disposition*/) {
  if (path == nullptr) return NoFile(kErrorInvalidParameter);
  const std::optional<std::string> device = objects_.DeviceOf(path);
  if (!device) {
    // No bus, no bluetoothd or no adapter leaves no device: that is the answer to give then.
    const std::variant<std::string, BluezProblem> adapter = UsableAdapter();
    if (const auto* problem = std::get_if<BluezProblem>(&adapter)) return NoFile(*problem);
    return NoFile(kErrorFileNotFound);
  }
  if (const std::optional<DeviceView> view = objects_.Device(*device))
    if (const auto problem = ProblemOfDeviceAdapter(objects_.Adapters(), view->adapter))
      return NoFile(*problem);
  std::lock_guard<std::mutex> link(LinkLock(*device));
  if (const std::optional<std::uint32_t> failed = FailedAhead(*device)) return NoFile(*failed);
  if (!ConnectDevice(*device) || !WaitForServices(*device)) {
    DisconnectIfUnused(*device);
    return kInvalidHandle;
  }
  std::lock_guard<std::mutex> held(lock_);
  const Handle handle = AddHandle();
  files_.emplace(handle, OpenFile{*device, *device == path ? std::string() : std::string(path)});
  return handle;
}

bool BluezDevices::CloseFile(Handle handle) {
  const std::optional<OpenFile> file = FileOf(handle);
  if (!file) return Fail(kErrorInvalidHandle);
  std::lock_guard<std::mutex> link(LinkLock(file->device));
  {
    std::lock_guard<std::mutex> held(lock_);
    if (files_.erase(handle) == 0) return Fail(kErrorInvalidHandle);
  }
  DisconnectIfUnused(file->device);
  return true;
}

// Gives a copy that outlives a CloseFile on another thread. Unlike NodeOf, it does not set the
// last error for an unknown handle.
std::optional<BluezDevices::OpenFile> BluezDevices::FileOf(Handle handle) {
  std::lock_guard<std::mutex> held(lock_);
  const auto found = files_.find(handle);
  if (found == files_.end()) return std::nullopt;
  return found->second;
}

// --- Shell, memory ---

int BluezDevices::StrCmpIW(const wchar_t* a, const wchar_t* b) { return ::wcscasecmp(a, b); }

void* BluezDevices::LocalAlloc(std::uint32_t flags, std::size_t bytes) {
  // malloc(0) may return null, so one byte is requested instead; null then means only that memory
  // ran out.
  void* memory = std::malloc(bytes == 0 ? 1 : bytes);
  if (memory != nullptr && (flags & kLmemZeroInit) != 0) std::memset(memory, 0, bytes);
  return memory;
}

// Takes memory from LocalAlloc; null is accepted and does nothing.
void BluezDevices::LocalFree(void* memory) { std::free(memory); }

}  // namespace cardble::bluez
