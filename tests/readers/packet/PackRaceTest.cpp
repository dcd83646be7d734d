// TorvexCWriteBack's pack path under threads: the SwipeEndWatcher of each message against the
// end pack, the next message and the connection's destruction (also from inside the host's
// callbacks). Run under ThreadSanitizer with ctest -R PackRace.
#include <atomic>
#include <chrono>
#include <thread>

#include "PacketReaderTest.h"
#include "gatt/CharacteristicUuids.h"
#include "readers/packet/TorvexCWriteBack.h"
#include "support/TestReader.h"

namespace cardble::test {
namespace {

using ::testing::UnorderedElementsAre;
using namespace std::chrono_literals;

// 1800 simulated ms are 18 real ms: time-outs come within moments.
constexpr double kRacingScale = 100;
const Bytes kHeader = Concat({{0x00, 0x00, 0x00, 0x2C}, Literals(16)});
const Bytes kPack1 = Concat({{0x01}, Literals(19)});
const Bytes kPack2 = Concat({{0x02}, Literals(9)});
const Bytes kMessage = Concat({Literals(16), Literals(19), Literals(9)});
const Bytes kEnd{0xFF, 0x03};

bool Eventually(const std::function<bool()>& condition) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms))
    if (condition()) return true;
  return condition();
}

class PackRaceTest : public PacketReaderTest {
 protected:
  void SetUp() override {
    PacketReaderTest::SetUp();
    SetGlobalFlag(1);
    connection = Open(TorvexDevice("Reader", TorvexShape::kCWriteBack));
    ASSERT_NE(dynamic_cast<TorvexCWriteBack*>(connection), nullptr);
  }
  void Packs(std::initializer_list<Bytes> packs) {
    for (const Bytes& pack : packs) Notify(Char0201Uuid, pack);
  }
  // The connection's worker thread and its one swipe-end watcher.
  static constexpr int kWorkerAndWatcher = 2;

  iConnection* connection = nullptr;
};

// Messages back to back: none times out, and one watcher thread times them all; no thread is
// started per message. The clock is stopped and stepped by half a time-out after each message:
// a watcher that kept counting from an earlier message would time the third one out.
TEST_F(PackRaceTest, QuickMessagesNeverTimeOutAndNeverPileUpWatchers) {
  world.SetTimeScale(0);
  std::atomic<int> mostThreads{0};
  host.SetDataAction(
      [&](iConnection*) { mostThreads = std::max(mostThreads.load(), world.LiveThreads()); });
  constexpr int kMessages = 100;
  for (std::size_t i = 1; i <= kMessages; ++i) {
    Packs({kHeader, kPack1, kPack2, kEnd});
    // The end pack's handling pauses on the clock before the message is handed over.
    AdvanceUntil([&] { return host.Deliveries().size() >= i; });
    world.Advance(TorvexCWriteBack::kSwipeEndTimeoutMs / 2);
  }
  Settle();
  EXPECT_THAT(Texts(), IsEmpty());
  const std::vector<Bytes> delivered = Delivered();
  EXPECT_EQ(delivered.size(), static_cast<std::size_t>(kMessages));
  EXPECT_THAT(delivered, ::testing::Each(kMessage));
  EXPECT_EQ(mostThreads, kWorkerAndWatcher);
  EXPECT_EQ(world.LiveThreads(), kWorkerAndWatcher);
}

// The host's callback for a block message takes its time; the pack message timing out meanwhile
// is still reported: no lock of the connection is held while the host runs. The clock is
// stopped, so the time-out comes only from the callback's steps, however slow the machine. It is
// stepped, not moved once: a wait begun just after a step counts from there, as a platform's
// relative time-out does, and only a later step reaches its end.
TEST_F(PackRaceTest, TimeOutIsReportedWhileTheHostHandlesAnotherMessage) {
  constexpr auto kStepWait = std::chrono::milliseconds(100);
  world.SetTimeScale(0);
  std::atomic<bool> heardInside{false};
  host.SetDataAction([&](iConnection*) {
    world.Advance(TorvexCWriteBack::kSwipeEndTimeoutMs + 200);
    for (int step = 0; step < 40 && !(heardInside = host.WaitForEvents(1, kStepWait)); ++step)
      world.Advance(TorvexCWriteBack::kSwipeEndTimeoutMs / 4);
  });
  Packs({kHeader});
  Settle();
  world.QueueRead(device, sim::LongUuid(Char0201Uuid), {0x01, 0x00, 0x04, 0x41, 0x41, 0x03, 0x42});
  Status(0x01, 0x00, 7);
  Settle();
  EXPECT_TRUE(heardInside) << "the report waited for the host's callback";
  EXPECT_THAT(Texts(), ElementsAre("time out for swipe end"));
  EXPECT_THAT(Delivered(), ElementsAre(Bytes{0x41, 0x41, 0x41, 0x42}));
}

// The end pack arriving about when the watcher times out: the message is either delivered, or
// timed out and then refused by its end pack; never both, never neither.
TEST_F(PackRaceTest, EndPackAgainstTimeOutGivesExactlyOneOutcome) {
  world.SetTimeScale(kRacingScale);
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    const std::size_t deliveries = host.Deliveries().size();
    const std::size_t events = host.Events().size();
    Packs({kHeader, kPack1, kPack2});
    Settle();
    std::this_thread::sleep_for(std::chrono::microseconds(16000 + 400 * (i % 10)));
    Packs({kEnd});
    Settle();
    // A time-out is reported by the watcher, possibly after the end pack's own report.
    ASSERT_TRUE(Eventually([&] {
      return host.Deliveries().size() > deliveries || host.Events().size() >= events + 2;
    }));
    std::vector<std::string> texts = Texts();
    texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(events));
    if (host.Deliveries().size() > deliveries) {
      EXPECT_EQ(host.Deliveries().size(), deliveries + 1);
      EXPECT_THAT(texts, IsEmpty());
    } else {
      EXPECT_THAT(texts, UnorderedElementsAre("time out for swipe end", "Failed to get all packs"));
    }
  }
}

// Destruction while a watcher waits, at various points around its time-out: the watcher is
// stopped and joined, and nothing of the connection is left in the world.
TEST_F(PackRaceTest, DestroyingStopsTheWatcherWhateverItIsDoing) {
  world.SetTimeScale(kRacingScale);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    if (i > 0) connection = OpenConnection(EnumerateConnectionNames().at(0).c_str());
    ASSERT_NE(connection, nullptr);
    Forget(connection);
    host.Attach(connection);
    Packs({kHeader, kPack1});
    Settle();
    std::this_thread::sleep_for(std::chrono::microseconds(2000 * i + 500));
    connection->DestroyConnection(1);
    EXPECT_TRUE(WorldIsClean());
  }
}

// A host that destroys its connection from inside the first report it hears (on the reporting
// thread), optionally after starting something else first.
struct DestroyingListener final : ConnectionListener {
  void CARDBLE_THISCALL OnConnectionEvent(std::int32_t, const char*, std::int32_t) override {
    if (heard.exchange(true)) return;
    if (before) before();
    target->DestroyConnection(1);
    destroyed = true;
  }
  std::function<void()> before;
  iConnection* target = nullptr;
  std::atomic<bool> heard{false};
  std::atomic<bool> destroyed{false};
};

class TimeOutReportTest : public PackRaceTest {
 protected:
  void DestroyFromTheTimeOutReport(std::function<void()> before) {
    listener.before = std::move(before);
    listener.target = connection;
    Forget(connection);
    connection->listener = &listener;
    world.SetTimeScale(kRacingScale);
    Packs({kHeader});
    ASSERT_TRUE(Eventually([&] { return listener.destroyed.load(); }));
    EXPECT_TRUE(Eventually([] { return WorldIsClean(); }));
  }
  DestroyingListener listener;
};

// On the watcher's own thread.
TEST_F(TimeOutReportTest, PackRaceDestroyedFromInsideTheTimeOutReport) {
  DestroyFromTheTimeOutReport(nullptr);
}

// While the next message's first pack is being handled: neither may wait for the other.
TEST_F(TimeOutReportTest, PackRaceDestroyedFromInsideTheTimeOutReportAsTheNextMessageBegins) {
  DestroyFromTheTimeOutReport([&] {
    Packs({kHeader});
    std::this_thread::sleep_for(5ms);  // the next message's pack is being handled meanwhile
  });
}

// The host destroys the connection from inside the delivery of a pack message, while the next
// message's packs are already queued. The clock is stopped, so the message cannot time out
// however slowly its packs are handled; it is stepped only for the destruction's pauses.
TEST_F(PackRaceTest, DestroyedFromInsideThePackMessageDelivery) {
  Forget(connection);
  host.SetDataAction([](iConnection* delivering) { delivering->DestroyConnection(1); });
  world.SetTimeScale(0);
  Packs({kHeader, kPack1, kPack2, kEnd, kHeader, kPack1});
  AdvanceUntil(WorldIsClean, TorvexCWriteBack::kSwipeEndTimeoutMs);
  EXPECT_TRUE(WorldIsClean());
  Settle();
  EXPECT_EQ(Delivered().size(), 1u);
}

}  // namespace
}  // namespace cardble::test
