// The session recorder at the platform seam: a decorator of any platform (Windows, BlueZ, the
// simulated world) that passes every call through unchanged and writes down, as a scenario's
// devices, what the stack answered: the devices, friendly names, services and characteristics in
// the order they were listed, every read's value, every platform error with its operation, every
// notification with its time since the first open, and the presence poll finding a device gone.
// The host side of the session reaches it through SessionRecorder; what the readers say of the
// bytes they take, through FramingObserver (installed when card data is redacted).
//
// The session goes to its journal (SessionJournal.h) as it comes: every quarter of a second while
// a connection is open, a thread of the recorder's appends what came since and syncs the journal,
// so that a host killed loses less than the last second, and the recorder's memory holds only what
// is not there yet. A value goes to the journal only once its bytes are final: once the readers
// have let go of it (its framing is then known) or, for a message still in progress, half a second
// after it came, settled then as it is (its unmarked bytes filler: the journal never holds card
// bytes in clear, and a message whose framing only comes later than that replays as a failed one).
// Entries behind a value not yet final wait with it, so that each list keeps its order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/FramingObserver.h"
#include "base/LibraryMutex.h"
#include "record/MarkLog.h"
#include "record/Redaction.h"
#include "record/SessionJournal.h"
#include "record/SessionRecord.h"
#include "record/SessionRecorder.h"
#include "seam/Platform.h"

namespace cardble::record {

struct RecordingSettings {
  std::string path;
  bool keepCardData = false;
  bool redactCommands = false;
  std::optional<std::string> timeScale;
};

class RecordingPlatform final : public Platform, public SessionRecorder, public FramingObserver {
 public:
  RecordingPlatform(Platform& inner, RecordingSettings settings);

  // A recording refused from the start (its target, its journal) is said by SayStartFailure, once
  // the platform is chosen: the diagnostics log reaches the platform itself, so the constructor,
  // which runs while it is being chosen, cannot log.
  bool HasStartFailure() const { return startFailure_.has_value(); }
  void SayStartFailure();

  // Writes the session so far (from its journal into a temporary file, then a rename); false
  // when it could not be written.
  bool WriteRecording();
  // The same as the process ends. In a Windows DLL that is while the DLL is unloaded, after the
  // process's end stopped every other thread wherever it was, perhaps holding the record's lock
  // for good: so the lock is waited for a bounded time only, and the file, left alone then, stays
  // as it was last written.
  bool WriteRecordingAtExit();

  // --- Kernel half: passed through ---
  Handle StartThread(std::function<void()> body) override;
  void JoinThread(Handle thread) override;
  void DetachThread(Handle thread) override;
  bool IsCurrentThread(Handle thread) override;
  Handle CreateEvent(bool manualReset, bool initialState) override;
  bool SetEvent(Handle event) override;
  bool CloseEvent(Handle event) override;
  std::uint32_t WaitForSingleObjectEx(Handle event, std::uint32_t milliseconds,
                                      bool alertable) override;
  void Sleep(std::uint32_t milliseconds) override;
  std::uint32_t GetTickCount() override;
  bool AppendToFile(const char* path, const void* bytes, std::size_t count) override;
  std::uint32_t GetEnvironmentVariable(const char* name, char* buffer, std::uint32_t size) override;
  bool CloseHandle(Handle handle) override;

  // --- Device half: passed through and recorded ---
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

  // --- Host side (RecordingHostSide.cpp) ---
  std::uint32_t Now() override;
  void Enumerated(std::uint32_t started, std::int32_t count) override;
  void GlobalFlagSet(std::uint32_t started, std::int32_t value) override;
  void Opened(std::uint32_t started, const char* name, const void* connection) override;
  void Sent(std::uint32_t started, const void* connection, const unsigned char* data,
            std::int32_t length) override;
  void Received(std::uint32_t started, const void* connection, std::int32_t capacity,
                std::int32_t result, const unsigned char* data, std::int32_t length) override;
  void Closed(std::uint32_t started, const void* connection) override;
  void Delivered(const void* connection, const unsigned char* data, std::int32_t length,
                 bool cardData) override;
  void Reported(const void* connection, std::int32_t code, const char* text) override;
  void Disconnected(const void* connection, const char* name) override;

  // --- The readers' marks: noted under the record's lock, applied as the journal is appended ---
  void Copied(const unsigned char* from, const unsigned char* to, std::size_t count) override;
  void Forgotten(const unsigned char* at, std::size_t count) override;
  void Framing(const unsigned char* at, std::size_t count) override;
  void Run(const unsigned char* pair, std::size_t count) override;
  void Coded(const unsigned char* at, std::size_t count) override;

 private:
  // A registration's own callback, which records each value change before handing it on.
  struct Trampoline {
    RecordingPlatform* recorder;
    int device;
    std::string characteristic;
    GattEventCallback callback;
    void* context;
  };
  static void OnValueChanged(std::int32_t eventType, void* eventOut, void* context);
  // The value as it came, in the device's script, and its arrival noted for the redaction.
  void RecordArrival(const Trampoline& trampoline, const BthLeGattCharacteristicValue& value);
  // Notes a mark (note is given the log) under the record's lock, and says whether a batch is due.
  template <typename Note>
  void NoteMark(Note note);
  // The journal's thread: appends what came and syncs it, every kJournalPeriod, for as long as
  // the process.
  void KeepJournal();
  void SyncJournal();
  // The host's connections, which the journal's thread lives for.
  void ConnectionOpened();
  void ConnectionClosed();
  // Appends to the journal what is final, everything when `all` (a close, the end); `held` is
  // lock_, with writing_ held. Synced unless `sync` is false (the journal's thread syncs it).
  void AppendToJournal(bool all, std::unique_lock<LibraryMutex> held, bool sync = true);
  // With no lock held, when more came than a batch holds: has the journal's thread append it, off
  // the thread that hands values over; appends it at once when there is no such thread or far more
  // came, so that the memory stays bounded however fast it comes.
  void KeepBounded();
  // Wakes the journal's thread for a batch; false when there is none to wake.
  bool AskJournalThread();
  // Appends to the journal everything and writes the recording from it, `held` being lock_,
  // with writing_ held.
  bool WriteWith(std::unique_lock<LibraryMutex> held);
  // Says on stderr and in the diagnostics log why the file was not written; false. With writing_
  // held.
  bool Unwritten(const char* reason);
  bool SayUnwritten(const char* reason) const;

  // All below with lock_ held.
  // The journal lines of the values that are final, and of what changed in the devices'
  // descriptions and the session's settings.
  void JournalFinal(std::uint32_t now, bool all);
  void JournalScript(int device);
  void JournalReads(int device);
  void JournalChanged(int device);
  std::string TailText() const;
  void Journal(std::initializer_list<std::string_view> fields);
  void JournalEntry(int device, const TimedNotification& entry);
  // Says whether what waits for the journal fills a batch (overfull_) or far more (overloaded_).
  void Waiting();
  // A value's bytes in a buffer a journaled value left, counted as waiting for the journal; and
  // its buffer given back once it is journaled. A session's values cost no allocation each.
  Bytes TakeValue(const unsigned char* data, std::size_t count);
  void Journaled(Bytes& value);
  // A write to fill in: one no device and no notification refers to any more, when there is one.
  RecordedWrite* SpareWrite();
  // A characteristic's text, made once.
  const std::string& UuidTextOf(const BthLeUuid& uuid);
  std::optional<int> KnownDevice(const std::wstring& instanceId) const;
  int DeviceWithInstanceId(const std::wstring& instanceId);
  // The device of the record that the interface a walk has reached is, when the walk has met the
  // record's devices in their order so far (the replay lists them so); else none. A device the
  // record does not hold yet is added without a name (its detail failed: no path, no instance
  // identifier); one added so that the instance identifier read is, when that device is the
  // record's next anonymous one, fills it in.
  std::optional<int> DeviceAtWalk(Handle set);
  int DeviceOfWalk(Handle set, const std::wstring& instanceId);
  void DetailFailed(Handle set, std::uint32_t error);
  std::optional<int> DeviceOfHandle(Handle handle) const;
  const std::string& LastPathOfSet(Handle set) const;
  std::optional<int> DeviceOfSet(Handle set) const;
  void RecordGone(int device, std::uint32_t now);
  // The device answered, or a poll found it there.
  void Seen(int device, std::uint32_t now);
  void AddAnswer(int device, const char* operation, const std::string& characteristic,
                 HResult answer);
  std::string CharacteristicAt(int device, std::uint16_t attributeHandle) const;
  // The waits for the events handed to the host since its previous step: as many waits for the
  // last of them as there were events like it, else a wait would end at an earlier one.
  void AddWaitsForEvents();
  // The events since then are no more to be waited for (the answer of a step).
  void EndStretch();
  void AddStep(RecordedStep step, std::uint32_t started, std::uint32_t now);
  std::uint32_t SinceOpen(std::uint32_t tick) const;
  // The platform's time now: inside a value's callback, the time the thread last read there when
  // nothing since let time pass (an event the callback hands to the host, a write it makes after a
  // read); else read from the platform.
  std::uint32_t TimeNow();
  // Writes the event down after those noted before it.
  void AddEvent(const RecordedEvent& event, std::uint32_t now);
  // The events handed over as data and reports, the many of a session, are only noted as they
  // come (a copy of their bytes into a buffer kept for its capacity) and written down (their text,
  // journal line and count in the stretch) by the next step, event or batch, off the thread that
  // hands them over. Each list keeps its order: the events' own, and every step after the events
  // before it.
  void NoteEvent(const RecordedEvent& event, std::uint32_t now);
  void WriteNotedEvents();
  void WriteEvent(const RecordedEvent& event, std::uint32_t now);
  // The number a step or event names its connection by; 0 when it needs none.
  int ConnectionNumber(const void* connection) const;

  Platform& inner_;
  const RecordingSettings settings_;
  // One writer of the journal and the file at a time (the journal's thread, a close, the end).
  LibraryMutex writing_;
  // The journal's thread syncs it under this lock alone, so that a writer never waits for the
  // disk; the journal is removed with both held.
  LibraryMutex syncing_;
  SessionJournal journal_;                   // written with writing_ held
  std::string appending_;                    // the batch being appended; with writing_ held
  std::atomic<bool> finished_{false};        // the process ended
  bool journalFailed_ = false;               // the journal could not be made
  std::optional<std::string> startFailure_;  // why, when it was refused at the start
  std::mutex threadLock_;                    // the journal's thread's and the open connections'
  std::condition_variable threadWake_;
  std::thread journalThread_;
  bool stopThread_ = false;
  bool batchWanted_ = false;             // a batch is full: the thread appends it now
  std::atomic<bool> batchAsked_{false};  // the same, until the batch is appended
  int openConnections_ = 0;
  bool journaledSinceWrite_ = true;  // with writing_ held
  bool lastWritten_ = false;         // with writing_ held
  bool failureSaid_ = false;         // with writing_ held
  bool journalBroken_ = false;       // a batch could not be written; with writing_ held
  // Every write's record ever made (as many as were referred to at once), and those free;
  // before the record, whose references to them go back here as it is destroyed.
  std::vector<std::unique_ptr<RecordedWrite>> writes_;
  std::vector<RecordedWrite*> spareWrites_;
  LibraryMutex lock_;  // the record; never held while a platform call or a host callback runs
  SessionRecord record_;
  std::string journalLines_;          // not yet appended
  std::size_t unjournaled_ = 0;       // values not yet journaled
  std::size_t unjournaledBytes_ = 0;  // and their bytes
  std::vector<Bytes> spareValues_;    // buffers of journaled values, for the next ones
  std::vector<Bytes> spareSmallValues_;
  std::deque<std::pair<BthLeUuid, std::string>> uuidTexts_;  // never moved once made
  std::string eventText_;              // the event being written down; then swapped with lastEvent_
  std::atomic<bool> overfull_{false};  // more than a batch is waiting
  std::atomic<bool> overloaded_{false};        // far more: whoever adds waits to append it
  std::string journaledHead_;                  // the last session opening journaled
  std::vector<std::string> journaledDevices_;  // the last opening journaled, by device
  std::set<int> faultsChanged_;                // devices whose fault items changed since
  std::string journaledTail_;
  Redaction redaction_;
  MarkLog marks_;                     // not yet applied to redaction_
  std::map<Handle, int> setDevices_;  // device lists narrowed to one device
  // The enumeration fetches a path and then reads its node's instance identifier; the opening of a
  // service reads the node's parent and then fetches its path. Each does so within one device
  // list, so the list remembers the last of each to tie a path to its device. (Kept per list, not
  // per thread: a thread_local string under mingw-w64's emulated TLS may be destroyed after its
  // storage is freed, which corrupted the heap as a library thread ended.)
  struct SetLookup {
    std::string lastPath;
    std::optional<std::wstring> pendingParent;
  };
  std::map<Handle, SetLookup> setLookups_;
  // The enumeration's lists of every Bluetooth LE device: per interface listed so far, in order,
  // the device of the record it is (-1: not known).
  std::map<Handle, std::vector<int>> walks_;
  std::map<Handle, int> fileDevices_;  // opened device and service handles
  std::map<std::string, int> pathDevices_;
  std::map<std::pair<int, std::uint16_t>, std::string> characteristicsByHandle_;
  std::map<int, std::uint32_t> lastSeen_;  // per device: its last answer's tick (it was there)
  std::map<int, std::uint32_t> goneAt_;    // per device: the tick of the poll that found it gone
  std::deque<std::unique_ptr<Trampoline>> trampolines_;  // kept while the recorder lives
  std::optional<std::uint32_t> openTick_;
  std::optional<std::uint32_t> lastStepEnd_;
  std::uint32_t lastActivity_ = 0;
  bool closedLast_ = false;  // the last step was a close
  std::set<std::string> openedNames_;
  // The host's connections open now, each by the number of the open step that made it (every
  // open step counts, a failed one too, as the replay counts them), and how many open steps
  // there were.
  std::map<const void*, int> connections_;
  int opens_ = 0;
  // The events handed to the host since its last step: how many of each, the last one and when.
  std::map<std::string, std::size_t, std::less<>> stretch_;
  std::string lastEvent_;
  std::uint32_t lastEventTick_ = 0;
  struct NotedEvent {
    RecordedEvent::Kind kind = RecordedEvent::Kind::kData;
    std::string text;
    std::int32_t number = 0;
    Bytes bytes;  // none of a redacted recording's card data
    std::size_t length = 0;
    bool cardData = false;
    int connection = 0;
    std::uint32_t tick = 0;
  };
  // Those from firstNoted_ to noted_ wait to be written down; the rest are kept for their room.
  std::vector<NotedEvent> notedEvents_;
  std::size_t firstNoted_ = 0;
  std::size_t noted_ = 0;
};

}  // namespace cardble::record
