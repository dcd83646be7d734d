#include "readers/packet/TorvexCWriteBack.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "gatt/CharacteristicUuids.h"
#include "gatt/GlobalFlag.h"
#include "gatt/Platform.h"
#include "readers/packet/DecodeRunLength.h"

namespace cardble {
namespace {

constexpr unsigned char kHeaderPack = 0x00;
constexpr unsigned char kEndPack = 0xFF;
constexpr std::int32_t kHeaderPackLead = 4;
constexpr std::int32_t kHeaderPackCount = 16;
constexpr std::int32_t kDataPackStride = 19;

// 0 marks "no message" and "no pack": a tick of exactly 0 (a fresh clock, or the wrap) must not
// read as one. Only the markers are moved off 0; time-outs are measured from the real tick, or a
// message begun at tick 0 would look 2^32 - 1 ms old at once.
std::uint32_t AsMarker(std::uint32_t tick) { return std::max<std::uint32_t>(tick, 1); }
std::uint32_t NonZeroTick() { return AsMarker(ThePlatform().GetTickCount()); }

}  // namespace

TorvexCWriteBack::TorvexCWriteBack(GattDeviceContext* context) : TorvexOverGatt(context) {
  watcherWake_ = ThePlatform().CreateEvent(false, false);
}

// Handlers have stopped before any destructor runs; what is left is the watcher thread.
TorvexCWriteBack::~TorvexCWriteBack() {
  watchersStopping_ = true;
  StopSwipeEndWatcher();
  if (watcherWake_ != kInvalidHandle) ThePlatform().CloseHandle(watcherWake_);
}

std::int32_t TorvexCWriteBack::Receive(unsigned char* buffer, std::int32_t* length) {
  const std::int32_t result = TorvexOverGatt::Receive(buffer, length);
  if (result != 0) return result;
  WriteBack();
  return 0;
}

bool TorvexCWriteBack::Subscribe(GattDeviceContext* /*context*/) {
  packHandlerRegistered_ = false;
  return SubscribeWithRetries([this] {
    // A second registration of the same handler would hand every pack over twice.
    if (CurrentGlobalFlag() == 1 && !packHandlerRegistered_)
      packHandlerRegistered_ =
          RegisterHandler(Char0201Uuid, [this](const unsigned char* data, std::int32_t length,
                                               void*) { PackHandler(data, length); }) == 0;
    return RegisterHandler(Char0202Uuid, [this](const unsigned char* data, std::int32_t length,
                                                void*) { BlockStatusHandler(data, length); });
  });
}

void TorvexCWriteBack::RememberStatus(const StatusNotification& status) {
  writeBack = static_cast<std::uint16_t>(status.kind | (status.detail << 8));
}

void TorvexCWriteBack::WriteBack() {
  const std::uint16_t bytes = writeBack;
  const unsigned char record[] = {static_cast<unsigned char>(bytes & 0xFF),
                                  static_cast<unsigned char>(bytes >> 8), 0x00};
  if (deviceContext != nullptr)
    deviceContext->WriteCharacteristic(serviceHandle, &Char0203Uuid, record, sizeof record);
}

// ---- Block path ----

void TorvexCWriteBack::BlockStatusHandler(const unsigned char* data, std::int32_t length) {
  const std::optional<StatusNotification> status = StatusNotification::Parse(data, length);
  if (!status) return;
  RememberStatus(*status);
  if (status->IsResponse()) {
    readCharacteristic = &Char0200Uuid;
    Deliver(kStatusEvent, sizeof kStatusEvent);
    return;
  }
  if (!status->IsBlock()) return;
  readCharacteristic = &Char0201Uuid;
  // A pack message's watcher may wipe assembly at any moment.
  std::lock_guard hold(packLock);
  if (messageStartTick == 0) messageStartTick = NonZeroTick();
  TakeBlock(
      *status,
      [this](unsigned char* place, std::int32_t requested) {
        std::int32_t count = requested;
        const bool ok = Receive(place, &count) == 0;
        return BlockRead{ok, count};
      },
      [this](const MessageHeader& header, std::int32_t total) {
        DeliverBlockMessage(header, total);
      });
}

void TorvexCWriteBack::TakeBlock(const StatusNotification& status, const BlockFetch& fetch,
                                 const MessageDelivery& deliver) {
  const int index = status.detail;
  if (!BlockAssembly::HasSlot(index)) {
    Report(kBlockFailed, "receive data failed");
    return;
  }
  unsigned char* place = assembly.Slot(index);
  const std::int32_t room = BlockAssembly::RoomAt(index);
  const BlockRead read = fetch(place, std::clamp(status.length, 0, room));
  const std::int32_t count = std::clamp(read.count, 0, room);
  Append(place, static_cast<std::uint32_t>(count));
  if (!read.ok) {
    Report(kBlockFailed, "receive data failed");
    return;
  }
  if (count >= BlockAssembly::kSlotSize) return;  // more blocks follow
  deliver(assembly.Header(), index * BlockAssembly::kSlotSize + count);
  Clear();
  assembly.Wipe();
}

void TorvexCWriteBack::DeliverBlockMessage(const MessageHeader& header, std::int32_t total) {
  messageStartTick = 0;
  compressed = header.type != 0x00;
  expectedLength = header.decodedLength;
  if (compressed)
    DecodeAndCheck(assembly.Data() + MessageHeader::kSize, total - MessageHeader::kSize,
                   expectedLength, std::nullopt);
  else
    DeliverWhole(total);
}

void TorvexCWriteBack::DecodeAndCheck(const unsigned char* payload, std::int32_t count,
                                      std::int32_t expected,
                                      std::optional<unsigned char> typeByte) {
  // The type byte, when the reader wants it, goes in front of the decoded bytes in one area.
  std::array<unsigned char, 1 + kDecodeAreaSize> area;
  unsigned char* decoded = area.data() + 1;
  std::int32_t length = kDecodeAreaSize;
  if (DecodeRunLength(payload, count, decoded, &length) != kRunLengthDecoded) {
    failed = true;
    Report(kMessageFailed, "Decompress data error");
    return;
  }
  if (length != expected) {
    failed = true;
    Report(kMessageFailed, "Decompress data length error");
    return;
  }
  if (typeByte) {
    area[0] = *typeByte;
    Deliver(area.data(), length + 1);
  } else {
    Deliver(decoded, length);
  }
}

void TorvexCWriteBack::DeliverWhole(std::int32_t total) { Deliver(assembly.Data(), total); }

// ---- Pack path ----

void TorvexCWriteBack::PackHandler(const unsigned char* data, std::int32_t length) {
  if (data == nullptr || length < 1) return;
  Append(data, static_cast<std::uint32_t>(length));
  const std::uint32_t now = ThePlatform().GetTickCount();
  lastPackTick = AsMarker(now);
  if (data[0] == kEndPack)
    TakeEndPack(data, length);
  else
    TakeDataOrHeaderPack(data, length, now);
}

void TorvexCWriteBack::TakeDataOrHeaderPack(const unsigned char* data, std::int32_t length,
                                            std::uint32_t now) {
  std::optional<std::uint32_t> begun;
  {
    std::lock_guard hold(packLock);
    if (messageStartTick == 0) {
      messageStartTick = AsMarker(now);
      endSeen = false;
      failed = false;
      begun = ++messageGeneration_;
    }
    if (data[0] == kHeaderPack)
      PlaceHeaderPack(data, length);
    else
      PlaceDataPack(data, length);
  }
  // Outside the lock: the previous message's watcher may be waiting for it while it is joined.
  if (begun) StartSwipeEndWatcher(*begun, now);
}

void TorvexCWriteBack::PlaceDataPack(const unsigned char* data, std::int32_t length) {
  const int number = data[0];
  const std::int32_t offset = kHeaderPackCount + (number - 1) * kDataPackStride;
  const std::int32_t bytes = length - 1;
  std::memcpy(assembly.Data() + offset, data + 1,
              static_cast<std::size_t>(std::min(bytes, BlockAssembly::kSize - offset)));
  CountPack(number, bytes);
  highestPack = std::max(highestPack, number);
}

// A header pack shorter than its 4 leading bytes has neither the decoded length nor the coding of
// the message: the message cannot be delivered and fails at its end pack.
void TorvexCWriteBack::PlaceHeaderPack(const unsigned char* data, std::int32_t length) {
  if (length < kHeaderPackLead) {
    failed = true;
    return;
  }
  compressed = data[1] == 0x01;
  expectedLength = (data[2] << 8) | data[3];
  std::memcpy(assembly.Data(), data + kHeaderPackLead,
              static_cast<std::size_t>(std::min(length - kHeaderPackLead, BlockAssembly::kSize)));
  CountPack(0, kHeaderPackCount);
}

// A pack that comes again replaces its place in assembly and its count.
void TorvexCWriteBack::CountPack(int number, std::int32_t bytes) {
  byteCount += bytes - packCounted_[number];
  packCounted_[number] = bytes;
  packReceived[number] = 1;
}

void TorvexCWriteBack::TakeEndPack(const unsigned char* data, std::int32_t length) {
  const bool inProgress = messageStartTick != 0;
  if (inProgress) {
    packTotal = length > 1 ? data[1] : highestPack + 1;
    if (length > 1 && packTotal > highestPack + 1 && !PauseUnlessClosing(kEndPackPauseMs)) return;
  }
  {
    std::lock_guard hold(packLock);
    // A time-out during the pause has dropped the message already and left failed set.
    if (inProgress && messageStartTick != 0) MarkMissingPacks();
    // From here the message is this pack's: a watcher that wakes late backs off.
    endSeen = true;
  }
  if (watcherStarted) {
    if (!PauseUnlessClosing(kWatcherStopWaitMs)) return;
    lastPackTick = 0;
    ThePlatform().SetEvent(watcherWake_);
  }
  std::lock_guard hold(packLock);
  DeliverPackMessage();
  DropPackMessage();
  failed = false;
}

// The header pack's mark is not examined: a message may be plain data packs.
void TorvexCWriteBack::MarkMissingPacks() {
  for (int number = 1; number < packTotal; ++number)
    if (packReceived[number] != 1) failed = true;
}

void TorvexCWriteBack::DeliverPackMessage() {
  if (failed) {
    Report(kMessageFailed, "Failed to get all packs");
    return;
  }
  // Packs longer than 20 bytes count more than their places hold; never beyond assembly.
  const std::int32_t count = std::min<std::int32_t>(byteCount, BlockAssembly::kSize);
  if (compressed)
    DecodeAndCheck(assembly.Data(), count, expectedLength, std::nullopt);
  else
    Deliver(assembly.Data(), count);
}

// Every mark goes with the bytes: a mark left behind would vouch for a pack whose bytes are gone.
// The connection's store holds the same card data and goes too.
void TorvexCWriteBack::DropPackMessage() {
  packReceived.fill(0);
  packCounted_.fill(0);
  assembly.Wipe();
  Clear();
  byteCount = 0;
  packTotal = 0;
  messageStartTick = 0;
}

// ---- Swipe-end watcher ----

void TorvexCWriteBack::StartSwipeEndWatcher(std::uint32_t generation, std::uint32_t start) {
  RetireSwipeEndWatcher();
  const Handle thread =
      ThePlatform().StartThread([this, generation, start] { SwipeEndWatcher(generation, start); });
  if (thread == kInvalidHandle) return;
  watcherThread_ = thread;
  watcherStarted = true;
}

// The previous message's watcher ends at its next look, the generation having moved on, and is
// joined. One that is already reporting its time-out is left to finish on its own: it touches
// nothing after the report, and the host may be destroying the connection from inside the report,
// waiting for this very handler to return.
void TorvexCWriteBack::RetireSwipeEndWatcher() {
  const Handle thread = watcherThread_.exchange(kInvalidHandle);
  if (thread == kInvalidHandle) return;
  bool reporting = false;
  {
    std::lock_guard hold(packLock);
    reporting = std::exchange(watcherReporting_, false);
  }
  if (reporting)
    ThePlatform().DetachThread(thread);
  else
    EndWatcherThread(thread);
}

void TorvexCWriteBack::StopSwipeEndWatcher() {
  const Handle thread = watcherThread_.exchange(kInvalidHandle);
  if (thread != kInvalidHandle) EndWatcherThread(thread);
}

void TorvexCWriteBack::EndWatcherThread(Handle thread) {
  Platform& platform = ThePlatform();
  platform.SetEvent(watcherWake_);
  // Destroyed from the listener the watcher itself called: it touches nothing after that call.
  if (platform.IsCurrentThread(thread))
    platform.DetachThread(thread);
  else
    platform.JoinThread(thread);
}

void TorvexCWriteBack::SwipeEndWatcher(std::uint32_t generation, std::uint32_t start) {
  Platform& platform = ThePlatform();
  while (!watchersStopping_ && messageGeneration_ == generation) {
    if (lastPackTick == 0 && endSeen) return;
    if (platform.GetTickCount() - start > kSwipeEndTimeoutMs) {
      TimeOutMessage(generation);
      return;
    }
    if (platform.WaitForSingleObjectEx(watcherWake_, kWatcherPollMs, false) == kWaitFailed)
      platform.Sleep(kWatcherPollMs);
  }
}

// Drops the message, unless it has ended or been replaced meanwhile. The report comes last: a
// host may destroy the connection from inside it.
void TorvexCWriteBack::TimeOutMessage(std::uint32_t generation) {
  {
    std::lock_guard hold(packLock);
    if (watchersStopping_ || messageGeneration_ != generation || endSeen) return;
    watcherReporting_ = true;
    failed = true;
    DropPackMessage();
  }
  Report(kMessageFailed, "time out for swipe end");
}

}  // namespace cardble
