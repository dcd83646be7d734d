/*
 * Carries out the platform seam on Windows: device enumeration, files, Bluetooth GATT, memory,
 * threads and events. Most methods convert the seam's integer handles to Windows pointers, make
 * one system call and turn its answer back. GATT calls go through the table resolved at run time
 * and answer kProcedureNotFound where an entry is null. Event registrations also pass through
 * GattEventRelay; relayKeys_ ties each Windows event handle to its relay key, so that
 * unregistering can find and retire it.
 */
#include "platform/win32/Win32Platform.h"

#include <process.h>

#include <memory>

#include "platform/win32/BluetoothGattApi.h"
#include "platform/win32/GattEventRelay.h"

namespace cardble::win32 {
namespace {

// The cast keeps the bits, so INVALID_HANDLE_VALUE passes unchanged in both directions.
WinHandle ToWin(Handle handle) { return reinterpret_cast<WinHandle>(handle); }
Handle FromWin(WinHandle handle) { return reinterpret_cast<Handle>(handle); }
// For the functions that answer NULL, not INVALID_HANDLE_VALUE, on failure.
Handle FromWinOrInvalid(WinHandle handle) {
  return handle == nullptr ? kInvalidHandle : FromWin(handle);
}

const BluetoothGattApi& Gatt() { return BluetoothGattApi::Get(); }

// Entry point of each thread from StartThread. Being noexcept, it ends the process if the body
// throws, rather than letting the exception unwind into the C runtime.
unsigned CARDBLE_WINAPI RunThread(void* argument) noexcept {
  // Takes over the heap copy made by StartThread, so whatever the body captured is destroyed on
  // this thread.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return 0;
}

}  // namespace

// --- Device installation ---

Handle Win32Devices::GetClassDevs(const Guid& classGuid, const wchar_t* instanceId,
                                  std::uint32_t flags) {
  // This function reports failure as INVALID_HANDLE_VALUE, so plain FromWin is right here. The set
  // must be released with DestroyDeviceInfoList, not CloseFile.
  return FromWin(::SetupDiGetClassDevsW(&classGuid, instanceId, nullptr, flags));
}

// The records' size fields are set here, to the size of this build: Windows refuses a record whose
// size field names the other architecture's layout.
bool Win32Devices::EnumDeviceInfo(Handle set, std::uint32_t index, DeviceInfoData* info) {
  info->cbSize = sizeof(DeviceInfoData);
  // False also marks the normal end of the list: callers count index up from 0 until then, and
  // GetLastError tells the end from a failure.
  return ::SetupDiEnumDeviceInfo(ToWin(set), index, info) != 0;
}

bool Win32Devices::EnumDeviceInterfaces(Handle set, const DeviceInfoData* device,
                                        const Guid& classGuid, std::uint32_t index,
                                        DeviceInterfaceData* iface) {
  iface->cbSize = sizeof(DeviceInterfaceData);
  return ::SetupDiEnumDeviceInterfaces(ToWin(set), device, &classGuid, index, iface) != 0;
}

bool Win32Devices::GetDeviceInterfaceDetail(Handle set, const DeviceInterfaceData* iface,
                                            void* detail, std::uint32_t detailSize,
                                            std::uint32_t* requiredSize, DeviceInfoData* info) {
  // Only the optional info record gets its size here. The detail buffer goes to Windows as it is,
  // so the caller must have set that record's own size field.
  if (info != nullptr) info->cbSize = sizeof(DeviceInfoData);
  return ::SetupDiGetDeviceInterfaceDetailA(ToWin(set), iface, detail, detailSize, requiredSize,
                                            info) != 0;
}

bool Win32Devices::GetDeviceProperty(Handle set, const DeviceInfoData* info,
                                     const DevicePropertyKey& key, void* buffer,
                                     std::uint32_t bufferSize) {
  Dword type = 0;  // required by Windows; the callers know each property's type
  // No required size is requested, so a buffer that is too small just yields false.
  return ::SetupDiGetDevicePropertyW(ToWin(set), info, &key, &type, buffer, bufferSize, nullptr,
                                     0) != 0;
}

bool Win32Devices::GetDeviceRegistryProperty(Handle set, const DeviceInfoData* info,
                                             std::uint32_t property, void* buffer,
                                             std::uint32_t bufferSize) {
  // The A variant delivers string properties in the ANSI code page, while GetDeviceProperty above
  // delivers wide strings.
  return ::SetupDiGetDeviceRegistryPropertyA(ToWin(set), info, property, nullptr, buffer,
                                             bufferSize, nullptr) != 0;
}

bool Win32Devices::DestroyDeviceInfoList(Handle set) {
  return ::SetupDiDestroyDeviceInfoList(ToWin(set)) != 0;
}

// Call this on the same thread, directly after the method that failed: a later system call may
// overwrite the value. The GATT methods return their error themselves.
std::uint32_t Win32Devices::GetLastError() { return ::GetLastError(); }

// --- Files ---

Handle Win32Devices::CreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                                std::uint32_t disposition) {
  // Flags of 0 leave out overlapped mode, so operations on the handle are synchronous.
  return FromWin(::CreateFileA(path, access, share, nullptr, disposition, 0, nullptr));
}

bool Win32Devices::CloseFile(Handle handle) { return ::CloseHandle(ToWin(handle)) != 0; }

// --- Bluetooth LE GATT ---

HResult Win32Devices::GattGetServices(Handle device, std::uint16_t capacity,
                                      BthLeGattService* services, std::uint16_t* count,
                                      std::uint32_t flags) {
  auto function = Gatt().getServices;
  // The out parameters are untouched on this path, here and in the methods below, so callers must
  // check the answer before reading a count or size.
  if (function == nullptr) return kProcedureNotFound;
  return function(ToWin(device), capacity, services, count, flags);
}

HResult Win32Devices::GattGetCharacteristics(Handle device, const BthLeGattService* service,
                                             std::uint16_t capacity,
                                             BthLeGattCharacteristic* characteristics,
                                             std::uint16_t* count, std::uint32_t flags) {
  auto function = Gatt().getCharacteristics;
  if (function == nullptr) return kProcedureNotFound;
  return function(ToWin(device), service, capacity, characteristics, count, flags);
}

HResult Win32Devices::GattGetDescriptors(Handle service,
                                         const BthLeGattCharacteristic* characteristic,
                                         std::uint16_t capacity, BthLeGattDescriptor* descriptors,
                                         std::uint16_t* count, std::uint32_t flags) {
  auto function = Gatt().getDescriptors;
  if (function == nullptr) return kProcedureNotFound;
  return function(ToWin(service), characteristic, capacity, descriptors, count, flags);
}

HResult Win32Devices::GattGetDescriptorValue(Handle service, const BthLeGattDescriptor* descriptor,
                                             std::uint32_t size, BthLeGattDescriptorValue* value,
                                             std::uint16_t* sizeRequired, std::uint32_t flags) {
  auto function = Gatt().getDescriptorValue;
  if (function == nullptr) return kProcedureNotFound;
  return function(ToWin(service), descriptor, size, value, sizeRequired, flags);
}

HResult Win32Devices::GattSetDescriptorValue(Handle service, const BthLeGattDescriptor* descriptor,
                                             const BthLeGattDescriptorValue* value,
                                             std::uint32_t flags) {
  auto function = Gatt().setDescriptorValue;
  if (function == nullptr) return kProcedureNotFound;
  return function(ToWin(service), descriptor, value, flags);
}

// A missing characteristic is answered here: Windows documents no answer for it.
HResult Win32Devices::GattGetCharacteristicValue(Handle service,
                                                 const BthLeGattCharacteristic* characteristic,
                                                 std::uint32_t size,
                                                 BthLeGattCharacteristicValue* value,
                                                 std::uint16_t* sizeRequired, std::uint32_t flags) {
  auto function = Gatt().getCharacteristicValue;
  // This test comes first, so a null characteristic still answers kProcedureNotFound where the
  // function is absent.
  if (function == nullptr) return kProcedureNotFound;
  if (characteristic == nullptr) return kInvalidParameter;
  return function(ToWin(service), characteristic, size, value, sizeRequired, flags);
}

HResult Win32Devices::GattSetCharacteristicValue(Handle service,
                                                 const BthLeGattCharacteristic* characteristic,
                                                 const BthLeGattCharacteristicValue* value,
                                                 std::uint64_t reliableWriteContext,
                                                 std::uint32_t flags) {
  auto function = Gatt().setCharacteristicValue;
  if (function == nullptr) return kProcedureNotFound;
  if (characteristic == nullptr) return kInvalidParameter;
  return function(ToWin(service), characteristic, value, reliableWriteContext, flags);
}

HResult Win32Devices::GattRegisterEvent(
    Handle service, std::int32_t eventType,
    const BluetoothGattValueChangedEventRegistration* registration, GattEventCallback callback,
    void* context, Handle* eventHandle, std::uint32_t flags) {
  auto function = Gatt().registerEvent;
  if (function == nullptr) return kProcedureNotFound;
  GattEventRelay& relay = GattEventRelay::Instance();
  // The key must exist before Windows is called: an event may arrive before the registration
  // returns, and Deliver drops events whose key it can't find.
  void* key = relay.Add(callback, context);
  WinHandle registered = nullptr;
  HResult answer = function(ToWin(service), eventType, registration, &GattEventRelay::Deliver, key,
                            &registered, flags);
  // Any nonzero answer counts as failure. Removing the key ensures that context is no longer used
  // by another thread once the caller sees the failure; eventHandle is left unwritten.
  if (answer != 0) {
    relay.Remove(key);
    return answer;
  }
  {
    // Stored before the caller receives the handle, so a later GattUnregisterEvent finds the key.
    std::lock_guard<std::mutex> guard(relayKeysLock_);
    relayKeys_[FromWin(registered)] = key;
  }
  *eventHandle = FromWin(registered);
  return answer;
}

HResult Win32Devices::GattUnregisterEvent(Handle eventHandle, std::uint32_t flags) {
  auto function = Gatt().unregisterEvent;
  if (function == nullptr) return kProcedureNotFound;
  // relayKeysLock_ is not held here, nor during the relay's Remove below. Remove waits for running
  // handlers, and a handler that registers or unregisters an event needs this lock, so holding it
  // could deadlock.
  HResult answer = function(ToWin(eventHandle), flags);
  void* key = nullptr;
  {
    std::lock_guard<std::mutex> guard(relayKeysLock_);
    auto found = relayKeys_.find(eventHandle);
    if (found == relayKeys_.end()) return answer;
    key = found->second;
    // Erased under the same lock as the lookup, so of two calls with one handle only one gets the
    // key. The key was copied first because erasing invalidates the iterator.
    relayKeys_.erase(found);
  }
  // Also when Windows refused: the seam promises no callback after this returns.
  GattEventRelay::Instance().Remove(key);
  return answer;
}

// --- Shell, memory ---

int Win32Devices::StrCmpIW(const wchar_t* a, const wchar_t* b) { return ::StrCmpIW(a, b); }

// Null on failure; release the memory with LocalFree, not with delete or free.
void* Win32Devices::LocalAlloc(std::uint32_t flags, std::size_t bytes) {
  return ::LocalAlloc(flags, bytes);
}

void Win32Devices::LocalFree(void* memory) { ::LocalFree(memory); }

// --- Kernel services ---

// Through the C runtime's thread start, so that the runtime's per-thread state is set up and
// released with the thread.
Handle Win32Kernel::StartThread(std::function<void()> body) {
  // The body moves to the heap because the parameter may be gone before the new thread first runs.
  auto* argument = new std::function<void()>(std::move(body));
  std::uintptr_t thread = ::_beginthreadex(nullptr, 0, &RunThread, argument, 0, nullptr);
  if (thread == 0) {
    // No thread exists to take ownership, so the copy is freed here. After a successful start it
    // belongs to RunThread and must not be touched.
    delete argument;
    return kInvalidHandle;
  }
  // The handle stays open after the thread ends, so the caller owes exactly one JoinThread or
  // DetachThread.
  return static_cast<Handle>(thread);
}

// Waits without limit and then closes the handle, which must not be used again. A thread joining
// itself would never return; IsCurrentThread detects that case.
void Win32Kernel::JoinThread(Handle thread) {
  ::WaitForSingleObjectEx(ToWin(thread), kInfinite, 0);
  ::CloseHandle(ToWin(thread));
}

// Closes only the handle; the thread runs on.
void Win32Kernel::DetachThread(Handle thread) { ::CloseHandle(ToWin(thread)); }

// Compares ids because handle values don't identify a thread: several different handles can refer
// to the same one.
bool Win32Kernel::IsCurrentThread(Handle thread) {
  return ::GetThreadId(ToWin(thread)) == ::GetCurrentThreadId();
}

// With manualReset false, a successful wait resets the event, so one SetEvent releases one waiter.
// The event has no name.
Handle Win32Kernel::CreateEvent(bool manualReset, bool initialState) {
  return FromWinOrInvalid(::CreateEventA(nullptr, manualReset, initialState, nullptr));
}

bool Win32Kernel::SetEvent(Handle event) { return ::SetEvent(ToWin(event)) != 0; }

bool Win32Kernel::CloseEvent(Handle event) { return ::CloseHandle(ToWin(event)) != 0; }

// Returns the Windows wait code unchanged. An alertable wait can end early, when a queued
// asynchronous procedure call runs on this thread.
std::uint32_t Win32Kernel::WaitForSingleObjectEx(Handle event, std::uint32_t milliseconds,
                                                 bool alertable) {
  return ::WaitForSingleObjectEx(ToWin(event), milliseconds, alertable);
}

void Win32Kernel::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

// Wraps to 0 after 2^32 ms, about 49.7 days. Measure spans by unsigned subtraction: from
// 0xFFFFFFF0 to 0x10 gives 32 ms.
std::uint32_t Win32Kernel::GetTickCount() { return ::GetTickCount(); }

// For the value "abc", a size of 10 returns 3, without the terminator, while a size of 2 returns
// 4, the room needed with it. An unset variable returns 0.
std::uint32_t Win32Kernel::GetEnvironmentVariable(const char* name, char* buffer,
                                                  std::uint32_t size) {
  return ::GetEnvironmentVariableA(name, buffer, size);
}

}  // namespace cardble::win32

namespace cardble {

// Built on the first call, so static initialisers in other source files may use it whatever their
// order.
Platform& ThePlatform() {
  static win32::Win32Platform platform;
  return platform;
}

}  // namespace cardble
