// The soak: every reader family exchanges many messages on a stepped simulated clock, good ones and
// bad ones mixed at random; every good message must reach the host exactly once and intact, every
// bad one must earn its listener text, and memory must stay flat. Then connections are opened and
// closed over and over, and must leave no thread, handle, registration or allocation behind.
//   cardble_soak [MESSAGES_PER_FAMILY=100000] [OPEN_CLOSE_CYCLES=1000]
// Prints the figures; exits 1 on any loss, corruption, stray callback or leak.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include "platform/sim/SimWorld.h"
#include "robustness/ReaderFamilies.h"
#include "robustness/soak/SoakHost.h"
#include "support/TestReader.h"

namespace cardble::test {
namespace {

// Opening and the open/close cycles run on a fast clock; the messages on a stopped one that the
// soak steps itself between batches, once every message of the batch has arrived. So no time-out
// (the pack readers' 1800 ms to a message's end above all) can come from a busy machine's delays,
// only from what the stream itself holds, and the presence poll still runs every few batches.
constexpr double kClockScale = 500;
constexpr std::uint32_t kStepBetweenBatchesMs = 1000;
constexpr std::uint32_t kStepMs = 10;
constexpr std::uint32_t kBatch = 64;
constexpr std::uint32_t kBadOneIn = 8;

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// The frame count of the log's last line, "Total : N   Drop Frame : M ".
long LoggedFrames() {
  std::ifstream log("RFDUINO.log", std::ios::binary);
  std::string line, last;
  while (std::getline(log, line))
    if (line.rfind("Total : ", 0) == 0) last = line;
  return last.empty() ? 0 : std::strtol(last.c_str() + 8, nullptr, 10);
}

bool WorldIsEmptyOfResources() {
  const sim::SimWorld& world = sim::SimWorld::Instance();
  return WorldIsClean() && world.LiveAllocations() == 0;
}

bool WaitUntilClean() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!WorldIsEmptyOfResources())
    if (std::chrono::steady_clock::now() > until) return false;
  return true;
}

struct FamilyFigures {
  std::uint64_t good = 0;
  std::uint64_t bad = 0;
  std::uint64_t matched = 0;
  std::uint64_t wrong = 0;  // lost, corrupted, repeated or unexpected
  bool clean = false;
  long rssWarm = 0;  // kB once a tenth of the messages have passed
  long rssEnd = 0;   // kB after the last
};

// Holds the notification thread while a batch is played and its expectations are set, so that
// nothing arrives before the host knows to expect it.
class NotificationGate {
 public:
  void Close() {
    gate_.lock();
    sim::SimWorld::Instance().Post([this] { std::lock_guard pass(gate_); });
  }
  void Open() { gate_.unlock(); }

 private:
  std::mutex gate_;
};

// Lets a played batch arrive: the clock is stepped only while every notification queued so far
// has been handed to the library (or the one handed over pauses on the clock), so the readers'
// own time (the pack readers' wait for a message's end above all) passes only once what the
// stream holds for them is there, however slowly the threads run. False when nothing more
// arrives within a simulated minute of steps.
bool DeliverBatch(SoakHost& host) {
  sim::SimWorld& world = sim::SimWorld::Instance();
  const auto realBound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (std::uint32_t steppedMs = 0;
       steppedMs < 60000 && std::chrono::steady_clock::now() < realBound;) {
    if (host.WaitUntilPendingAtMost(0, std::chrono::milliseconds(1))) return true;
    if (!world.NotificationsSettled()) continue;
    world.Advance(kStepMs);
    steppedMs += kStepMs;
  }
  return false;
}

FamilyFigures SoakFamily(Family family, std::uint32_t messages) {
  sim::SimWorld& world = sim::SimWorld::Instance();
  world.Reset();
  world.SetTimeScale(kClockScale);
  FamilyFigures figures;
  SoakHost host;
  int device = -1;
  iConnection* connection = OpenFamily(family, "Soak" + FamilyName(family), &device);
  if (connection == nullptr) {
    figures.wrong = messages;
    return figures;
  }
  host.Attach(connection);
  world.SetTimeScale(0);
  const long framesBefore = LoggedFrames();
  std::mt19937 random(static_cast<std::uint32_t>(family) + 1);
  NotificationGate gate;
  for (std::uint32_t n = 0; n < messages;) {
    gate.Close();
    for (std::uint32_t i = 0; i < kBatch && n < messages; ++i, ++n) {
      std::optional<BadMessage> bad;
      if (random() % kBadOneIn == 0) bad = PlayBadMessage(family, device, n);
      if (bad) {
        host.ExpectText(bad->text, bad->code);
        ++figures.bad;
      } else {
        if (std::optional<sim::Bytes> bytes = PlayGoodMessage(family, device, n))
          host.ExpectDelivery(*bytes);
        ++figures.good;
      }
    }
    gate.Open();
    if (!DeliverBatch(host)) break;
    world.WaitForIdle();   // also for the frames, which nothing waits for
    world.ClearRecords();  // the world's own log of device operations is not the library's memory
    world.Advance(kStepBetweenBatchesMs);
    if (figures.rssWarm == 0 && n >= messages / 10) figures.rssWarm = ResidentKilobytes();
  }
  figures.rssEnd = ResidentKilobytes();
  world.WaitForIdle();
  world.SetTimeScale(kClockScale);  // closing pauses on the clock
  connection->DestroyConnection(1);
  figures.matched = host.Matched();
  figures.wrong = host.Mismatched() + host.Disconnects();
  if (family == Family::kRFDuino &&
      LoggedFrames() - framesBefore != static_cast<long>(figures.good))
    figures.wrong += 1;
  figures.clean = WaitUntilClean();
  return figures;
}

// Opens and closes connections of every family in turn; answers the cycles that left anything.
std::uint32_t CycleConnections(std::uint32_t cycles) {
  sim::SimWorld& world = sim::SimWorld::Instance();
  std::uint32_t leaky = 0;
  constexpr std::size_t kFamilies = std::size(kEveryFamily);
  for (std::uint32_t cycle = 0; cycle < cycles; ++cycle) {
    world.Reset();
    world.SetTimeScale(kClockScale * 4);
    iConnection* connection =
        OpenFamily(kEveryFamily[cycle % kFamilies], "Cycle" + std::to_string(cycle));
    if (connection == nullptr || (connection->DestroyConnection(1), !WaitUntilClean())) ++leaky;
  }
  return leaky;
}

constexpr const char* kUsage =
    "usage: cardble_soak [MESSAGES_PER_FAMILY=100000] [OPEN_CLOSE_CYCLES=1000]\n"
    "Exchanges that many messages with every reader family, then opens and closes that many\n"
    "connections; exits 1 on any loss, corruption, stray callback or leak.\n";

// A count is a whole number from 1 on: anything else (a word, an option, 0) would soak nothing.
bool ParseCount(const char* text, std::uint32_t* count) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || *text == '-' || errno != 0 || value == 0 ||
      value > 0xffffffffULL)
    return false;
  *count = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace
}  // namespace cardble::test

int main(int argc, char** argv) {
  using namespace cardble::test;
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::uint32_t messages = 100000;
  std::uint32_t cycles = 1000;
  if (argc > 3 || (argc > 1 && !ParseCount(argv[1], &messages)) ||
      (argc > 2 && !ParseCount(argv[2], &cycles))) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  char directory[] = "/tmp/cardble-soak-XXXXXX";  // the RFduino frame log goes here
  if (mkdtemp(directory) == nullptr || chdir(directory) != 0) return 2;

  bool failed = false;
  const auto started = std::chrono::steady_clock::now();
  const long rssStart = ResidentKilobytes();
  std::printf("%-24s %10s %10s %11s %6s %6s %14s\n", "family", "good", "bad", "as expected",
              "wrong", "clean", "RSS kB 10%/end");
  for (Family family : kEveryFamily) {
    const FamilyFigures figures = SoakFamily(family, messages);
    std::printf("%-24s %10llu %10llu %11llu %6llu %6s %7ld/%ld\n", FamilyName(family).c_str(),
                static_cast<unsigned long long>(figures.good),
                static_cast<unsigned long long>(figures.bad),
                static_cast<unsigned long long>(figures.matched),
                static_cast<unsigned long long>(figures.wrong), figures.clean ? "yes" : "NO",
                figures.rssWarm, figures.rssEnd);
    std::fflush(stdout);
    failed |= figures.wrong != 0 || !figures.clean || figures.good + figures.bad != messages;
  }
  const long rssAfterMessages = ResidentKilobytes();
  const std::uint32_t leaky = CycleConnections(cycles);
  const long rssEnd = ResidentKilobytes();
  failed |= leaky != 0;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("open/close cycles: %u, leaving something behind: %u\n", cycles, leaky);
  std::printf("resident set: %ld kB at start, %ld kB after the messages, %ld kB at the end\n",
              rssStart, rssAfterMessages, rssEnd);
  std::printf("%.1f s; %s\n", seconds, failed ? "FAILED" : "passed");
  return failed ? 1 : 0;
}
