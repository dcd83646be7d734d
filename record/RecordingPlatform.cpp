#include "record/RecordingPlatform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <thread>

#include "base/DiagnosticLog.h"
#include "base/Uuid.h"
#include "record/JournalScenario.h"
#include "record/RecordingFile.h"
#include "record/ScenarioParts.h"

namespace cardble::record {
namespace {

std::string UuidText(const BthLeUuid& uuid) {
  const Guid g = WidenUuid(uuid);
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
  return text;
}

std::wstring WideText(const void* buffer, std::uint32_t size) {
  const auto* text = static_cast<const wchar_t*>(buffer);
  std::wstring out;
  for (std::uint32_t i = 0; i < size / sizeof(wchar_t) && text[i] != L'\0'; ++i) out += text[i];
  return out;
}

std::size_t TextLength(const char* text, std::size_t most) {
  return static_cast<std::size_t>(std::find(text, text + most, '\0') - text);
}

// Whether tick a comes before tick b, across the counter's wrap.
bool Before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(b - a) > 0; }

bool SameKey(const DevicePropertyKey& a, const DevicePropertyKey& b) {
  return a.fmtid == b.fmtid && a.pid == b.pid;
}

RecordedCharacteristic CharacteristicOf(const BthLeGattCharacteristic& c) {
  return RecordedCharacteristic{
      UuidText(c.CharacteristicUuid), c.IsReadable != 0, c.IsWritable != 0, c.IsNotifiable != 0,
      c.IsIndicatable != 0,           std::nullopt};
}

RecordedCharacteristic* Find(RecordedDevice& device, const std::string& uuid) {
  for (RecordedService& service : device.services)
    for (RecordedCharacteristic& c : service.characteristics)
      if (c.uuid == uuid) return &c;
  return nullptr;
}

// Long against the time a live thread holds the record (no platform call or host callback runs
// under it), short for a process that is ending.
constexpr std::chrono::milliseconds kExitLockWait{1000};

// How often the journal is appended to, and how long a value may wait for its framing before it
// goes to the journal as it is: a host killed loses less than a second.
constexpr std::chrono::milliseconds kJournalPeriod{250};
constexpr std::uint32_t kSettleMs = 500;
// What waits for the next batch at most, before the journal's thread is woken to append it.
constexpr std::size_t kJournalBatchBytes = 128 * 1024;
constexpr std::size_t kJournalBatchValues = 1024;
// The marks not yet applied: a value comes with a few (its arrival, its framing, a copy or two,
// its release).
constexpr std::size_t kJournalBatchMarks = 4 * kJournalBatchValues;
// What may wait while the journal's thread appends a batch, before whoever adds to it appends it.
constexpr std::size_t kJournalMostBytes = 2 * kJournalBatchBytes;
constexpr std::size_t kJournalMostValues = 2 * kJournalBatchValues;
constexpr std::size_t kJournalMostMarks = 2 * kJournalBatchMarks;
// The buffers of journaled values kept for the next ones, small (statuses) and large (reads,
// blocks) apart: as many as may wait, none larger than a read or a notification is.
constexpr std::size_t kSpareValues = kJournalMostValues;
constexpr std::size_t kSmallValueBytes = 32;
constexpr std::size_t kSpareValueBytes = 1024;

// The platform's time as the calling thread last read it while a value's callback runs on it, for
// as long as nothing since may have let time pass: what the callback does next (an event it hands
// to the host, a write) comes at that time, and costs no second read of the clock. Reads and writes
// read the time after them and renew it; a wait, a sleep and every other call to the platform's
// stack forget it. Trivially destructible, for the emulated TLS of the Windows builds.
struct CallbackTime {
  int depth = 0;  // callbacks running on the thread
  bool known = false;
  std::uint32_t tick = 0;
};
CallbackTime& ThisThreadsCallbackTime() {
  thread_local CallbackTime time;
  return time;
}

// The time read by the calling thread, kept while a callback runs on it.
std::uint32_t Renewed(std::uint32_t tick) {
  CallbackTime& time = ThisThreadsCallbackTime();
  if (time.depth > 0) {
    time.known = true;
    time.tick = tick;
  }
  return tick;
}

void TimeMayPass() { ThisThreadsCallbackTime().known = false; }

// A value's callback running on the thread, from its start (the time not known yet) to its end
// (the time as the thread knew it before), whatever ends it: an allocation that fails in the
// recording of the value leaves the thread's time as it was.
class InsideCallback {
 public:
  InsideCallback() : outer_(ThisThreadsCallbackTime()) {
    CallbackTime& time = ThisThreadsCallbackTime();
    ++time.depth;
    time.known = false;
  }
  ~InsideCallback() { ThisThreadsCallbackTime() = outer_; }
  InsideCallback(const InsideCallback&) = delete;
  InsideCallback& operator=(const InsideCallback&) = delete;

 private:
  const CallbackTime outer_;
};

template <class Lock>
bool LockBefore(Lock& lock, std::chrono::steady_clock::time_point deadline) {
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

RecordingPlatform::RecordingPlatform(Platform& inner, RecordingSettings settings)
    : inner_(inner), settings_(std::move(settings)) {
  record_.redacted = !settings_.keepCardData;
  record_.timeScale = settings_.timeScale;
  if (record_.redacted) marks_.Reserve(kJournalMostMarks + kJournalBatchMarks);
  // Refused here already, before the journal beside it is made: a recording that could not be
  // written is said at the start, not only at the first close.
  std::optional<std::string> failure = RefusedRecordingTarget(settings_.path);
  if (!failure) failure = journal_.Create(settings_.path + kJournalSuffix);
  if (failure) {
    startFailure_ = std::move(failure);
    journalFailed_ = true;
  }
}

void RecordingPlatform::SayStartFailure() {
  std::lock_guard writing(writing_);
  if (startFailure_) Unwritten(startFailure_->c_str());
}

// The thread lives while a connection is open, and only then: between sessions no thread of the
// library's runs, so a Windows host may unload the DLL once it has closed its connections.
void RecordingPlatform::ConnectionOpened() {
  std::lock_guard control(threadLock_);
  ++openConnections_;
  if (journalThread_.joinable() || journalFailed_) return;
  stopThread_ = false;
  journalThread_ = std::thread([this] { KeepJournal(); });
}

void RecordingPlatform::ConnectionClosed() {
  std::unique_lock control(threadLock_);
  if (openConnections_ > 0) --openConnections_;
  if (openConnections_ > 0 || !journalThread_.joinable()) return;
  stopThread_ = true;
  control.unlock();
  threadWake_.notify_all();
  journalThread_.join();
}

// Every period, and whenever a batch is full (KeepBounded); synced at least every period.
void RecordingPlatform::KeepJournal() {
  std::unique_lock control(threadLock_);
  auto synced = std::chrono::steady_clock::now();
  for (;;) {
    threadWake_.wait_for(control, kJournalPeriod, [this] { return stopThread_ || batchWanted_; });
    if (stopThread_) return;
    batchWanted_ = false;
    control.unlock();
    try {
      {
        std::lock_guard writing(writing_);
        if (finished_) return;
        AppendToJournal(false, std::unique_lock(lock_), false);
      }
      if (std::chrono::steady_clock::now() - synced >= kJournalPeriod) {
        SyncJournal();
        synced = std::chrono::steady_clock::now();
      }
    } catch (...) {
      // Out of memory for a batch: the next one tries again, and the end writes what it can.
    }
    control.lock();
  }
}

void RecordingPlatform::AppendToJournal(bool all, std::unique_lock<LibraryMutex> held, bool sync) {
  const std::uint32_t now = inner_.GetTickCount();
  JournalFinal(now, all);
  // The two buffers take turns, each keeping its capacity: a batch allocates nothing.
  std::string& lines = appending_;
  lines.clear();
  lines.swap(journalLines_);
  overfull_ = false;
  overloaded_ = false;
  batchAsked_ = false;
  held.unlock();
  if (!journal_.IsOpen() || lines.empty()) return;
  journaledSinceWrite_ = true;
  if (const std::optional<std::string> failure = journal_.Append(lines, sync)) {
    journalBroken_ = true;
    Unwritten(failure->c_str());
  }
}

// Never waits for the journal's thread, which may be syncing: it appends the batch itself soon.
void RecordingPlatform::SyncJournal() {
  std::optional<std::string> failure;
  {
    std::lock_guard syncing(syncing_);
    if (finished_ || !journal_.IsOpen()) return;
    failure = journal_.Sync();
  }
  if (!failure) return;
  std::lock_guard writing(writing_);
  journalBroken_ = true;
  Unwritten(failure->c_str());
}

void RecordingPlatform::KeepBounded() {
  if (!overfull_.load(std::memory_order_relaxed)) return;
  if (!overloaded_.load(std::memory_order_relaxed) && AskJournalThread()) return;
  std::unique_lock writing(writing_, std::try_to_lock);
  if (!writing.owns_lock() && overloaded_.load(std::memory_order_relaxed)) writing.lock();
  if (writing.owns_lock() && !finished_) AppendToJournal(false, std::unique_lock(lock_), false);
}

bool RecordingPlatform::AskJournalThread() {
  if (batchAsked_.load(std::memory_order_relaxed)) return true;
  std::lock_guard control(threadLock_);
  if (journalFailed_ || openConnections_ == 0 || stopThread_) return false;
  batchWanted_ = true;
  batchAsked_ = true;
  threadWake_.notify_one();
  return true;
}

bool RecordingPlatform::WriteRecording() {
  std::lock_guard writing(writing_);
  return WriteWith(std::unique_lock(lock_));
}

bool RecordingPlatform::WriteRecordingAtExit() {
  const auto deadline = std::chrono::steady_clock::now() + kExitLockWait;
  std::unique_lock writing(writing_, std::defer_lock);
  std::unique_lock held(lock_, std::defer_lock);
  if (!LockBefore(writing, deadline) || !LockBefore(held, deadline))
    return SayUnwritten(
        "the recorder was still busy as the process ended (the file stays as last written; its "
        "journal holds the session up to its last batch)");
  const bool written = WriteWith(std::move(held));
  finished_ = true;
  // Written whole, the journal has served; one that could not be written holds no session to
  // convert. Else it stays, for the session to be converted.
  std::unique_lock syncing(syncing_, std::defer_lock);
  if ((written || journalBroken_) && journal_.IsOpen() && LockBefore(syncing, deadline))
    journal_.Remove();
  return written;
}

bool RecordingPlatform::WriteWith(std::unique_lock<LibraryMutex> held) {
  if (!journal_.IsOpen()) return false;
  AppendToJournal(true, std::move(held));
  // Nothing new since the last write (the process ending right after a close).
  if (!journaledSinceWrite_) return lastWritten_;
  journaledSinceWrite_ = false;
  const std::optional<std::string> failure =
      WriteScenarioFromJournal(journal_.Path(), settings_.path);
  lastWritten_ = !failure || Unwritten(failure->c_str());
  if (lastWritten_) failureSaid_ = false;
  return lastWritten_;
}

// Said once until a write succeeds again: a host that closes many connections onto a full disk
// hears of it once, and not of each failure that follows from the first.
bool RecordingPlatform::Unwritten(const char* reason) {
  if (failureSaid_) return false;
  failureSaid_ = true;
  return SayUnwritten(reason);
}

bool RecordingPlatform::SayUnwritten(const char* reason) const {
  std::fprintf(stderr, "cardble: CARDBLE_RECORD file %s not written: %s\n", settings_.path.c_str(),
               reason);
  CARDBLE_LOG(LogLevel::kError, "CARDBLE_RECORD file %s not written: %s", settings_.path.c_str(),
              reason);
  return false;
}

// --- Kernel half ---

Handle RecordingPlatform::StartThread(std::function<void()> body) {
  return inner_.StartThread(std::move(body));
}
void RecordingPlatform::JoinThread(Handle thread) {
  TimeMayPass();
  inner_.JoinThread(thread);
}
void RecordingPlatform::DetachThread(Handle thread) { inner_.DetachThread(thread); }
bool RecordingPlatform::IsCurrentThread(Handle thread) { return inner_.IsCurrentThread(thread); }
Handle RecordingPlatform::CreateEvent(bool manualReset, bool initialState) {
  return inner_.CreateEvent(manualReset, initialState);
}
bool RecordingPlatform::SetEvent(Handle event) { return inner_.SetEvent(event); }
bool RecordingPlatform::CloseEvent(Handle event) { return inner_.CloseEvent(event); }
std::uint32_t RecordingPlatform::WaitForSingleObjectEx(Handle event, std::uint32_t milliseconds,
                                                       bool alertable) {
  TimeMayPass();
  return inner_.WaitForSingleObjectEx(event, milliseconds, alertable);
}
void RecordingPlatform::Sleep(std::uint32_t milliseconds) {
  TimeMayPass();
  inner_.Sleep(milliseconds);
}
std::uint32_t RecordingPlatform::GetTickCount() { return Renewed(inner_.GetTickCount()); }
bool RecordingPlatform::AppendToFile(const char* path, const void* bytes, std::size_t count) {
  TimeMayPass();
  return inner_.AppendToFile(path, bytes, count);
}
std::uint32_t RecordingPlatform::GetEnvironmentVariable(const char* name, char* buffer,
                                                        std::uint32_t size) {
  return inner_.GetEnvironmentVariable(name, buffer, size);
}
bool RecordingPlatform::CloseHandle(Handle handle) {
  TimeMayPass();
  {
    std::lock_guard held(lock_);
    fileDevices_.erase(handle);
  }
  return inner_.CloseHandle(handle);
}

// --- Device installation ---

Handle RecordingPlatform::GetClassDevs(const Guid& classGuid, const wchar_t* instanceId,
                                       std::uint32_t flags) {
  TimeMayPass();
  const Handle set = inner_.GetClassDevs(classGuid, instanceId, flags);
  if (set == kInvalidHandle) return set;
  std::lock_guard held(lock_);
  if (instanceId != nullptr && *instanceId != L'\0')
    setDevices_[set] = DeviceWithInstanceId(instanceId);
  else if (classGuid == kGuidBluetoothLeDeviceInterface)
    walks_[set] = {};
  return set;
}

// A presence query whose list no longer holds its device finds the device gone, as a status
// marked disconnected does: the stack dropped the device (removed, forgotten, or the stack itself
// restarted) instead of keeping it as disconnected.
bool RecordingPlatform::EnumDeviceInfo(Handle set, std::uint32_t index, DeviceInfoData* info) {
  const bool listed = inner_.EnumDeviceInfo(set, index, info);
  if (listed || index != 0) {
    TimeMayPass();
    return listed;
  }
  const std::uint32_t now = Renewed(inner_.GetTickCount());
  std::lock_guard held(lock_);
  if (const std::optional<int> device = DeviceOfSet(set)) RecordGone(*device, now);
  return listed;
}

bool RecordingPlatform::EnumDeviceInterfaces(Handle set, const DeviceInfoData* device,
                                             const Guid& classGuid, std::uint32_t index,
                                             DeviceInterfaceData* iface) {
  TimeMayPass();
  const bool listed = inner_.EnumDeviceInterfaces(set, device, classGuid, index, iface);
  if (!listed) return listed;
  std::lock_guard held(lock_);
  if (const auto walk = walks_.find(set); walk != walks_.end()) walk->second.push_back(-1);
  return listed;
}

bool RecordingPlatform::GetDeviceInterfaceDetail(Handle set, const DeviceInterfaceData* iface,
                                                 void* detail, std::uint32_t detailSize,
                                                 std::uint32_t* requiredSize,
                                                 DeviceInfoData* info) {
  TimeMayPass();
  const bool ok =
      inner_.GetDeviceInterfaceDetail(set, iface, detail, detailSize, requiredSize, info);
  // The size query fails by design; the fetch's answers are the device's "detail" answers.
  if (detail == nullptr) return ok;
  if (!ok) {
    // Read, not changed: the caller sees the error the platform gave.
    const std::uint32_t error = inner_.GetLastError();
    std::lock_guard held(lock_);
    DetailFailed(set, error);
    return ok;
  }
  if (detailSize <= kInterfaceDetailPathOffset) return ok;
  const char* path = static_cast<const char*>(detail) + kInterfaceDetailPathOffset;
  std::lock_guard held(lock_);
  SetLookup& lookup = setLookups_[set];
  lookup.lastPath.assign(path, TextLength(path, detailSize - kInterfaceDetailPathOffset));
  if (!lookup.pendingParent) return ok;
  // A walk's interface is named by the instance identifier read next, whatever parent an earlier
  // opening read last.
  if (walks_.count(set) != 0) return ok;
  const int device = DeviceWithInstanceId(*lookup.pendingParent);
  pathDevices_[lookup.lastPath] = device;
  AddAnswer(device, "detail", "", 0);
  lookup.pendingParent.reset();
  return ok;
}

bool RecordingPlatform::GetDeviceProperty(Handle set, const DeviceInfoData* info,
                                          const DevicePropertyKey& key, void* buffer,
                                          std::uint32_t bufferSize) {
  TimeMayPass();
  const bool ok = inner_.GetDeviceProperty(set, info, key, buffer, bufferSize);
  if (!ok || buffer == nullptr) return ok;
  const std::uint32_t now = inner_.GetTickCount();
  std::lock_guard held(lock_);
  const std::string& lastPath = LastPathOfSet(set);
  if (SameKey(key, kDevpkeyDeviceInstanceId) && walks_.count(set) != 0 && !lastPath.empty()) {
    const int device = DeviceOfWalk(set, WideText(buffer, bufferSize));
    pathDevices_[lastPath] = device;
    AddAnswer(device, "detail", "", 0);
  } else if (SameKey(key, kDevpkeyDeviceInstanceId) && !lastPath.empty()) {
    pathDevices_[lastPath] = DeviceWithInstanceId(WideText(buffer, bufferSize));
  } else if (SameKey(key, kDevpkeyDeviceParent)) {
    setLookups_[set].pendingParent = WideText(buffer, bufferSize);
  } else if (SameKey(key, kDevpkeyDeviceDevNodeStatus) && bufferSize >= sizeof(std::uint32_t)) {
    std::uint32_t status = 0;
    std::memcpy(&status, buffer, sizeof status);
    const std::optional<int> device = DeviceOfSet(set);
    if (device && (status & kDnDeviceDisconnected) != 0)
      RecordGone(*device, now);
    else if (device)
      Seen(*device, now);
  }
  return ok;
}

bool RecordingPlatform::GetDeviceRegistryProperty(Handle set, const DeviceInfoData* info,
                                                  std::uint32_t property, void* buffer,
                                                  std::uint32_t bufferSize) {
  TimeMayPass();
  const bool ok = inner_.GetDeviceRegistryProperty(set, info, property, buffer, bufferSize);
  if (!ok || property != kSpdrpFriendlyName || buffer == nullptr) return ok;
  std::lock_guard held(lock_);
  if (const auto found = pathDevices_.find(LastPathOfSet(set)); found != pathDevices_.end()) {
    const char* name = static_cast<const char*>(buffer);
    record_.devices[static_cast<std::size_t>(found->second)].friendlyName =
        std::string(name, TextLength(name, bufferSize));
  }
  return ok;
}

bool RecordingPlatform::DestroyDeviceInfoList(Handle set) {
  TimeMayPass();
  {
    std::lock_guard held(lock_);
    setDevices_.erase(set);
    walks_.erase(set);
    setLookups_.erase(set);
  }
  return inner_.DestroyDeviceInfoList(set);
}

std::uint32_t RecordingPlatform::GetLastError() { return inner_.GetLastError(); }

std::string RecordingPlatform::LastErrorCause() { return inner_.LastErrorCause(); }

// --- Files ---

Handle RecordingPlatform::CreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                                     std::uint32_t disposition) {
  const Handle handle = inner_.CreateFile(path, access, share, disposition);
  const std::uint32_t error = handle == kInvalidHandle ? inner_.GetLastError() : 0;
  const std::uint32_t now = Renewed(inner_.GetTickCount());
  std::lock_guard held(lock_);
  const auto found = path == nullptr ? pathDevices_.end() : pathDevices_.find(path);
  if (found == pathDevices_.end()) return handle;
  AddAnswer(found->second, "open", "", static_cast<HResult>(error));
  if (handle != kInvalidHandle) {
    fileDevices_[handle] = found->second;
    lastSeen_[found->second] = now;
  }
  // The caller reads the error after the call: the recorder's own calls must not change it.
  return handle;
}

bool RecordingPlatform::CloseFile(Handle handle) {
  TimeMayPass();
  {
    std::lock_guard held(lock_);
    fileDevices_.erase(handle);
  }
  return inner_.CloseFile(handle);
}

// --- GATT ---

HResult RecordingPlatform::GattGetServices(Handle device, std::uint16_t capacity,
                                           BthLeGattService* services, std::uint16_t* count,
                                           std::uint32_t flags) {
  TimeMayPass();
  const HResult answer = inner_.GattGetServices(device, capacity, services, count, flags);
  std::lock_guard held(lock_);
  const std::optional<int> d = DeviceOfHandle(device);
  if (!d) return answer;
  AddAnswer(*d, "services", "", answer);
  RecordedDevice& recorded = record_.devices[static_cast<std::size_t>(*d)];
  if (answer == 0 && services != nullptr && count != nullptr && recorded.services.empty())
    for (std::uint16_t i = 0; i < std::min(*count, capacity); ++i)
      recorded.services.push_back(RecordedService{UuidText(services[i].ServiceUuid), {}});
  return answer;
}

HResult RecordingPlatform::GattGetCharacteristics(Handle device, const BthLeGattService* service,
                                                  std::uint16_t capacity,
                                                  BthLeGattCharacteristic* characteristics,
                                                  std::uint16_t* count, std::uint32_t flags) {
  TimeMayPass();
  const HResult answer =
      inner_.GattGetCharacteristics(device, service, capacity, characteristics, count, flags);
  std::lock_guard held(lock_);
  const std::optional<int> d = DeviceOfHandle(device);
  if (!d) return answer;
  AddAnswer(*d, "characteristics", "", answer == kMoreData ? 0 : answer);
  if (answer != 0 || service == nullptr || characteristics == nullptr || count == nullptr)
    return answer;
  RecordedDevice& recorded = record_.devices[static_cast<std::size_t>(*d)];
  const std::string uuid = UuidText(service->ServiceUuid);
  for (RecordedService& s : recorded.services) {
    if (s.uuid != uuid || !s.characteristics.empty()) continue;
    for (std::uint16_t i = 0; i < std::min(*count, capacity); ++i) {
      s.characteristics.push_back(CharacteristicOf(characteristics[i]));
      characteristicsByHandle_[{*d, characteristics[i].AttributeHandle}] =
          s.characteristics.back().uuid;
    }
  }
  return answer;
}

HResult RecordingPlatform::GattGetDescriptors(Handle service,
                                              const BthLeGattCharacteristic* characteristic,
                                              std::uint16_t capacity,
                                              BthLeGattDescriptor* descriptors,
                                              std::uint16_t* count, std::uint32_t flags) {
  TimeMayPass();
  const HResult answer =
      inner_.GattGetDescriptors(service, characteristic, capacity, descriptors, count, flags);
  std::lock_guard held(lock_);
  const std::optional<int> d = DeviceOfHandle(service);
  if (!d || characteristic == nullptr) return answer;
  const std::string uuid = UuidText(characteristic->CharacteristicUuid);
  // Asking for the count answers "more data" by itself.
  AddAnswer(*d, "descriptors", uuid, answer == kMoreData ? 0 : answer);
  if (count != nullptr && (answer == 0 || answer == kMoreData))
    if (RecordedCharacteristic* c = Find(record_.devices[static_cast<std::size_t>(*d)], uuid))
      c->clientConfiguration = *count > 0;
  return answer;
}

HResult RecordingPlatform::GattGetDescriptorValue(
    Handle service, const BthLeGattDescriptor* descriptor, std::uint32_t size,
    BthLeGattDescriptorValue* value, std::uint16_t* sizeRequired, std::uint32_t flags) {
  TimeMayPass();
  return inner_.GattGetDescriptorValue(service, descriptor, size, value, sizeRequired, flags);
}

HResult RecordingPlatform::GattSetDescriptorValue(Handle service,
                                                  const BthLeGattDescriptor* descriptor,
                                                  const BthLeGattDescriptorValue* value,
                                                  std::uint32_t flags) {
  const HResult answer = inner_.GattSetDescriptorValue(service, descriptor, value, flags);
  const std::uint32_t now = Renewed(inner_.GetTickCount());
  std::lock_guard held(lock_);
  if (const std::optional<int> d = DeviceOfHandle(service); d && descriptor != nullptr) {
    AddAnswer(*d, "descriptor", CharacteristicAt(*d, descriptor->CharacteristicHandle), answer);
    if (answer == 0) Seen(*d, now);
  }
  return answer;
}

HResult RecordingPlatform::GattGetCharacteristicValue(
    Handle service, const BthLeGattCharacteristic* characteristic, std::uint32_t size,
    BthLeGattCharacteristicValue* value, std::uint16_t* sizeRequired, std::uint32_t flags) {
  const HResult answer =
      inner_.GattGetCharacteristicValue(service, characteristic, size, value, sizeRequired, flags);
  const std::uint32_t now = Renewed(inner_.GetTickCount());
  std::unique_lock held(lock_);
  const std::optional<int> d = DeviceOfHandle(service);
  if (!d || characteristic == nullptr) return answer;
  const std::string& uuid = UuidTextOf(characteristic->CharacteristicUuid);
  // A value too large for the buffer stays the device's next one: the simulated world answers
  // so by itself.
  AddAnswer(*d, "read", uuid, answer == kMoreData ? 0 : answer);
  if (answer != 0 || value == nullptr) return answer;
  RecordedDevice& recorded = record_.devices[static_cast<std::size_t>(*d)];
  const std::uint32_t length = std::min<std::uint32_t>(
      value->DataSize, size > kCharacteristicValueHeader ? size - kCharacteristicValueHeader : 0);
  auto queue = std::find_if(recorded.reads.begin(), recorded.reads.end(),
                            [&](const ReadQueue& q) { return q.characteristic == uuid; });
  if (queue == recorded.reads.end()) {
    queue = recorded.reads.insert(recorded.reads.end(), ReadQueue{uuid, {}, 0});
    Journal({"Q", std::to_string(*d), std::to_string(recorded.reads.size() - 1), QuotedText(uuid)});
  }
  marks_.MakeRoom();
  queue->values.push_back(TakeValue(value->Data, length));
  if (!settings_.keepCardData)
    marks_.Arrived(ValueAt{*d, false, static_cast<std::size_t>(queue - recorded.reads.begin()),
                           queue->journaled + queue->values.size() - 1},
                   value->Data, length, now);
  lastActivity_ = now;
  Seen(*d, now);
  held.unlock();
  KeepBounded();
  return answer;
}

HResult RecordingPlatform::GattSetCharacteristicValue(Handle service,
                                                      const BthLeGattCharacteristic* characteristic,
                                                      const BthLeGattCharacteristicValue* value,
                                                      std::uint64_t reliableWriteContext,
                                                      std::uint32_t flags) {
  const std::uint32_t now = TimeNow();
  std::unique_lock held(lock_);
  const std::optional<int> d = DeviceOfHandle(service);
  if (!d || characteristic == nullptr || value == nullptr) {
    held.unlock();
    return inner_.GattSetCharacteristicValue(service, characteristic, value, reliableWriteContext,
                                             flags);
  }
  const std::string& uuid = UuidTextOf(characteristic->CharacteristicUuid);
  // Written down before the call: the device may answer before the call returns.
  RecordedDevice& device = record_.devices[static_cast<std::size_t>(*d)];
  const WriteRef before = device.lastWrite;
  RecordedWrite* write = SpareWrite();
  write->number = ++device.writes;
  write->tick = now;
  write->key.clear();
  // The host's command as its replay will write it.
  if (settings_.redactCommands && uuid == Redaction::kCommandCharacteristic) {
    const Bytes redacted =
        redaction_.RedactedCommand(Bytes(value->Data, value->Data + value->DataSize));
    AppendWriteKeyText(write->key, uuid, redacted.data(), redacted.size());
  } else {
    AppendWriteKeyText(write->key, uuid, value->Data, value->DataSize);
  }
  device.lastWrite = WriteRef(write);
  held.unlock();
  const HResult answer = inner_.GattSetCharacteristicValue(service, characteristic, value,
                                                           reliableWriteContext, flags);
  const std::uint32_t answered = Renewed(inner_.GetTickCount());
  held.lock();
  AddAnswer(*d, "write", uuid, answer);
  RecordedDevice& written = record_.devices[static_cast<std::size_t>(*d)];
  if (answer != 0) {
    // A notification meanwhile names a write the replay never makes: it stays at its time.
    written.lastWrite = before;
  } else {
    Journal({"W", std::to_string(*d), written.lastWrite->key});
    Seen(*d, answered);
  }
  return answer;
}

HResult RecordingPlatform::GattRegisterEvent(
    Handle service, std::int32_t eventType,
    const BluetoothGattValueChangedEventRegistration* registration, GattEventCallback callback,
    void* context, Handle* eventHandle, std::uint32_t flags) {
  TimeMayPass();
  std::unique_lock held(lock_);
  const std::optional<int> d = DeviceOfHandle(service);
  if (!d || registration == nullptr || registration->NumCharacteristics < 1 ||
      callback == nullptr) {
    held.unlock();
    return inner_.GattRegisterEvent(service, eventType, registration, callback, context,
                                    eventHandle, flags);
  }
  const std::string& uuid = UuidTextOf(registration->Characteristics[0].CharacteristicUuid);
  trampolines_.push_back(
      std::make_unique<Trampoline>(Trampoline{this, *d, uuid, callback, context}));
  Trampoline* trampoline = trampolines_.back().get();
  held.unlock();
  const HResult answer = inner_.GattRegisterEvent(service, eventType, registration, &OnValueChanged,
                                                  trampoline, eventHandle, flags);
  held.lock();
  AddAnswer(*d, "register", uuid, answer);
  return answer;
}

void RecordingPlatform::OnValueChanged(std::int32_t eventType, void* eventOut, void* context) {
  const auto* trampoline = static_cast<const Trampoline*>(context);
  const auto* event = static_cast<const BluetoothGattValueChangedEvent*>(eventOut);
  const BthLeGattCharacteristicValue* value =
      event != nullptr ? event->CharacteristicValue : nullptr;
  RecordingPlatform& self = *trampoline->recorder;
  {
    const InsideCallback inside;
    if (value != nullptr) self.RecordArrival(*trampoline, *value);
    trampoline->callback(eventType, eventOut, trampoline->context);
  }
  // The platform's buffer is its own again: what the library wanted of it, it has copied.
  if (value != nullptr && !self.settings_.keepCardData)
    self.Forgotten(value->Data, value->DataSize);
  self.KeepBounded();
}

void RecordingPlatform::RecordArrival(const Trampoline& trampoline,
                                      const BthLeGattCharacteristicValue& value) {
  const std::uint32_t now = Renewed(inner_.GetTickCount());
  std::lock_guard held(lock_);
  RecordedDevice& device = record_.devices[static_cast<std::size_t>(trampoline.device)];
  marks_.MakeRoom();
  device.script.push_back(TimedNotification{SinceOpen(now), trampoline.characteristic,
                                            TakeValue(value.Data, value.DataSize), now, false,
                                            device.lastWrite});
  if (!settings_.keepCardData)
    marks_.Arrived(ValueAt{trampoline.device, true, 0, device.journaled + device.script.size() - 1},
                   value.Data, value.DataSize, now);
  lastActivity_ = now;
  Seen(trampoline.device, now);
}

HResult RecordingPlatform::GattUnregisterEvent(Handle eventHandle, std::uint32_t flags) {
  TimeMayPass();
  return inner_.GattUnregisterEvent(eventHandle, flags);
}

// --- The readers' marks ---

template <typename Note>
void RecordingPlatform::NoteMark(Note note) {
  std::lock_guard held(lock_);
  note(marks_);
  Waiting();
}

void RecordingPlatform::Copied(const unsigned char* from, const unsigned char* to,
                               std::size_t count) {
  NoteMark([&](MarkLog& marks) { marks.Copied(from, to, count); });
}

void RecordingPlatform::Forgotten(const unsigned char* at, std::size_t count) {
  NoteMark([&](MarkLog& marks) { marks.Forgotten(at, count); });
}

void RecordingPlatform::Framing(const unsigned char* at, std::size_t count) {
  NoteMark([&](MarkLog& marks) { marks.Framing(at, count); });
}

void RecordingPlatform::Run(const unsigned char* pair, std::size_t count) {
  NoteMark([&](MarkLog& marks) { marks.Run(pair, count); });
}

void RecordingPlatform::Coded(const unsigned char* at, std::size_t count) {
  NoteMark([&](MarkLog& marks) { marks.Coded(at, count); });
}

int RecordingPlatform::StrCmpIW(const wchar_t* a, const wchar_t* b) {
  return inner_.StrCmpIW(a, b);
}
void* RecordingPlatform::LocalAlloc(std::uint32_t flags, std::size_t bytes) {
  return inner_.LocalAlloc(flags, bytes);
}
void RecordingPlatform::LocalFree(void* memory) { inner_.LocalFree(memory); }

// --- Bookkeeping ---

// A device added without a name (its instance identifier unknown) is never one named so.
std::optional<int> RecordingPlatform::KnownDevice(const std::wstring& instanceId) const {
  const std::wstring key = Lower(instanceId);
  for (std::size_t d = 0; d < record_.devices.size(); ++d)
    if (!record_.devices[d].instanceId.empty() && Lower(record_.devices[d].instanceId) == key)
      return static_cast<int>(d);
  return std::nullopt;
}

int RecordingPlatform::DeviceWithInstanceId(const std::wstring& instanceId) {
  if (const std::optional<int> known = KnownDevice(instanceId)) return *known;
  RecordedDevice device;
  device.instanceId = instanceId;
  record_.devices.push_back(std::move(device));
  return static_cast<int>(record_.devices.size() - 1);
}

namespace {

// A replay lists every device of the record, in order, each with one interface: the walk's
// interface is the record's device at its place for as long as the walk has met them in order.
bool MetInOrder(const std::vector<int>& met) {
  for (std::size_t earlier = 0; earlier + 1 < met.size(); ++earlier)
    if (met[earlier] != static_cast<int>(earlier)) return false;
  return !met.empty();
}

}  // namespace

std::optional<int> RecordingPlatform::DeviceAtWalk(Handle set) {
  const auto walk = walks_.find(set);
  if (walk == walks_.end() || !MetInOrder(walk->second)) return std::nullopt;
  const std::size_t place = walk->second.size() - 1;
  if (place > record_.devices.size()) return std::nullopt;
  if (place == record_.devices.size()) record_.devices.emplace_back();
  return static_cast<int>(place);
}

int RecordingPlatform::DeviceOfWalk(Handle set, const std::wstring& instanceId) {
  std::vector<int>& met = walks_[set];
  std::optional<int> device = KnownDevice(instanceId);
  const std::size_t place = met.empty() ? 0 : met.size() - 1;
  if (!device && MetInOrder(met) && place < record_.devices.size() &&
      record_.devices[place].instanceId.empty()) {
    record_.devices[place].instanceId = instanceId;
    device = static_cast<int>(place);
  }
  if (!device) device = DeviceWithInstanceId(instanceId);
  if (!met.empty()) met.back() = *device;
  return *device;
}

// A fetch that fails leaves the interface without a path: the device is the one the walk has
// reached, or the one whose service is being opened (whose next interface, if any, is fetched
// next).
void RecordingPlatform::DetailFailed(Handle set, std::uint32_t error) {
  std::optional<int> device;
  if (const auto walk = walks_.find(set); walk != walks_.end()) {
    device = DeviceAtWalk(set);
    if (device) walk->second.back() = *device;
  } else if (const auto lookup = setLookups_.find(set);
             lookup != setLookups_.end() && lookup->second.pendingParent) {
    device = DeviceWithInstanceId(*lookup->second.pendingParent);
  }
  if (device) AddAnswer(*device, "detail", "", static_cast<HResult>(error));
}

std::optional<int> RecordingPlatform::DeviceOfHandle(Handle handle) const {
  const auto found = fileDevices_.find(handle);
  if (found == fileDevices_.end()) return std::nullopt;
  return found->second;
}

const std::string& RecordingPlatform::LastPathOfSet(Handle set) const {
  static const std::string kNone;
  const auto found = setLookups_.find(set);
  return found == setLookups_.end() ? kNone : found->second.lastPath;
}

std::optional<int> RecordingPlatform::DeviceOfSet(Handle set) const {
  const auto found = setDevices_.find(set);
  if (found == setDevices_.end()) return std::nullopt;
  return found->second;
}

// The first time the presence poll finds the device gone. The device went at some moment after
// its last answer that showed it there: written halfway between that answer and this poll, the
// replay's own poll finds it gone at the same turn though either side of the gap may shift by up
// to half of it. (Written at this poll's moment, a replay whose poll comes a millisecond earlier
// relative to the open would find the device still there and report it a poll period later.)
void RecordingPlatform::RecordGone(int device, std::uint32_t now) {
  RecordedDevice& recorded = record_.devices[static_cast<std::size_t>(device)];
  if (recorded.disconnected) return;
  recorded.disconnected = true;
  const auto seen = lastSeen_.find(device);
  const std::uint32_t went = seen == lastSeen_.end() || !Before(seen->second, now)
                                 ? now
                                 : seen->second + (now - seen->second) / 2;
  recorded.script.push_back(
      TimedNotification{SinceOpen(went), "", TakeValue(nullptr, 0), went, false, nullptr});
  goneAt_[device] = now;
}

// A device found gone answered again (the client configuration write of a reopen, say): it came
// back at some moment between the poll that found it gone and this answer. Written halfway, the
// replay's poll still finds it gone at the same turn, and the replay's host, which takes its
// steps after the pauses it took here, finds it back.
void RecordingPlatform::Seen(int device, std::uint32_t now) {
  lastSeen_[device] = now;
  RecordedDevice& recorded = record_.devices[static_cast<std::size_t>(device)];
  if (!recorded.disconnected) return;
  recorded.disconnected = false;
  const std::uint32_t gone = goneAt_[device];
  const std::uint32_t back = Before(gone, now) ? gone + (now - gone) / 2 : now;
  recorded.script.push_back(
      TimedNotification{SinceOpen(back), "", TakeValue(nullptr, 0), back, true, nullptr});
}

void RecordingPlatform::AddAnswer(int device, const char* operation,
                                  const std::string& characteristic, HResult answer) {
  std::vector<AnswerSequence>& faults = record_.devices[static_cast<std::size_t>(device)].faults;
  auto found = std::find_if(faults.begin(), faults.end(), [&](const AnswerSequence& sequence) {
    return sequence.operation == operation && sequence.characteristic == characteristic;
  });
  if (found == faults.end())
    found = faults.insert(faults.end(), AnswerSequence{operation, characteristic, {}});
  const auto code = static_cast<std::uint32_t>(answer);
  if (found->runs.empty() || found->runs.back().answer != code)
    found->runs.push_back(AnswerRun{code, 0});
  ++found->runs.back().count;
  // The items change only with an error: answers after the last one are not written.
  if (code != 0) faultsChanged_.insert(device);
}

std::string RecordingPlatform::CharacteristicAt(int device, std::uint16_t attributeHandle) const {
  const auto found = characteristicsByHandle_.find({device, attributeHandle});
  return found == characteristicsByHandle_.end() ? std::string() : found->second;
}

// --- The journal ---

void RecordingPlatform::Journal(std::initializer_list<std::string_view> fields) {
  AppendJournalLine(journalLines_, std::span(fields.begin(), fields.size()));
  Waiting();
}

void RecordingPlatform::Waiting() {
  const std::size_t bytes = journalLines_.size() + unjournaledBytes_;
  const std::size_t values = unjournaled_ + noted_ - firstNoted_;
  const std::size_t marks = marks_.Size();
  if (bytes > kJournalBatchBytes || values > kJournalBatchValues || marks > kJournalBatchMarks)
    overfull_ = true;
  if (bytes > kJournalMostBytes || values > kJournalMostValues || marks > kJournalMostMarks)
    overloaded_ = true;
}

Bytes RecordingPlatform::TakeValue(const unsigned char* data, std::size_t count) {
  Bytes value;
  std::vector<Bytes>& spare = count <= kSmallValueBytes ? spareSmallValues_ : spareValues_;
  if (!spare.empty()) {
    value.swap(spare.back());
    spare.pop_back();
  }
  if (value.capacity() < kSmallValueBytes) value.reserve(kSmallValueBytes);
  value.assign(data, data + count);
  ++unjournaled_;
  unjournaledBytes_ += count;
  Waiting();
  return value;
}

void RecordingPlatform::Journaled(Bytes& value) {
  --unjournaled_;
  unjournaledBytes_ -= std::min(unjournaledBytes_, value.size());
  std::vector<Bytes>& spare =
      value.capacity() <= kSmallValueBytes ? spareSmallValues_ : spareValues_;
  if (spare.size() < kSpareValues && value.capacity() <= kSpareValueBytes)
    spare.push_back(std::move(value));
}

RecordedWrite* RecordingPlatform::SpareWrite() {
  if (spareWrites_.empty()) {
    writes_.push_back(std::make_unique<RecordedWrite>());
    writes_.back()->spares = &spareWrites_;
    // Room for every one of them: giving a write back, in a destructor, never allocates.
    spareWrites_.reserve(writes_.size());
    return writes_.back().get();
  }
  RecordedWrite* write = spareWrites_.back();
  spareWrites_.pop_back();
  return write;
}

const std::string& RecordingPlatform::UuidTextOf(const BthLeUuid& uuid) {
  for (const auto& [known, text] : uuidTexts_)
    if (std::memcmp(&known, &uuid, sizeof uuid) == 0) return text;
  return uuidTexts_.emplace_back(uuid, UuidText(uuid)).second;
}

void RecordingPlatform::JournalFinal(std::uint32_t now, bool all) {
  WriteNotedEvents();
  if (!settings_.keepCardData) {
    marks_.ApplyTo(redaction_, record_);
    redaction_.Settle(record_, all ? std::nullopt : std::optional(now - kSettleMs));
  }
  if (const std::string head = SessionHeadText(record_); head != journaledHead_) {
    Journal({"S", head});
    journaledHead_ = head;
  }
  for (std::size_t d = 0; d < record_.devices.size(); ++d) {
    JournalChanged(static_cast<int>(d));
    JournalReads(static_cast<int>(d));
    JournalScript(static_cast<int>(d));
  }
  faultsChanged_.clear();
  if (const std::string tail = TailText(); tail != journaledTail_) {
    journalLines_ += tail;
    journaledTail_ = tail;
  }
}

void RecordingPlatform::JournalChanged(int device) {
  const RecordedDevice& recorded = record_.devices[static_cast<std::size_t>(device)];
  const std::string number = std::to_string(device);
  if (journaledDevices_.size() <= static_cast<std::size_t>(device))
    journaledDevices_.resize(static_cast<std::size_t>(device) + 1);
  std::string& journaled = journaledDevices_[static_cast<std::size_t>(device)];
  if (std::string head = DeviceHeadText(recorded); head != journaled) {
    Journal({"D", number, head});
    journaled = std::move(head);
  }
  if (faultsChanged_.count(device) != 0) Journal({"F", number, FaultItemsText(recorded.faults)});
}

// Each queue's values in order, up to the first one not final.
void RecordingPlatform::JournalReads(int device) {
  std::vector<ReadQueue>& reads = record_.devices[static_cast<std::size_t>(device)].reads;
  for (std::size_t q = 0; q < reads.size(); ++q) {
    ReadQueue& queue = reads[q];
    std::size_t done = 0;
    while (done < queue.values.size() &&
           !redaction_.IsOpen(ValueAt{device, false, q, queue.journaled + done})) {
      Bytes& value = queue.values[done];
      const WholeLine line(journalLines_);
      journalLines_ += "R\t";
      journalLines_ += std::to_string(device);
      journalLines_ += '\t';
      journalLines_ += std::to_string(q);
      journalLines_ += '\t';
      AppendHex(journalLines_, value.data(), value.size());
      journalLines_ += '\n';
      Journaled(value);
      ++done;
    }
    queue.values.erase(queue.values.begin(),
                       queue.values.begin() + static_cast<std::ptrdiff_t>(done));
    queue.journaled += done;
  }
}

// The script in order, up to the first value not final.
void RecordingPlatform::JournalScript(int device) {
  RecordedDevice& recorded = record_.devices[static_cast<std::size_t>(device)];
  std::size_t done = 0;
  for (; done < recorded.script.size(); ++done) {
    TimedNotification& entry = recorded.script[done];
    if (redaction_.IsOpen(ValueAt{device, true, 0, recorded.journaled + done})) break;
    JournalEntry(device, entry);
    Journaled(entry.value);
  }
  recorded.script.erase(recorded.script.begin(),
                        recorded.script.begin() + static_cast<std::ptrdiff_t>(done));
  recorded.journaled += done;
}

// The N record, written straight into the batch: its texts have no line feed (ScenarioParts.h).
void RecordingPlatform::JournalEntry(int device, const TimedNotification& entry) {
  const RecordedWrite* write = entry.after.get();
  std::string& out = journalLines_;
  const WholeLine line(out);
  out += "N\t";
  out += std::to_string(device);
  out += '\t';
  out += std::to_string(write ? write->number : 0);
  out += '\t';
  if (write) out += write->key;
  out += '\t';
  out += std::to_string(write ? entry.tick - write->tick : 0);
  out += '\t';
  AppendTimedText(out, entry);
  out += '\t';
  if (!entry.characteristic.empty()) AppendNotifyText(out, entry);
  out += '\n';
}

std::uint32_t RecordingPlatform::TimeNow() {
  const CallbackTime& time = ThisThreadsCallbackTime();
  return time.depth > 0 && time.known ? time.tick : inner_.GetTickCount();
}

std::uint32_t RecordingPlatform::SinceOpen(std::uint32_t tick) const {
  // Before the first open (a value sent while the reader was being opened) counts as its start.
  return openTick_ && Before(*openTick_, tick) ? tick - *openTick_ : 0;
}

}  // namespace cardble::record
