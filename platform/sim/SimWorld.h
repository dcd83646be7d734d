// The simulated reader world: virtual Bluetooth LE devices that behave as the library expects
// Windows to behave. Tests build worlds in code through this interface; the cardble tool builds
// them from scenario files (WorldLoader). The simulated platform (ThePlatform() of this folder)
// serves the library from the one world returned by SimWorld::Instance().
//
// Threads: value changes are delivered on the world's own notification thread, one at a time and
// in the order they were queued, only to registered events and only while the characteristic's
// client configuration has notifications or indications on. Every other call may come from any
// thread; the world has its own lock, which it never holds while calling into the library.
//
// Time: the world's clock runs at `scale` times real time (1 by default) and can also be moved
// forward at once with Advance(); every sleep, wait and tick count of the library goes through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "seam/BluetoothLeTypes.h"
#include "seam/DeviceApi.h"

namespace cardble::sim {

using Bytes = std::vector<std::uint8_t>;

// A 16-bit UUID as the platform reports it in short form.
BthLeUuid ShortUuid(std::uint16_t value);
// A 128-bit UUID from "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"; nullopt when malformed.
std::optional<BthLeUuid> ParseUuid(const std::string& text);
BthLeUuid LongUuid(const Guid& guid);
// Lowercase 128-bit text; a short UUID is widened over the Bluetooth base UUID.
std::string UuidText(const BthLeUuid& uuid);
std::string UuidText(const Guid& guid);

struct CharacteristicSpec {
  BthLeUuid uuid{};
  bool readable = false;
  bool writable = false;
  bool notifiable = false;
  bool indicatable = false;
  bool hasClientConfiguration = true;  // the descriptor the library switches notifications with
  std::uint16_t attributeHandle = 0;   // 0: the world assigns one, unique within the device
};

struct ServiceSpec {
  BthLeUuid uuid{};
  std::vector<CharacteristicSpec> characteristics;
  std::uint16_t attributeHandle = 0;  // 0: assigned
};

struct DeviceSpec {
  std::optional<std::string> friendlyName;  // nullopt: the device has none
  std::wstring instanceId;                  // empty: generated ("BTHLE\\DEV_SIM<n>")
  bool present = true;                      // false: the presence poll finds it disconnected
  bool openable = true;                     // false: CreateFile on it (and its services) fails
  std::vector<ServiceSpec> services;
};

// Operations whose answers a test can script.
enum class Operation {
  kDeviceQuery,      // GetClassDevs
  kDetail,           // GetDeviceInterfaceDetail (with a buffer)
  kFriendlyName,     // GetDeviceRegistryProperty
  kOpen,             // CreateFile of the device or of one of its services
  kServices,         // GattGetServices
  kCharacteristics,  // GattGetCharacteristics
  kDescriptors,      // GattGetDescriptors
  kDescriptorValue,  // GattGetDescriptorValue
  kDescriptorWrite,  // GattSetDescriptorValue
  kRegister,         // GattRegisterEvent
  kUnregister,       // GattUnregisterEvent
  kRead,             // GattGetCharacteristicValue
  kWrite,            // GattSetCharacteristicValue
  kPresence,         // the DevNodeStatus read of the presence poll
  kAllocate,         // LocalAlloc
  kAppendFile,       // AppendToFile
};

// A device's attributes as its GATT server presents them over the air, for captures.
struct AttributeCharacteristic {
  BthLeUuid uuid{};
  std::uint8_t properties = 0;  // the declaration's bits: read 0x02, write 0x08, notify 0x10, ...
  std::uint16_t declarationHandle = 0;
  std::uint16_t valueHandle = 0;
  std::uint16_t configurationHandle = 0;  // 0: no client configuration descriptor
};
struct AttributeService {
  BthLeUuid uuid{};
  std::uint16_t handle = 0;
  std::uint16_t endHandle = 0;  // the service's last attribute
  std::vector<AttributeCharacteristic> characteristics;
};

// One device-side event, recorded in the order it happened.
struct Record {
  enum class Kind { kWrite, kRead, kDescriptorWrite, kNotify, kRegister, kUnregister };
  Kind kind{};
  int device = -1;
  BthLeUuid characteristic{};
  std::uint16_t attributeHandle = 0;
  Bytes bytes;              // written, read (as answered) or notified
  std::uint32_t flags = 0;  // the GATT flags of the call
  bool notify = false;      // descriptor writes
  bool indicate = false;
  HResult answer = 0;  // what the platform answered
};

class SimWorld {
 public:
  static SimWorld& Instance();

  // An empty world: no devices, no records, no scripts, clock at timeScale (1: real time, 0:
  // stopped) from 0. Registrations made before are never called again and no longer count as
  // live. Waits for the notification thread to be idle first.
  void Reset(double timeScale = 1);

  // --- Devices ---
  int AddDevice(const DeviceSpec& description);  // returns the device index, from 0
  int DeviceCount() const;
  std::vector<AttributeService> AttributeTable(int device) const;
  void SetPresent(int device, bool present);
  void SetOpenable(int device, bool openable);
  // Values answered to reads of the characteristic, oldest first; an empty value afterwards.
  void QueueRead(int device, const BthLeUuid& characteristic, Bytes value);
  // Forgets the values still queued for reads of the characteristic, as a reader does whose value
  // the next one replaces: one that a failed read left there is no longer answered.
  void DropReads(int device, const BthLeUuid& characteristic);

  // Answers for the next calls of an operation, from the next call on, then normal answers. For
  // operations on one characteristic, characteristic names it; nullopt matches every call. For
  // kOpen, kAllocate, kDeviceQuery and bool-answered operations, a non-zero answer means failure.
  void ScriptAnswers(std::optional<int> device, Operation operation,
                     std::optional<BthLeUuid> characteristic, std::vector<HResult> answers);
  // The answers in turn, over and over, until cleared: a pattern that never runs out however
  // many calls a stream of messages makes. Nothing is scripted for an empty list.
  void RepeatAnswers(std::optional<int> device, Operation operation,
                     std::optional<BthLeUuid> characteristic, std::vector<HResult> answers);
  // Every call of the operation fails with answer until cleared (answer 0 clears).
  void FailAlways(std::optional<int> device, Operation operation,
                  std::optional<BthLeUuid> characteristic, HResult answer);

  // Drops every scripted answer and failure of the operation, answered or not yet.
  void ClearAnswers(Operation operation);

  // Queues a value change; delivered on the notification thread to every live registration of
  // the characteristic whose client configuration is on. Returns at once.
  void Notify(int device, const BthLeUuid& characteristic, Bytes value);
  // The callback and context of the characteristic's first live registration, as the notification
  // thread calls them (a benchmark hands value changes to them on its own thread); nullopt when
  // there is none.
  struct Listener {
    GattEventCallback callback = nullptr;
    void* context = nullptr;
  };
  std::optional<Listener> ListenerOf(int device, const BthLeUuid& characteristic) const;
  // Runs action on the notification thread after the notifications queued before it.
  void Post(std::function<void()> action);
  // Blocks until every queued notification and posted action has been handled (and every timed
  // action that is due). Called on the notification thread itself it returns at once, since that
  // thread cannot wait for itself.
  void WaitForIdle();
  // Whether WaitForIdle would return at once: nothing queued, nothing due, nothing handed over now.
  bool NotificationsIdle() const;
  // Whether every queued notification and action has been handed over, or the one handed over
  // now waits on the clock (a library pause within a callback): then stepping a stopped clock
  // cannot run a time-out out before the notifications queued for it have arrived.
  bool NotificationsSettled() const;
  // Runs action on the notification thread once the clock has moved delayMs on from now.
  void After(std::uint32_t delayMs, std::function<void()> action);
  // A timed script entry: held until StartTimedScripts(), then run atMs after that moment.
  void AddTimedScript(std::uint32_t atMs, std::function<void()> action);
  void StartTimedScripts();

  // Device behaviour: called (on the thread of the write) after each successful write of the
  // characteristic; match nullopt matches every value. The action may call Notify/QueueRead.
  void OnWrite(int device, const BthLeUuid& characteristic, std::optional<Bytes> match,
               std::function<void()> action);

  // --- Record of device-side operations ---
  std::vector<Record> Records() const;
  std::vector<Record> Records(Record::Kind kind) const;
  void ClearRecords();
  // Called for every record as it is made (from the thread that made it), e.g. to print it.
  void SetObserver(std::function<void(const Record&)> observer);

  // Ends the notification thread (at exit, where Instance() calls it): notifications and actions
  // queued after it are never delivered, and WaitForIdle() returns at once.
  void EndNotificationThread();

  // --- Clock ---
  // Simulated ms per real ms; 0 stops the clock, so that only Advance() moves it. The simulated
  // time stays continuous across the change. A negative or non-finite scale is ignored.
  void SetTimeScale(double scale);
  double TimeScale() const;
  void Advance(std::uint32_t milliseconds);
  std::uint32_t Now() const;  // simulated ms since Reset, as GetTickCount answers it

  // Virtual time, for a host that runs every thread of the run through the world (the tool's run
  // and demo): the clock stands still while the calling thread or any thread the world runs can
  // go on, and jumps to the next deadline (a wait's time-out, a pause of the library, a timed
  // script entry) once they all wait on it, so that a run hears the same events at the same times
  // on any machine, however slow. The time scale is then not used. The calling thread is counted
  // as the host: it must wait through WaitOnClock (or a call into the library), never otherwise
  // block. Made after a Reset: the clock starts again from 0. Until the next Reset, which goes
  // back to the wall clock × the time scale.
  void UseVirtualTime();
  bool VirtualTime() const;
  // The host's wait on the world's clock: until ready() answers true (asked without the world's
  // lock, at the start and after each HostChanged()), until `milliseconds` of simulated time have
  // passed (nullopt: no limit), or until abandon() does (asked every few real milliseconds; it
  // must not lock, e.g. a flag that a signal sets). Whether ready() answered true.
  bool WaitOnClock(std::optional<std::uint32_t> milliseconds, const std::function<bool()>& ready,
                   const std::function<bool()>& abandon = {});
  // What a WaitOnClock's ready() reads has changed (called from any thread, without a lock that
  // ready() takes).
  void HostChanged();

  // --- Resource accounting, for leak checks ---
  int OpenHandles() const;        // device, service, device-list and event handles not closed
  int LiveRegistrations() const;  // event registrations of this world not unregistered
  int LiveThreads() const;        // threads started through the platform that have not ended
  int CallCount(Operation operation) const;
  int FailedCount(Operation operation) const;  // the calls a script or FailAlways failed
  int LiveAllocations() const;                 // LocalAlloc blocks not given back with LocalFree

  // --- Files (AppendToFile) ---
  // Appended files go to the process's current directory, as on Windows, unless the world is told
  // to keep them in memory: then no folder is touched and FileContents shows what was appended.
  // How files are kept is how the world is hosted, not what it holds: the choice is the
  // process's, may be made before the world is first used, and Reset keeps it (emptying the files
  // in memory).
  static void KeepFilesInMemory(bool keep);
  // The bytes appended in memory to the file of that path (exactly as the library named it).
  Bytes FileContents(const std::string& path) const;

  // --- Environment (GetEnvironmentVariable answers from here, then from the process) ---
  // value nullopt: the variable is absent for the library, even if the process has it.
  void SetEnvironment(const std::string& name, std::optional<std::string> value);

 private:
  SimWorld();
  ~SimWorld();
  static bool FilesInMemory();
  void RunNotificationThread();
  void DeliverNotification(int device, const BthLeUuid& characteristic, const Bytes& value);
  struct State;
  std::unique_ptr<State> state_;
  friend class SimPlatform;
  friend class SimKernel;
};

}  // namespace cardble::sim
