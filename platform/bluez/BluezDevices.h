// BlueZ over D-Bus as the device half of the platform seam, answering the Windows-shaped
// operations the way Windows would:
// - Device lists: the org.bluez.Device1 objects of the chosen adapter BlueZ knows (paired, or
// discovered and not yet
//   forgotten) that name a reader service in their UUIDs or services. Devices of other kinds are
//   left out, since the core opens every listed device and opening connects on BlueZ. A device
//   node's instance identifier is its object path; a service node (one per GattService1 of a
//   reader service class) names the device path as its parent. DevNodeStatus says disconnected
//   while Connected is false.
// - Without a system bus, bluetoothd or a powered adapter there is no device list: GetClassDevs
//   fails, and GetLastError and LastErrorCause say which (BluezAdapter.h); CreateFile says so too.
//   A list of one device (by its instance identifier) is made whatever its adapter's state.
// - CreateFile on a device or service path connects the device when it is not connected and waits,
//   on the paired kernel's clock, until its services are resolved. A link this process made it
//   closes (Disconnect) once no file of the device is left open, so neither a scan's probe nor a
//   closed connection leaves a reader connected; a link it found up it leaves up.
// - A scan connects its readers side by side: the first interface detail asked of a device list
//   starts connecting every disconnected device of it, each on a thread of its own, so that the
//   core's opens, one after another, find their links made or under way. The list's release waits
//   for those threads and closes the links no file took.
// - Services, characteristics and descriptors are the child objects, their handles those of the
//   object paths. The client configuration write becomes StartNotify/StopNotify: BlueZ keeps the
//   notification sessions itself and refuses such writes.
// - One device's D-Bus operations run one at a time: BlueZ answers InProgress to overlapping ones.
//
// The kernel half it is paired with (Platform.h) serves the waits.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/bluez/BluezAdapter.h"
#include "platform/bluez/BluezBus.h"
#include "platform/bluez/BluezNotifications.h"
#include "platform/bluez/BluezObjects.h"
#include "seam/DeviceApi.h"
#include "seam/KernelServices.h"

namespace cardble::bluez {

// How long CreateFile waits for ServicesResolved after Connect returned.
inline constexpr std::uint32_t kServicesResolvedWaitMs = 10000;
// How often CreateFile tries Connect when it meets a passing failure, and the pause between tries.
inline constexpr int kConnectAttempts = 3;
inline constexpr std::uint32_t kConnectRetryPauseMs = 300;

class BluezDevices : public virtual DeviceApi, public virtual KernelServices {
 public:
  // Handles of this half count up from here, clear of the kernel halves' handles.
  static constexpr Handle kFirstHandle = Handle{1} << 36;

  BluezDevices();
  ~BluezDevices() override;
  BluezDevices(const BluezDevices&) = delete;
  BluezDevices& operator=(const BluezDevices&) = delete;

  Handle GetClassDevs(const Guid& classGuid, const wchar_t* instanceId,
                      std::uint32_t flags) override;
  bool EnumDeviceInfo(Handle set, std::uint32_t index, DeviceInfoData* info) override;
  bool EnumDeviceInterfaces(Handle set, const DeviceInfoData* device, const Guid& classGuid,
                            std::uint32_t index, DeviceInterfaceData* iface) override;
  bool GetDeviceInterfaceDetail(Handle set, const DeviceInterfaceData* iface, void* detail,
                                std::uint32_t detailSize, std::uint32_t* requiredSize,
                                DeviceInfoData* info) override;
  bool GetDeviceProperty(Handle set, const DeviceInfoData* info, const DevicePropertyKey& key,
                         void* buffer, std::uint32_t bufferSize) override;
  bool GetDeviceRegistryProperty(Handle set, const DeviceInfoData* info, std::uint32_t property,
                                 void* buffer, std::uint32_t bufferSize) override;
  bool DestroyDeviceInfoList(Handle set) override;
  std::uint32_t GetLastError() override;
  std::string LastErrorCause() override;

  Handle CreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                    std::uint32_t disposition) override;
  bool CloseFile(Handle handle) override;

  HResult GattGetServices(Handle device, std::uint16_t capacity, BthLeGattService* services,
                          std::uint16_t* count, std::uint32_t flags) override;
  HResult GattGetCharacteristics(Handle device, const BthLeGattService* service,
                                 std::uint16_t capacity, BthLeGattCharacteristic* characteristics,
                                 std::uint16_t* count, std::uint32_t flags) override;
  HResult GattGetDescriptors(Handle service, const BthLeGattCharacteristic* characteristic,
                             std::uint16_t capacity, BthLeGattDescriptor* descriptors,
                             std::uint16_t* count, std::uint32_t flags) override;
  HResult GattGetDescriptorValue(Handle service, const BthLeGattDescriptor* descriptor,
                                 std::uint32_t size, BthLeGattDescriptorValue* value,
                                 std::uint16_t* sizeRequired, std::uint32_t flags) override;
  HResult GattSetDescriptorValue(Handle service, const BthLeGattDescriptor* descriptor,
                                 const BthLeGattDescriptorValue* value,
                                 std::uint32_t flags) override;
  HResult GattGetCharacteristicValue(Handle service, const BthLeGattCharacteristic* characteristic,
                                     std::uint32_t size, BthLeGattCharacteristicValue* value,
                                     std::uint16_t* sizeRequired, std::uint32_t flags) override;
  HResult GattSetCharacteristicValue(Handle service, const BthLeGattCharacteristic* characteristic,
                                     const BthLeGattCharacteristicValue* value,
                                     std::uint64_t reliableWriteContext,
                                     std::uint32_t flags) override;
  HResult GattRegisterEvent(Handle service, std::int32_t eventType,
                            const BluetoothGattValueChangedEventRegistration* registration,
                            GattEventCallback callback, void* context, Handle* eventHandle,
                            std::uint32_t flags) override;
  HResult GattUnregisterEvent(Handle eventHandle, std::uint32_t flags) override;

  int StrCmpIW(const wchar_t* a, const wchar_t* b) override;
  void* LocalAlloc(std::uint32_t flags, std::size_t bytes) override;
  void LocalFree(void* memory) override;

 private:
  // One entry of a device list: a device node or a service node, each with one interface.
  struct Node {
    std::wstring instanceId;
    std::wstring parent;
    std::string path;
    Guid interfaceClass;
    bool disconnected = false;
    std::optional<std::string> name;
  };
  struct OpenFile {
    std::string device;
    std::string service;  // empty for a device file
  };
  struct Characteristic {
    std::string path;
    std::string device;
    std::vector<std::string> flags;
  };

  BluezBus* Bus();
  std::variant<std::string, BluezProblem> UsableAdapter();
  std::optional<std::string> WantedAdapter();
  // The reader nodes of the class, of that adapter's devices (of every adapter when none).
  std::vector<Node> NodesOf(const Guid& classGuid, const std::optional<std::string>& adapter) const;
  std::optional<Node> NodeOf(Handle set, std::uintptr_t entry);
  std::optional<OpenFile> FileOf(Handle handle);
  std::optional<std::string> ServicePath(const OpenFile& file, std::uint16_t serviceHandle) const;
  std::optional<Characteristic> FindCharacteristic(Handle file,
                                                   const BthLeGattCharacteristic* characteristic);
  std::optional<Characteristic> CharacteristicOf(Handle file,
                                                 const BthLeGattDescriptor& descriptor);
  void RefreshDevice(const std::string& device);
  bool WaitForServices(const std::string& device);
  bool ConnectDevice(const std::string& device);
  std::mutex& LinkLock(const std::string& device);
  void StartConnecting(Handle set);
  void ConnectAhead(const std::string& device);
  std::optional<std::uint32_t> FailedAhead(const std::string& device);
  void EndConnectingAhead(Handle set);
  void DisconnectIfUnused(const std::string& device);
  HResult Call(const std::string& device, const std::function<void(BluezBus&)>& body);
  // This process's notification session on a characteristic, as BlueZ has it now.
  enum class Session { kNone, kEnded, kHeld };
  Session SessionOf(const std::string& characteristic);
  void ForgetSession(const std::string& characteristic);
  HResult SetNotifying(const Characteristic& characteristic, bool on);
  Handle AddHandle();

  std::mutex lock_;  // the tables below; never held during a D-Bus call
  Handle nextHandle_ = kFirstHandle;
  std::map<Handle, std::vector<Node>> sets_;
  std::map<Handle, OpenFile> files_;
  std::map<std::string, std::uint64_t> notifying_;  // characteristic -> its session epoch
  std::map<std::string, std::unique_ptr<std::mutex>> deviceLocks_;
  // Held from a device's connect to its file's registration, and across its disconnect.
  std::map<std::string, std::unique_ptr<std::mutex>> linkLocks_;
  std::set<std::string> connectedHere_;  // the devices whose links this process made
  // A device list's threads connecting ahead, with the devices they connect.
  struct ConnectingAhead {
    std::vector<std::thread> threads;
    std::vector<std::string> devices;
  };
  std::map<Handle, ConnectingAhead> connectingAhead_;
  // Why a connect ahead failed, for the device's open to answer at once instead of trying again.
  std::map<std::string, std::uint32_t> failedAhead_;
  std::vector<Handle> servicesWaiters_;

  std::mutex busLock_;
  BluezObjects objects_;
  std::unique_ptr<BluezBus> bus_;
  BluezProblem busProblem_;  // why the last try to connect to the bus failed
  BluezNotifications notifications_;
};

}  // namespace cardble::bluez
