// The fault table: for every reader family, each platform operation the connection calls fails
// once, always, or intermittently (fail, succeed, fail, ...) at the moment it is called: during
// OpenConnection after a good enumeration, on a live connection while messages stream and the
// presence poll runs (the host enumerating meanwhile where the platform's allocation is faulted),
// or while the connection is destroyed. Every row first shows that the
// operation was called while the fault was armed, then checks the outcome: a null open leaving
// nothing open, a retry that succeeds, a disconnect reported once, a connection that keeps
// delivering intact messages, a refused unregistration that silences the record. While it
// streams, every message the reader pushes ends once (delivered intact, or failed with one word to
// the listener) and every Send answers what the platform answered its write.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

#include "gatt/CharacteristicUuids.h"
#include "gatt/TorvexOverGatt.h"
#include "robustness/RobustnessTest.h"
#include "support/OwnProcess.h"
#include "support/ReaderWorlds.h"
#include "support/TestReader.h"

namespace cardble::test {
namespace {

using sim::Bytes;
using sim::Operation;

constexpr double kFastClock = 1000;
constexpr int kStreamMessages = 8;
constexpr int kIntermittentPairs = 12;  // fail, succeed: reaches past every retry of the library
const std::vector<HResult> kFailThenSucceed = {kInvalidParameter, 0};

enum class Mode { kOnce, kAlways, kIntermittent };
// When the fault is armed: before OpenConnection (after a good enumeration), on the live
// connection, or just before its destruction.
enum class Phase { kOpen, kLive, kClose };

struct Site {
  Operation operation;
  Phase phase;
};

std::string OperationName(Operation operation) {
  static const char* const kNames[] = {"DeviceQuery", "Detail",          "FriendlyName",
                                       "Open",        "Services",        "Characteristics",
                                       "Descriptors", "DescriptorValue", "DescriptorWrite",
                                       "Register",    "Unregister",      "Read",
                                       "Write",       "Presence",        "Allocate"};
  return kNames[static_cast<int>(operation)];
}

// Without these an open cannot succeed when they always fail. The RFduino bridge needs only its
// device and its list of services; it opens without its service's handle and without
// notifications.
bool OpenNeeds(Family family, Operation operation) {
  if (operation == Operation::kOpen || operation == Operation::kServices) return true;
  return family != Family::kRFDuino &&
         (operation == Operation::kCharacteristics || operation == Operation::kDescriptorWrite ||
          operation == Operation::kDeviceQuery || operation == Operation::kDetail ||
          operation == Operation::kAllocate || operation == Operation::kRegister);
}

// Only the subscription is tried again; every other call of the open is made once, and the
// service's interface whose detail record cannot be allocated is passed over.
bool OpenFails(Family family, Operation operation, Mode mode) {
  const bool retried =
      operation == Operation::kDescriptorWrite || operation == Operation::kRegister;
  return OpenNeeds(family, operation) && (mode == Mode::kAlways || !retried);
}

// A live connection allocates nothing through the platform: the platform's allocation is met
// while it streams where the host enumerates again (each reader interface's detail record).
bool HostEnumeratesWhileStreaming(Operation operation) { return operation == Operation::kAllocate; }

bool IsBlockFamily(Family family) {
  return family == Family::kTorvexCWriteBack || family == Family::kOstrand ||
         family == Family::kBrevan;
}

using Row = std::tuple<Family, Site, Mode>;

class FaultTable : public RobustnessTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    RobustnessTest::SetUp();
    world.SetTimeScale(kFastClock);
  }

  // At open, a pattern of kIntermittentPairs; on a live connection one that never runs out, so
  // that every part of the stream meets it.
  void Arm(Operation operation, Mode mode, Phase phase = Phase::kOpen) {
    switch (mode) {
      case Mode::kOnce:
        world.ScriptAnswers(std::nullopt, operation, std::nullopt, {kInvalidParameter});
        break;
      case Mode::kAlways:
        world.FailAlways(std::nullopt, operation, std::nullopt, kInvalidParameter);
        break;
      case Mode::kIntermittent: {
        if (phase == Phase::kLive) {
          world.RepeatAnswers(std::nullopt, operation, std::nullopt, kFailThenSucceed);
          break;
        }
        std::vector<HResult> answers;
        for (int i = 0; i < kIntermittentPairs; ++i)
          answers.insert(answers.end(), kFailThenSucceed.begin(), kFailThenSucceed.end());
        world.ScriptAnswers(std::nullopt, operation, std::nullopt, answers);
        break;
      }
    }
  }
  void Disarm(Operation operation) { world.ClearAnswers(operation); }

  // Opens on a clock stepped only until OpenConnection returns, so that the connection's own
  // threads wait (the fault still armed) until the host is attached and the clock runs again.
  iConnection* OpenWhileStepping(Family family, const std::string& name) {
    world.SetTimeScale(0);
    std::atomic<iConnection*> opened{nullptr};
    std::atomic<bool> returned{false};
    std::thread opener([&] {
      SetGlobalFlag(FamilyGlobalFlag(family));
      opened = OpenConnection(name.c_str());
      SetGlobalFlag(0);
      returned = true;
    });
    AdvanceUntil([&] { return returned.load(); });
    opener.join();
    return opened;
  }

  // Plays a good message on the stopped clock and moves it only while the notification being
  // handed over pauses on it (a retry's pause), until every notification was handed over: however
  // slow the machine, a message's own packs then arrive within its swipe-end time-out, and the
  // reader's retries still get their time. The clock runs fast again after.
  std::optional<Bytes> PlayOnStoppedClock(Family family, int device, std::uint32_t n) {
    world.SetTimeScale(0);
    const std::optional<Bytes> expected = PlayGoodMessage(family, device, n);
    constexpr std::uint32_t kStepMs = 5;
    for (std::uint32_t stepped = 0; !world.NotificationsIdle() && stepped < 600000;) {
      if (world.NotificationsSettled()) {  // not idle: the one handed over waits on the clock
        world.Advance(kStepMs);
        stepped += kStepMs;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    world.SetTimeScale(kFastClock);
    return expected;
  }

  // Plays good messages until one arrives intact (the fault cleared); RFduino hands nothing.
  bool NextMessageArrivesIntact(Family family, int device) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      const std::size_t before = host.Deliveries().size();
      const std::optional<Bytes> expected = PlayGoodMessage(family, device, 200 + attempt);
      if (!expected) return true;
      world.WaitForIdle();
      host.WaitForDeliveries(before + 1, std::chrono::milliseconds(500));
      const auto deliveries = host.Deliveries();
      for (std::size_t i = before; i < deliveries.size(); ++i)
        if (deliveries[i].bytes == *expected) return true;
    }
    return false;
  }

  // A read that failed leaves its value with the device: the host reads what is left.
  static void DrainReads(iConnection* connection) {
    for (int read = 0; read < 8; ++read) {
      unsigned char buffer[512];
      std::int32_t length = sizeof buffer;
      if (connection->Receive(buffer, &length) != 0 || length == 0) return;
    }
  }

  struct Streamed {
    std::vector<int> failedAfter;   // calls of the faulted operation failed, after each message
    std::vector<bool> listedAfter;  // whether the host's enumeration found the reader
    // Of each message the reader pushed: its intact deliveries plus the listener's reports.
    std::vector<int> outcomes;
    // Of each Send: what it answered, and what the platform answered its write.
    std::vector<std::pair<std::int32_t, HResult>> sendAnswers;
  };

  // How a message ended that was pushed while the host had deliveries and events as counted.
  int Outcomes(const std::optional<Bytes>& expected, std::size_t deliveriesBefore,
               std::size_t eventsBefore) const {
    const auto deliveries = host.Deliveries();
    int outcomes = static_cast<int>(host.Events().size() - eventsBefore);
    for (std::size_t i = deliveriesBefore; i < deliveries.size(); ++i)
      outcomes += deliveries[i].bytes == *expected;
    return outcomes;
  }

  // The platform's answer to the last write of the command's bytes (the host's leading byte is
  // not sent).
  HResult LastAnswerTo(const Bytes& sent) const {
    HResult answer = 0;
    for (const sim::Record& record : world.Records(sim::Record::Kind::kWrite))
      if (record.bytes == sent) answer = record.answer;
    return answer;
  }

  Streamed StreamWhileArmed(Family family, int device, iConnection* connection,
                            Operation operation) {
    const unsigned char send[] = {0x00, 0x56};
    Streamed streamed;
    for (int n = 0; n < kStreamMessages; ++n) {
      // A block whose read failed stays with the reader until the next one replaces it.
      world.DropReads(device, sim::LongUuid(Char0201Uuid));
      const std::size_t deliveries = host.Deliveries().size();
      const std::size_t events = host.Events().size();
      const std::optional<Bytes> expected =
          PlayOnStoppedClock(family, device, static_cast<std::uint32_t>(n));
      // The message's own writes (a block's acknowledgement) are made before the command's.
      world.WaitForIdle();
      if (expected) streamed.outcomes.push_back(Outcomes(expected, deliveries, events));
      const std::int32_t answer = connection->Send(send, sizeof send, 0);
      // The RFduino bridge has no command channel: it writes nothing.
      if (family != Family::kRFDuino)
        streamed.sendAnswers.emplace_back(answer, LastAnswerTo(Bytes{send[1]}));
      if (HostEnumeratesWhileStreaming(operation))
        streamed.listedAfter.push_back(EnumerateConnectionNames().size() == 1);
      world.WaitForIdle();
      // Past a presence poll, and on until its device list was asked for, so that each message
      // meets one (unless the device is gone and the poll has ended).
      const int queries = world.CallCount(Operation::kDeviceQuery);
      world.Advance(TorvexOverGatt::kPresencePollMs);
      WaitFor([&] {
        return world.CallCount(Operation::kDeviceQuery) > queries || !host.Disconnects().empty();
      });
      streamed.failedAfter.push_back(world.FailedCount(operation));
    }
    return streamed;
  }

  HostRecorder host;
};

bool& InOwnProcess() {
  static bool inside = false;
  return inside;
}

TEST_P(FaultTable, FaultIsReachedAndEndsAsDefined) {
  const auto [family, site, mode] = GetParam();
  // A connection whose unregistration is always refused is kept, with its handles, for good: that
  // row runs in a process of its own, so that the world the next rows see stays clean.
  if (site.phase == Phase::kClose && mode == Mode::kAlways && !InOwnProcess()) {
    ExpectInOwnProcess([this] {
      InOwnProcess() = true;
      world.Reset();
      TestBody();
    });
    return;
  }
  const Operation operation = site.operation;
  int device = world.AddDevice(FamilyDevice(family, "Faulty"));
  const std::vector<std::string> names = EnumerateConnectionNames();
  ASSERT_EQ(names.size(), 1u);
  const int callsBefore = world.CallCount(operation);

  if (site.phase == Phase::kOpen) Arm(operation, mode);
  iConnection* opened = OpenWhileStepping(family, names[0]);
  if (site.phase == Phase::kOpen) {
    EXPECT_GT(world.CallCount(operation), callsBefore) << "the fault was never met";
    EXPECT_EQ(opened == nullptr, OpenFails(family, operation, mode))
        << "null where the open needs the call and does not try it again";
    Disarm(operation);
  } else {
    ASSERT_NE(opened, nullptr);
  }
  if (opened == nullptr) {
    EXPECT_TRUE(WaitFor(WorldIsClean)) << "a failed open left something open";
    return;
  }
  host.Attach(opened);
  world.SetTimeScale(kFastClock);

  if (site.phase == Phase::kLive) {
    const int before = world.CallCount(operation);
    const int failedBefore = world.FailedCount(operation);
    Arm(operation, mode, Phase::kLive);
    const Streamed streamed = StreamWhileArmed(family, device, opened, operation);
    // The presence poll runs on its own thread; the fast clock brings its next query soon.
    WaitFor([&] { return world.CallCount(operation) > before + 1; });
    EXPECT_GT(world.CallCount(operation), before) << "the fault was never met";
    const bool polled = operation == Operation::kPresence || operation == Operation::kDeviceQuery;
    // Still failing at every query asked again within the poll: the device is gone.
    const bool expectGone = polled && mode == Mode::kAlways;
    if (expectGone) {
      EXPECT_TRUE(host.WaitForDisconnects(1));
      EXPECT_EQ(world.CallCount(operation) - before, TorvexOverGatt::kPresenceQueryAttempts)
          << "asked again within the poll, then no more";
    }
    if (mode == Mode::kIntermittent) {
      // Fail, succeed, ...: failures in both halves of the stream, past every retry.
      const int firstHalf = streamed.failedAfter[kStreamMessages / 2 - 1] - failedBefore;
      EXPECT_GE(firstHalf, 1);
      EXPECT_GE(streamed.failedAfter.back() - failedBefore - firstHalf, 1)
          << "the pattern reaches the end of the stream";
    }
    // Every message ends once: delivered intact, or failed with one word to the listener.
    for (std::size_t n = 0; n < streamed.outcomes.size(); ++n)
      EXPECT_EQ(streamed.outcomes[n], 1) << "message " << n;
    // Whatever the platform answered the command's write is the host's answer.
    for (const auto& [answer, platformAnswer] : streamed.sendAnswers)
      EXPECT_EQ(answer, platformAnswer);
    // An enumeration retries a detail record it could not allocate: only a platform that never
    // allocates hides the reader.
    for (const bool listed : streamed.listedAfter) EXPECT_EQ(listed, mode != Mode::kAlways);
    Disarm(operation);
    if (polled) {
      if (expectGone) {
        EXPECT_EQ(host.Disconnects().size(), 1u);
      } else {
        // A single failed query, answered right when asked again, is no disconnect.
        world.Advance(3 * TorvexOverGatt::kPresencePollMs);
        world.WaitForIdle();
        EXPECT_TRUE(host.Disconnects().empty());
      }
    }
    if (host.Disconnects().empty()) {
      DrainReads(opened);
      EXPECT_TRUE(NextMessageArrivesIntact(family, device));
    }
  }

  if (site.phase == Phase::kClose) {
    const int before = world.CallCount(operation);
    Arm(operation, mode);
    opened->DestroyConnection(1);
    EXPECT_GT(world.CallCount(operation), before) << "the fault was never met";
    Disarm(operation);
    if (mode == Mode::kAlways) {
      // The platform may still call back with the record: it is kept, and silent.
      const std::size_t deliveries = host.Deliveries().size();
      PlayGoodMessage(family, device, 1);
      world.WaitForIdle();
      EXPECT_EQ(host.Deliveries().size(), deliveries);
      world.Reset();
    }
    return;
  }
  opened->DestroyConnection(1);
  EXPECT_LE(host.Disconnects().size(), 1u);
}

// The operations each phase reaches, by family: only the block readers read on a live
// connection; the RFduino bridge writes nothing for the host.
std::vector<Row> AllRows() {
  std::vector<Row> rows;
  const Site openSites[] = {
      {Operation::kDeviceQuery, Phase::kOpen},
      {Operation::kDetail, Phase::kOpen},
      {Operation::kOpen, Phase::kOpen},
      {Operation::kServices, Phase::kOpen},
      {Operation::kCharacteristics, Phase::kOpen},
      {Operation::kDescriptorWrite, Phase::kOpen},
      {Operation::kRegister, Phase::kOpen},
      {Operation::kAllocate, Phase::kOpen},
  };
  for (Family family : kEveryFamily) {
    std::vector<Site> sites(std::begin(openSites), std::end(openSites));
    sites.push_back({Operation::kPresence, Phase::kLive});
    sites.push_back({Operation::kDeviceQuery, Phase::kLive});
    sites.push_back({Operation::kAllocate, Phase::kLive});
    if (family != Family::kRFDuino) sites.push_back({Operation::kWrite, Phase::kLive});
    if (IsBlockFamily(family)) sites.push_back({Operation::kRead, Phase::kLive});
    sites.push_back({Operation::kUnregister, Phase::kClose});
    for (const Site& site : sites)
      for (Mode mode : {Mode::kOnce, Mode::kAlways, Mode::kIntermittent})
        rows.emplace_back(family, site, mode);
  }
  return rows;
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  static const char* const kModes[] = {"Once", "Always", "Intermittent"};
  static const char* const kPhases[] = {"AtOpen", "Live", "AtClose"};
  const auto& [family, site, mode] = info.param;
  return FamilyName(family) + "_" + OperationName(site.operation) +
         kPhases[static_cast<int>(site.phase)] + "_" + kModes[static_cast<int>(mode)];
}

INSTANTIATE_TEST_SUITE_P(FamilyOperationMode, FaultTable, ::testing::ValuesIn(AllRows()), RowName);

}  // namespace
}  // namespace cardble::test
