// The inside of SimWorld, shared by the world's own code and the simulated platform. Everything
// here is guarded by `lock`. Each event has its own condition variable and Sleep has `sleepers`;
// `changed` is notified whenever anything else a waiter may be waiting for changes (the work
// queue, a callback ending, a thread ending), and every one of them when the clock does. Records
// have a lock of their own, because the observer is called with it held and may call back into
// the world.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/sim/ClockWaits.h"
#include "platform/sim/SimClock.h"
#include "platform/sim/SimWorld.h"
#include "platform/sim/SystemThreadEnd.h"
#include "seam/Platform.h"

namespace cardble::sim {

struct CharacteristicState {
  CharacteristicSpec description;
  std::uint16_t serviceHandle = 0;
  std::uint16_t valueHandle = 0;
  std::uint16_t configurationHandle = 0;  // 0: no client configuration descriptor
  std::deque<Bytes> reads;
  bool notifyOn = false;
  bool indicateOn = false;
};

struct ServiceState {
  BthLeUuid uuid{};
  std::uint16_t attributeHandle = 0;
  std::wstring instanceId;  // of the service's own device node, whose parent is the device
  std::vector<CharacteristicState> characteristics;
};

struct DeviceState {
  std::optional<std::string> friendlyName;
  std::wstring instanceId;
  bool present = true;
  bool openable = true;
  std::vector<ServiceState> services;
};

// Where a device-list entry or an opened file points: a device, or one service of it.
struct Target {
  int device = -1;
  int service = -1;  // -1: the device itself
  std::uint64_t generation = 0;
};

struct DeviceSet {
  std::vector<Target> entries;  // one device node each, with one interface of the set's class
  Guid interfaceClass{};
};

struct FileHandle {
  Target target;
};

struct EventState {
  EventState(bool manual, bool initial) : manualReset(manual), signalled(initial) {}
  bool manualReset = false;
  bool signalled = false;
  // The event's own waiters: SetEvent wakes them and no other thread of the world.
  std::condition_variable waiters;
};

struct Registration {
  Target target;  // the service handle's target
  std::uint16_t attributeHandle = 0;
  BthLeUuid characteristic{};
  GattEventCallback callback = nullptr;
  void* context = nullptr;
  bool live = true;
};

struct ThreadEntry {
  std::thread thread;
  std::shared_ptr<bool> ended;  // set by the thread as its last act under the lock
};

using HandleEntry = std::variant<DeviceSet, FileHandle, std::shared_ptr<EventState>,
                                 std::shared_ptr<Registration>, std::shared_ptr<ThreadEntry>>;

struct ScriptedAnswers {
  std::optional<int> device;
  Operation operation{};
  std::optional<BthLeUuid> characteristic;
  std::deque<HResult> answers;
  HResult always = 0;
  bool repeat = false;  // each answer taken goes back to the end: the pattern never runs out
};

struct WriteBehaviour {
  int device = -1;
  BthLeUuid characteristic{};
  std::optional<Bytes> match;
  std::function<void()> action;
};

struct SimWorld::State {
  mutable std::mutex lock;
  std::condition_variable changed;
  std::condition_variable sleepers;   // Sleep's waits, woken only when the clock changes
  std::condition_variable hostWaits;  // WaitOnClock's, woken by HostChanged
  std::uint64_t hostChanges = 0;      // one per HostChanged

  SimClock clock;
  ClockWaits waits{clock};       // every wait of the world's threads goes through it
  std::uint64_t generation = 1;  // Reset() makes every older handle point nowhere
  std::vector<DeviceState> devices;
  std::vector<ScriptedAnswers> scripts;
  std::vector<WriteBehaviour> writeBehaviours;
  std::map<Operation, int> callCounts;
  std::map<Operation, int> failedCounts;  // calls answered with a scripted failure
  std::map<std::string, std::optional<std::string>> environment;
  std::map<std::string, Bytes> files;  // kept in memory (KeepFilesInMemory), by path

  // Interface path (lower case) → device and service (-1: the device node), for CreateFile: built
  // as devices are added (they are never changed once added), dropped with the generation.
  std::unordered_map<std::string, std::pair<int, int>> pathIndex;
  std::size_t pathIndexedDevices = 0;
  std::uint64_t pathIndexGeneration = 0;

  std::map<Handle, HandleEntry> handles;
  std::vector<std::shared_ptr<Registration>> retiredRegistrations;  // left live at a Reset
  Handle nextHandle = 0x1000;
  int liveThreads = 0;
  int liveAllocations = 0;

  // The notification thread's work: queued items first, then timed actions once due.
  std::deque<std::function<void()>> work;
  std::multimap<std::uint64_t, std::function<void()>> timed;
  std::vector<std::pair<std::uint32_t, std::function<void()>>> heldScripts;
  bool busy = false;
  bool ended = false;  // at exit: the notification thread stops, what is queued is dropped
  bool notificationWaitsOnTheClock = false;  // an item of the thread sleeps or waits in the library
  const Registration* delivering = nullptr;  // whose callback runs now
  std::thread::id notificationThread;
  std::thread worker;
  bool notificationCodeEnded = false;  // the thread's own code has returned, at exit
  SystemThreadEnd notificationThreadEnd;

  mutable std::recursive_mutex recordLock;
  std::vector<Record> records;
  std::function<void(const Record&)> observer;

  // --- used with lock held ---
  Handle AddHandle(HandleEntry entry);
  template <typename T>
  T* Find(Handle handle) {
    auto found = handles.find(handle);
    return found == handles.end() ? nullptr : std::get_if<T>(&found->second);
  }
  DeviceState* Device(const Target& target);
  ServiceState* Service(const Target& target);
  // The characteristic with that attribute handle in the target's service (any service of the
  // device when the target is the device itself).
  CharacteristicState* CharacteristicAt(const Target& target, std::uint16_t attributeHandle);
  CharacteristicState* CharacteristicOf(int device, const BthLeUuid& uuid);
  // Counts the call and gives the scripted answer for it: 0 means "behave normally".
  HResult TakeAnswer(Operation operation, std::optional<int> device,
                     const BthLeUuid* characteristic);
  int OpenHandleCount() const;
  // Every queued notification and posted action handed over, and every timed one that is due.
  bool NotificationsIdle() const {
    const bool due = !timed.empty() && timed.begin()->first <= clock.Now();
    return work.empty() && !busy && !due;
  }
  int LiveRegistrationCount() const;

  // One wait on `on` (`changed` unless given), until woken or until the simulated clock may
  // have reached deadline (nullopt: until woken). Callers re-check what they wait for.
  void WaitOnce(std::unique_lock<std::mutex>& held, std::optional<std::uint64_t> deadline,
                std::condition_variable* on = nullptr);
  // Wakes the waits on `on` (`changed` unless given); every notification goes through here, so
  // that a virtual clock knows which threads can run.
  void Wake(std::condition_variable* on = nullptr) { waits.Wake(on != nullptr ? *on : changed); }

  // Waits on `on` (as WaitOnce) until ready() holds or the simulated clock reaches
  // deadline (nullopt: no deadline); whether ready() held.
  template <typename Ready>
  bool WaitUntil(std::unique_lock<std::mutex>& held, std::optional<std::uint64_t> deadline,
                 Ready ready, std::condition_variable* on = nullptr) {
    while (!ready()) {
      if (deadline && clock.Now() >= *deadline) return false;
      WaitOnce(held, deadline, on);
    }
    return true;
  }

  // After a change of the clock's time or scale: every timed wait recomputes its deadline, whatever
  // it waits on.
  void WakeTimedWaiters();
  // Every wait of the world looks again at what it waits for and at the clock's rules.
  void NotifyEveryWait();

  // --- used without lock ---
  void AddRecord(Record record);
};

}  // namespace cardble::sim
