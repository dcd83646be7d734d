#include "platform/sim/SimWorld.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>

#include "platform/sim/ExitOrder.h"
#include "platform/sim/SimUuid.h"
#include "platform/sim/SimWorldState.h"
#include "platform/sim/WorldFromEnvironment.h"
#include "seam/ValueRecord.h"

namespace cardble::sim {
namespace {

constexpr std::uint16_t kFirstAttributeHandle = 1;
// How long the exit waits for the system to end the notification thread once its code has
// returned: a thread's end takes well under a millisecond; this is for a loaded machine.
constexpr std::uint32_t kThreadEndWaitMs = 10000;

std::wstring GeneratedInstanceId(int device) {
  const std::string text = "BTHLE\\DEV_SIM" + std::to_string(device);
  return std::wstring(text.begin(), text.end());
}

// The service's own device node, named the way the system names GATT service nodes.
std::wstring ServiceInstanceId(const DeviceState& device, const ServiceState& service, int index) {
  // Appended piece by piece: g++ 12 mistakes "text" + std::string for an overlapping copy.
  const std::string uuid = UuidText(service.uuid);
  // For the second service (index 1) of BTHLE\DEV_SIM0 with UUID 0x180f the result is
  // BTHLEDEVICE\{0000180f-0000-1000-8000-00805f9b34fb}_BTHLE_DEV_SIM0&1. The index keeps two
  // services with the same UUID apart.
  const std::string tail = std::to_string(index);
  std::wstring id = L"BTHLEDEVICE\\{";
  id.append(uuid.begin(), uuid.end());
  id += L"}_";
  std::wstring deviceTail = device.instanceId;
  for (wchar_t& c : deviceTail)
    if (c == L'\\') c = L'_';
  id += deviceTail;
  id += L'&';
  id.append(tail.begin(), tail.end());
  return id;
}

// Service, then per characteristic its declaration, its value and its client configuration.
// An explicit attribute handle moves the numbering on past it.
void AssignAttributeHandles(DeviceState& device) {
  // A service without a requested handle gets 1, its first characteristic 2, the value 3 and the
  // client configuration 4. If the next characteristic requests 32, its value gets 33 and the
  // numbering goes on at 34.
  std::uint16_t next = kFirstAttributeHandle;
  auto take = [&next](std::uint16_t requested) {
    const std::uint16_t handle = requested != 0 ? requested : next;
    // The maximum keeps a requested handle below the current position from moving the numbering
    // back over handles already given out.
    next = static_cast<std::uint16_t>(std::max<int>(next, handle + 1));
    return handle;
  };
  for (ServiceState& service : device.services) {
    service.attributeHandle = take(service.attributeHandle);
    for (CharacteristicState& characteristic : service.characteristics) {
      characteristic.serviceHandle = service.attributeHandle;
      characteristic.description.attributeHandle = take(characteristic.description.attributeHandle);
      characteristic.valueHandle = take(0);
      characteristic.configurationHandle =
          characteristic.description.hasClientConfiguration ? take(0) : 0;
    }
  }
}

DeviceState MakeDevice(const DeviceSpec& description, int index) {
  DeviceState device;
  device.friendlyName = description.friendlyName;
  device.instanceId =
      description.instanceId.empty() ? GeneratedInstanceId(index) : description.instanceId;
  device.present = description.present;
  device.openable = description.openable;
  for (const ServiceSpec& serviceSpec : description.services) {
    ServiceState service;
    service.uuid = serviceSpec.uuid;
    service.attributeHandle = serviceSpec.attributeHandle;
    // The handles start at 0 here; AssignAttributeHandles fills them in once all services are in
    // place, since each number depends on what comes before it.
    for (const CharacteristicSpec& characteristic : serviceSpec.characteristics)
      service.characteristics.push_back(
          CharacteristicState{characteristic, 0, 0, 0, {}, false, false});
    device.services.push_back(std::move(service));
  }
  AssignAttributeHandles(device);
  for (std::size_t i = 0; i < device.services.size(); ++i)
    device.services[i].instanceId =
        ServiceInstanceId(device, device.services[i], static_cast<int>(i));
  return device;
}

}  // namespace

SimWorld& SimWorld::Instance() {
  // Never destroyed: library threads and static destructors may still reach the world at exit.
  // Its notification thread does end there, joined, so that the process leaves nothing behind.
  static SimWorld* const world = [] {
    // The loader gets the new world by reference: Instance() must not be entered again on this
    // thread while its static is still being initialised.
    auto* created = new SimWorld;
    LoadWorldFromEnvironment(*created);
    std::atexit([] { Instance().EndNotificationThread(); });
    return created;
  }();
  return *world;
}

void SimWorld::EndNotificationThread() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> held(s.lock);
    if (s.ended) return;
    s.ended = true;
    // The host that ends the process has the turn on virtual time: the thread could not go on.
    s.waits.UseWallClock();
    s.NotifyEveryWait();
    s.Wake();
  }
  // exit() called from a notification itself: the thread ends once that notification returns.
  // In a DLL at the process's end the system has ended the thread already, and a join there
  // never returns. (Unloaded by FreeLibrary while the process runs on, the DLL cannot join
  // either: the thread's end waits for the loader lock that the unloading holds. The simulated
  // DLL is meant to stay loaded.)
  if (std::this_thread::get_id() == s.notificationThread || !ExitHandlersRunWithThreadsAlive()) {
    s.worker.detach();
    return;
  }
  // In a program, the exit goes on only once the thread's own code has returned: nothing of the
  // world runs while the process ends. The thread is then joined once the system has ended it:
  // one left to end on its own would be ending while the process ends, which Wine's process exit
  // does not always survive on a loaded machine (the process then dies after its last output).
  // That end is waited for kThreadEndWaitMs at most, where the code's end is waited for without
  // bound: the system's part of a thread's end can be kept waiting at exit (seen once under
  // Wine, a join that never returned), and the thread is then left to the process's end.
  {
    std::unique_lock<std::mutex> held(s.lock);
    s.changed.wait(held, [&s] { return s.notificationCodeEnded; });
  }
  if (s.notificationThreadEnd.EndsWithin(kThreadEndWaitMs))
    s.worker.join();
  else
    s.worker.detach();
}

SimWorld::SimWorld() : state_(std::make_unique<State>()) {
  State& s = *state_;
  // Held until the thread's id is stored. The new thread takes the same lock first, so no action
  // can run before notificationThread is valid, which WaitForIdle relies on.
  std::unique_lock<std::mutex> held(s.lock);
  s.worker = std::thread([this] { RunNotificationThread(); });
  s.notificationThread = s.worker.get_id();
}

// Defaulted here, where State is a complete type that the unique_ptr can delete.
SimWorld::~SimWorld() = default;

void SimWorld::RunNotificationThread() {
  State& s = *state_;
  std::unique_lock<std::mutex> held(s.lock);
  s.notificationThreadEnd.WatchCurrentThread();
  s.waits.BeginWorldThread(held, s.waits.NewStartTicket());
  while (!s.ended) {
    std::function<void()> item;
    if (!s.work.empty()) {
      item = std::move(s.work.front());
      s.work.pop_front();
    } else if (!s.timed.empty() && s.timed.begin()->first <= s.clock.Now()) {
      item = std::move(s.timed.begin()->second);
      s.timed.erase(s.timed.begin());
    } else {
      // Re-checked from the top: a new item or an earlier timed action may arrive meanwhile.
      s.WaitOnce(held, s.timed.empty() ? std::nullopt : std::optional(s.timed.begin()->first));
      continue;
    }
    s.busy = true;
    held.unlock();
    item();
    held.lock();
    s.busy = false;
    s.Wake();
  }
  s.waits.EndWorldThread();
  s.notificationCodeEnded = true;
  s.changed.notify_all();
}

void SimWorld::Reset(double timeScale) {
  WaitForIdle();
  State& s = *state_;
  {
    std::lock_guard<std::mutex> held(s.lock);
    ++s.generation;
    // A registration the library never ended (a refused unregistration leaves it, as a platform
    // may) ends with the world it was made in, so that it cannot reach into the next one. It is
    // still held, as the platform would hold it, and with it what its context points to.
    std::erase_if(s.handles, [&s](const auto& handle) {
      const auto* registration = std::get_if<std::shared_ptr<Registration>>(&handle.second);
      if (registration == nullptr) return false;
      (*registration)->live = false;
      s.retiredRegistrations.push_back(*registration);
      return true;
    });
    s.devices.clear();
    s.scripts.clear();
    s.writeBehaviours.clear();
    s.callCounts.clear();
    s.failedCounts.clear();
    s.environment.clear();
    s.files.clear();
    s.timed.clear();
    s.heldScripts.clear();
    s.waits.UseWallClock();
    s.clock.Reset();
    s.clock.SetScale(timeScale);
    s.NotifyEveryWait();
    s.Wake();
  }
  std::lock_guard<std::recursive_mutex> held(s.recordLock);
  s.records.clear();
  s.observer = nullptr;
}

int SimWorld::AddDevice(const DeviceSpec& description) {
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  // The index is the device's position in the list and the number in a generated instance id.
  // Devices are only appended until Reset clears them, so it stays valid until then.
  const int index = static_cast<int>(s.devices.size());
  s.devices.push_back(MakeDevice(description, index));
  return index;
}

int SimWorld::DeviceCount() const {
  std::lock_guard<std::mutex> held(state_->lock);
  return static_cast<int>(state_->devices.size());
}

namespace {

// A readable and notifiable characteristic gives 0x02 | 0x10 = 0x12.
std::uint8_t PropertyBits(const CharacteristicSpec& c) {
  return static_cast<std::uint8_t>((c.readable ? 0x02 : 0) | (c.writable ? 0x08 : 0) |
                                   (c.notifiable ? 0x10 : 0) | (c.indicatable ? 0x20 : 0));
}

AttributeService ServiceAttributes(const ServiceState& service) {
  // The end handle starts as the service's own, so a service without characteristics covers just
  // itself.
  AttributeService attributes{service.uuid, service.attributeHandle, service.attributeHandle, {}};
  for (const CharacteristicState& c : service.characteristics) {
    attributes.characteristics.push_back({c.description.uuid, PropertyBits(c.description),
                                          c.description.attributeHandle, c.valueHandle,
                                          c.configurationHandle});
    // A missing client configuration has handle 0 and cannot win the maximum. With handles 1 for
    // the service, 2, 3 and 4 for its characteristic, the service ends at 4.
    attributes.endHandle = std::max({attributes.endHandle, c.valueHandle, c.configurationHandle});
  }
  return attributes;
}

}  // namespace

std::vector<AttributeService> SimWorld::AttributeTable(int device) const {
  std::lock_guard<std::mutex> held(state_->lock);
  std::vector<AttributeService> table;
  // An unknown device gives an empty table, the same as a device without services.
  if (device < 0 || static_cast<std::size_t>(device) >= state_->devices.size()) return table;
  for (const ServiceState& service : state_->devices[device].services)
    table.push_back(ServiceAttributes(service));
  return table;
}

void SimWorld::SetPresent(int device, bool present) {
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  // An unknown index is ignored. While the device is absent, DeliverNotification drops its value
  // changes without a record.
  if (device >= 0 && device < static_cast<int>(s.devices.size()))
    s.devices[static_cast<std::size_t>(device)].present = present;
}

void SimWorld::SetOpenable(int device, bool openable) {
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  if (device >= 0 && device < static_cast<int>(s.devices.size()))
    s.devices[static_cast<std::size_t>(device)].openable = openable;
}

void SimWorld::QueueRead(int device, const BthLeUuid& characteristic, Bytes value) {
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  // The value is dropped silently when the device or the characteristic is unknown, so the device
  // must be added first.
  if (CharacteristicState* found = s.CharacteristicOf(device, characteristic))
    found->reads.push_back(std::move(value));
}

void SimWorld::DropReads(int device, const BthLeUuid& characteristic) {
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  if (CharacteristicState* found = s.CharacteristicOf(device, characteristic)) found->reads.clear();
}

void SimWorld::ScriptAnswers(std::optional<int> device, Operation operation,
                             std::optional<BthLeUuid> characteristic,
                             std::vector<HResult> answers) {
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  // Each call appends an entry of its own and leaves earlier ones for the same operation in place.
  // The 0 is the standing answer, which FailAlways sets to something else.
  s.scripts.push_back(ScriptedAnswers{device, operation, characteristic,
                                      std::deque<HResult>(answers.begin(), answers.end()), 0});
}

void SimWorld::RepeatAnswers(std::optional<int> device, Operation operation,
                             std::optional<BthLeUuid> characteristic,
                             std::vector<HResult> answers) {
  // An entry without answers is how FailAlways recognises its own entries, so an empty list must
  // not be stored as a repeating one.
  if (answers.empty()) return;
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  s.scripts.push_back(ScriptedAnswers{device, operation, characteristic,
                                      std::deque<HResult>(answers.begin(), answers.end()), 0,
                                      true});
}

void SimWorld::FailAlways(std::optional<int> device, Operation operation,
                          std::optional<BthLeUuid> characteristic, HResult answer) {
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  // Replaces the standing answer for exactly this combination; entries that still hold a list of
  // answers stay. An empty device or characteristic matches only an equally empty one, and the
  // has_value comparison must come first because SameUuid dereferences both sides.
  std::erase_if(s.scripts, [&](const ScriptedAnswers& script) {
    return script.answers.empty() && script.device == device && script.operation == operation &&
           script.characteristic.has_value() == characteristic.has_value() &&
           (!characteristic || SameUuid(*script.characteristic, *characteristic));
  });
  // An answer of 0 therefore only removes the standing failure.
  if (answer != 0)
    s.scripts.push_back(ScriptedAnswers{device, operation, characteristic, {}, answer});
}

void SimWorld::ClearAnswers(Operation operation) {
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  std::erase_if(s.scripts, [operation](const ScriptedAnswers& script) {
    return script.operation == operation;
  });
}

void SimWorld::Notify(int device, const BthLeUuid& characteristic, Bytes value) {
  // Presence, client configuration and registrations are looked at when the item runs, not now; a
  // change posted or made in between counts.
  Post([this, device, characteristic, value = std::move(value)] {
    DeliverNotification(device, characteristic, value);
  });
}

void SimWorld::Post(std::function<void()> action) {
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  s.work.push_back(std::move(action));
  s.Wake();
}

void SimWorld::WaitForIdle() {
  State& s = *state_;
  std::unique_lock<std::mutex> held(s.lock);
  if (std::this_thread::get_id() == s.notificationThread) return;
  s.WaitUntil(held, std::nullopt, [&s] { return s.NotificationsIdle() || s.ended; });
}

bool SimWorld::NotificationsIdle() const {
  std::lock_guard<std::mutex> held(state_->lock);
  return state_->NotificationsIdle();
}

bool SimWorld::NotificationsSettled() const {
  const State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  // Unlike WaitForIdle this does not block, and it also accepts an action that is itself waiting
  // on the clock, since that one may not go on until time moves. Other work may still be queued
  // behind it.
  return (s.work.empty() && !s.busy) || (s.busy && s.notificationWaitsOnTheClock);
}

void SimWorld::After(std::uint32_t delayMs, std::function<void()> action) {
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  s.timed.emplace(s.clock.Now() + delayMs, std::move(action));
  s.Wake();
}

void SimWorld::AddTimedScript(std::uint32_t atMs, std::function<void()> action) {
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  // The time is kept relative and the action cannot run until StartTimedScripts is called; a Reset
  // before that drops it.
  s.heldScripts.emplace_back(atMs, std::move(action));
}

void SimWorld::StartTimedScripts() {
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  const std::uint64_t now = s.clock.Now();
  for (auto& [atMs, action] : s.heldScripts) s.timed.emplace(now + atMs, std::move(action));
  s.heldScripts.clear();
  s.Wake();
}

void SimWorld::OnWrite(int device, const BthLeUuid& characteristic, std::optional<Bytes> match,
                       std::function<void()> action) {
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  // Behaviours add up; a later one for the same characteristic does not replace an earlier one.
  s.writeBehaviours.push_back(
      WriteBehaviour{device, characteristic, std::move(match), std::move(action)});
}

std::vector<Record> SimWorld::Records() const {
  std::lock_guard<std::recursive_mutex> held(state_->recordLock);
  return state_->records;
}

std::vector<Record> SimWorld::Records(Record::Kind kind) const {
  std::vector<Record> chosen;
  // Records() returns a copy made under its lock, so the matching entries can be moved out of it
  // without touching the stored list.
  for (Record& record : Records())
    if (record.kind == kind) chosen.push_back(std::move(record));
  return chosen;
}

void SimWorld::ClearRecords() {
  std::lock_guard<std::recursive_mutex> held(state_->recordLock);
  state_->records.clear();
}

void SimWorld::SetObserver(std::function<void(const Record&)> observer) {
  // The mutex is recursive, so a thread that already holds it can still call this and the other
  // record methods.
  std::lock_guard<std::recursive_mutex> held(state_->recordLock);
  state_->observer = std::move(observer);
}

void SimWorld::SetTimeScale(double scale) {
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  if (s.waits.Virtual()) return;
  s.clock.SetScale(scale);
  s.WakeTimedWaiters();
}

double SimWorld::TimeScale() const {
  std::lock_guard<std::mutex> held(state_->lock);
  return state_->clock.Scale();
}

void SimWorld::Advance(std::uint32_t milliseconds) {
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  s.clock.Advance(milliseconds);
  s.WakeTimedWaiters();
}

void SimWorld::UseVirtualTime() {
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  s.waits.UseVirtualTime();
  s.NotifyEveryWait();
}

bool SimWorld::VirtualTime() const {
  std::lock_guard<std::mutex> held(state_->lock);
  return state_->waits.Virtual();
}

bool SimWorld::WaitOnClock(std::optional<std::uint32_t> milliseconds,
                           const std::function<bool()>& ready,
                           const std::function<bool()>& abandon) {
  State& s = *state_;
  std::unique_lock<std::mutex> held(s.lock);
  const std::optional<std::uint64_t> deadline =
      milliseconds ? std::optional(s.clock.Now() + *milliseconds) : std::nullopt;
  for (;;) {
    const std::uint64_t changes = s.hostChanges;
    held.unlock();
    const bool done = ready();
    held.lock();
    if (done) return true;
    if ((deadline && s.clock.Now() >= *deadline) || (abandon && abandon())) return false;
    if (s.hostChanges == changes) s.waits.Wait(held, deadline, s.hostWaits, abandon);
  }
}

void SimWorld::HostChanged() {
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  ++s.hostChanges;
  s.Wake(&s.hostWaits);
}

std::uint32_t SimWorld::Now() const {
  std::lock_guard<std::mutex> held(state_->lock);
  // Cut to 32 bits like GetTickCount, so it wraps after 2^32 milliseconds, about 49.7 days.
  // Deadlines are kept in 64 bits and do not wrap with it.
  return static_cast<std::uint32_t>(state_->clock.Now());
}

int SimWorld::OpenHandles() const {
  std::lock_guard<std::mutex> held(state_->lock);
  return state_->OpenHandleCount();
}

int SimWorld::LiveRegistrations() const {
  std::lock_guard<std::mutex> held(state_->lock);
  return state_->LiveRegistrationCount();
}

int SimWorld::LiveThreads() const {
  std::lock_guard<std::mutex> held(state_->lock);
  // Counts threads from StartThread whose body has not finished, whether or not their handle is
  // still open. The world's own notification thread is not included.
  return state_->liveThreads;
}

int SimWorld::LiveAllocations() const {
  std::lock_guard<std::mutex> held(state_->lock);
  return state_->liveAllocations;
}

static int CountOf(const std::map<Operation, int>& counts, Operation operation) {
  // Looks up without inserting; an operation not counted since the last Reset gives 0. The caller
  // holds the state lock.
  const auto found = counts.find(operation);
  return found == counts.end() ? 0 : found->second;
}

int SimWorld::CallCount(Operation operation) const {
  std::lock_guard<std::mutex> held(state_->lock);
  return CountOf(state_->callCounts, operation);
}

int SimWorld::FailedCount(Operation operation) const {
  std::lock_guard<std::mutex> held(state_->lock);
  return CountOf(state_->failedCounts, operation);
}

namespace {
// Belongs to the process, not to a world: Reset leaves it alone, and it can be set before
// Instance() creates the world. It is atomic because it is written without the state lock.
std::atomic<bool> filesInMemory{false};
}  // namespace

void SimWorld::KeepFilesInMemory(bool keep) { filesInMemory = keep; }

bool SimWorld::FilesInMemory() { return filesInMemory; }

Bytes SimWorld::FileContents(const std::string& path) const {
  std::lock_guard<std::mutex> held(state_->lock);
  const auto found = state_->files.find(path);
  // A path never written and an empty file look the same here, and what AppendToFile wrote to disk
  // does not appear.
  return found == state_->files.end() ? Bytes{} : found->second;
}

void SimWorld::SetEnvironment(const std::string& name, std::optional<std::string> value) {
  std::lock_guard<std::mutex> held(state_->lock);
  // No value is stored as an override too: GetEnvironmentVariable then reports the name as not
  // found even if the process has it. Reset removes the overrides.
  state_->environment[name] = std::move(value);
}

}  // namespace cardble::sim

namespace cardble::sim {

namespace {

// A live registration of this world for the device's attribute.
bool ListensTo(const Registration& r, std::uint64_t generation, int device,
               std::uint16_t attribute) {
  return r.live && r.target.generation == generation && r.target.device == device &&
         r.attributeHandle == attribute;
}

}  // namespace

std::optional<SimWorld::Listener> SimWorld::ListenerOf(int device,
                                                       const BthLeUuid& characteristic) const {
  State& s = *state_;
  std::lock_guard<std::mutex> held(s.lock);
  const CharacteristicState* found = s.CharacteristicOf(device, characteristic);
  if (found == nullptr) return std::nullopt;
  for (const auto& [handle, entry] : s.handles) {
    const auto* registration = std::get_if<std::shared_ptr<Registration>>(&entry);
    if (registration == nullptr) continue;
    if (ListensTo(**registration, s.generation, device, found->description.attributeHandle))
      return Listener{(*registration)->callback, (*registration)->context};
  }
  return std::nullopt;
}

// A value change leaves the device only while it is connected and its client configuration is
// on; it then reaches every live registration of the characteristic, one callback at a time.
void SimWorld::DeliverNotification(int device, const BthLeUuid& characteristic,
                                   const Bytes& value) {
  State& s = *state_;
  std::vector<std::shared_ptr<Registration>> listeners;
  Record record;
  {
    std::lock_guard<std::mutex> held(s.lock);
    const CharacteristicState* found = s.CharacteristicOf(device, characteristic);
    if (found == nullptr || !s.devices[static_cast<std::size_t>(device)].present ||
        !(found->notifyOn || found->indicateOn))
      return;
    const std::uint16_t attribute = found->description.attributeHandle;
    for (const auto& [handle, entry] : s.handles) {
      const auto* registration = std::get_if<std::shared_ptr<Registration>>(&entry);
      if (registration == nullptr) continue;
      if (ListensTo(**registration, s.generation, device, attribute))
        listeners.push_back(*registration);
    }
    record = Record{Record::Kind::kNotify,
                    device,
                    found->description.uuid,
                    attribute,
                    value,
                    0,
                    found->notifyOn,
                    found->indicateOn,
                    0};
  }
  s.AddRecord(record);
  ValueRecord storage(static_cast<std::uint32_t>(value.size()));
  for (const std::shared_ptr<Registration>& registration : listeners) {
    {
      std::lock_guard<std::mutex> held(s.lock);
      if (!registration->live) continue;
      s.delivering = registration.get();
    }
    BluetoothGattValueChangedEvent event{};
    event.ChangedAttributeHandle = record.attributeHandle;
    event.CharacteristicValueDataSize = value.size();
    event.CharacteristicValue =
        storage.Fill(value.data(), static_cast<std::uint32_t>(value.size()));
    registration->callback(kCharacteristicValueChangedEvent, &event, registration->context);
    std::lock_guard<std::mutex> held(s.lock);
    s.delivering = nullptr;
    s.Wake();
  }
}

}  // namespace cardble::sim
