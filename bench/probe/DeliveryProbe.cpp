// A message must reach the host inside the platform callback that delivered its last value, on
// the notification thread, with no hop to another thread; only the pauses the reader's protocol
// prescribes may lie in between. The world's record observer marks each value as the platform
// hands it over; the host's callback notes where and when it runs; an action posted behind the
// last value tells whether the delivery came before that value's callback returned.
#include <atomic>
#include <thread>

#include "gatt/CharacteristicUuids.h"
#include "platform/sim/SimUuid.h"
#include "probe/Probes.h"
#include "readers/packet/PackPath.h"
#include "support/BenchWorld.h"
#include "support/CpuClock.h"
#include "support/ReaderWorlds.h"

namespace cardble::bench {
namespace {

constexpr const char* kReader = "Delivering reader";

struct Message {
  const char* name;
  test::TorvexShape shape;
  bool packMode;
  const Guid* characteristic;
  std::vector<Bytes> values;
  std::vector<Bytes> reads;  // answers to the reads of Char0201Uuid the values ask for
  double prescribedPauseMs;
};

// The observer and the host's callback fill this in, and MeasureDelivery reads it once the world
// is idle. notificationThread is set again by each value; the plain members below deliveries are
// written by the first delivery alone.
struct Observed {
  std::atomic<int> notified{0};
  std::atomic<std::int64_t> lastNotifiedNs{0};
  std::thread::id notificationThread;
  std::atomic<int> deliveries{0};
  int notifiedAtDelivery = 0;
  std::int64_t deliveredNs = 0;
  std::thread::id deliveryThread;
};

void CARDBLE_CDECL NoteDelivery(iConnection*, const unsigned char*, std::int32_t, void* context) {
  auto* observed = static_cast<Observed*>(context);
  // The post-increment yields the count before this call, so a second delivery is counted but
  // leaves the first one's time, thread and notification count in place.
  if (observed->deliveries++ > 0) return;
  observed->deliveredNs = RealNs();
  observed->notifiedAtDelivery = observed->notified;
  observed->deliveryThread = std::this_thread::get_id();
}

DeliveryFinding MeasureDelivery(const Message& message) {
  BenchWorld bench;
  const int device = bench.Add(test::TorvexDevice(kReader, message.shape));
  // Open looks the reader up among the names Enumerate collected, so the device must be added and
  // enumerated first.
  bench.Enumerate();
  SetGlobalFlag(message.packMode ? 1 : 0);
  TorvexOverGatt* connection = bench.Open(kReader);
  Observed observed;
  connection->SetDataCallback(&NoteDelivery, &observed);
  bench.world.SetObserver([&observed, device](const sim::Record& record) {
    if (record.kind != sim::Record::Kind::kNotify || record.device != device) return;
    observed.notificationThread = std::this_thread::get_id();
    observed.lastNotifiedNs = RealNs();
    ++observed.notified;
  });
  // Queued ahead of the values, because the handling of a status can start as soon as it is
  // notified and needs its block ready by then.
  for (const Bytes& read : message.reads)
    bench.world.QueueRead(device, sim::LongUuid(Char0201Uuid), read);
  std::atomic<bool> deliveredBeforeMarker{false};
  for (const Bytes& value : message.values)
    bench.world.Notify(device, sim::LongUuid(*message.characteristic), value);
  bench.world.Post([&] { deliveredBeforeMarker = observed.deliveries > 0; });
  bench.world.WaitForIdle();
  bench.world.SetObserver(nullptr);
  const int count = static_cast<int>(message.values.size());
  DeliveryFinding finding;
  finding.message = message.name;
  finding.notifications = count;
  finding.prescribedPauseMs = message.prescribedPauseMs;
  // Without a delivery both flags stay false and the latency stays 0; the other fields still
  // describe the message.
  if (observed.deliveries == 0) return finding;
  finding.onNotificationThread = observed.deliveryThread == observed.notificationThread;
  // The count alone is not enough, since a delivery made after the last callback returned would
  // see it complete as well. Of the 16 blocks, a delivery during the 15th gives 15 == 16 and fails
  // on the count; one that comes after the marker fails on deliveredBeforeMarker.
  finding.insideLastCallback = observed.notifiedAtDelivery == count && deliveredBeforeMarker;
  // Nanoseconds become microseconds: 250000 gives 250.0. A prescribed pause is included, and a
  // delivery ahead of the last value gives a negative figure.
  finding.latencyUs = static_cast<double>(observed.deliveredNs - observed.lastNotifiedNs) / 1e3;
  return finding;
}

// size must be at least 1, because the first byte is overwritten: Filled(8, 0x02, 0x63) gives 0x02
// and seven bytes of 0x63.
Bytes Filled(std::size_t size, unsigned char first, unsigned char fill) {
  Bytes value(size, fill);
  value[0] = first;
  return value;
}

Message BlockMessage() {
  Message message{"8 KB block message (16 blocks)",
                  test::TorvexShape::kCWriteBack,
                  false,
                  &Char0202Uuid,
                  {},
                  {},
                  0};
  for (int i = 0; i < 16; ++i) {
    // The length goes low byte first into the status: 512 is 0x0200 and becomes 00 02, 511 is
    // 0x01FF and becomes FF 01.
    const int length = i < 15 ? 512 : 511;
    message.values.push_back({0x01, static_cast<unsigned char>(i),
                              static_cast<unsigned char>(length & 0xFF),
                              static_cast<unsigned char>(length >> 8)});
    message.reads.push_back(Bytes(static_cast<std::size_t>(length), 0x55));
  }
  message.reads.front()[0] = 0x00;  // plain type
  return message;
}

}  // namespace

std::vector<DeliveryFinding> MeasureDeliveries() {
  const Message messages[] = {
      {"status event",
       test::TorvexShape::kCWriteBack,
       false,
       &Char0202Uuid,
       {{0x00, 0x00, 0x00, 0x00}},
       {},
       0},
      {"fragment message (3 fragments and the end marker)",
       test::TorvexShape::kC,
       false,
       &Char0201Uuid,
       {Filled(20, 0x00, 0x61), Filled(20, 0x01, 0x62), Filled(8, 0x02, 0x63), {0xFF}},
       {},
       0},
      BlockMessage(),
      {"44-byte pack message (4 packs)",
       test::TorvexShape::kCWriteBack,
       true,
       &Char0201Uuid,
       {{0x00, 0x00, 0x00, 44, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
        Filled(20, 0x01, 0x42),
        Filled(10, 0x02, 0x43),
        {0xFF, 0x03}},
       {},
       static_cast<double>(PackPath::kWatcherStopWaitMs)},
  };
  std::vector<DeliveryFinding> findings;
  // Each call builds and tears down its own BenchWorld, so neither the global flag nor an unread
  // answer reaches the next message.
  for (const Message& message : messages) findings.push_back(MeasureDelivery(message));
  return findings;
}

}  // namespace cardble::bench
