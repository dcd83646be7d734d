// The library built for BlueZ, driven through its exports as a host drives it, against the fake
// org.bluez serving the readers of the demo's world: every reader family opens, answers and hands
// the host its card, with the core's call sequences unchanged above the BlueZ platform.
#include <cardble/cardble.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "FakeBluez.h"
#include "support/HostRecorder.h"

namespace cardble::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads and parses the file anew on each call, so every caller owns its copy. A missing or
// malformed file makes parse throw instead of giving an empty world.
nlohmann::json DemoScenario() {
  std::ifstream file(CARDBLE_DEMO_SCENARIO);
  return nlohmann::json::parse(file);
}

// Takes two digits per byte and drops an odd last digit: "01ff" gives 01 ff, while "01f" gives
// just 01. A pair that does not start with a hex digit makes stoul throw.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Guards found between OnFound and Enumerate, whichever thread the callback comes on.
std::mutex foundLock;
std::vector<std::string> found;

// The callback carries no context pointer, so the names have to go to a variable at file level.
void CARDBLE_CDECL OnFound(const char* name, const DeviceFoundInfo*) {
  std::lock_guard<std::mutex> held(foundLock);
  found.emplace_back(name);
}

std::vector<std::string> Enumerate() {
  {
    // The lock ends with this block, before EnumDevices runs. Were it still held, a callback on
    // this same thread would block for good on the non-recursive mutex.
    std::lock_guard<std::mutex> held(foundLock);
    found.clear();
  }
  EnumDevices(&OnFound);
  std::lock_guard<std::mutex> held(foundLock);
  return found;
}

// The host's side of one connection: data deliveries, and what Receive answered after each
// status event (as the cardble tool does).
class Host {
 public:
  // The data action is set before the recorder is attached, so a delivery that comes at once
  // already triggers it. The action captures this, so the Host has to stay where it is while
  // deliveries can arrive.
  explicit Host(iConnection* connection) : connection_(connection) {
    recorder_.SetDataAction([this](iConnection* c) { ReceiveAfterStatus(c); });
    recorder_.Attach(connection);
  }

  // Compares whole deliveries: bytes that arrived split over two deliveries, or joined with
  // others, do not count as a match.
  bool Delivered(const Bytes& bytes) {
    for (const auto& delivery : recorder_.Deliveries())
      if (delivery.bytes == bytes) return true;
    return false;
  }
  bool Received(const Bytes& bytes) {
    std::lock_guard<std::mutex> held(lock_);
    return std::find(received_.begin(), received_.end(), bytes) != received_.end();
  }
  HostRecorder& Recorder() { return recorder_; }

 private:
  // Runs as the recorder's data action and looks at the newest delivery, so the recorder must have
  // stored that delivery before it runs the action. Two bytes starting with 01 count as a status
  // event: 01 05 leads to a Receive, while 02 05 or 01 05 00 does not.
  void ReceiveAfterStatus(iConnection* connection) {
    const auto deliveries = recorder_.Deliveries();
    const Bytes& last = deliveries.back().bytes;
    if (last.size() != 2 || last[0] != 0x01) return;
    unsigned char buffer[4096];
    // Passes the buffer's capacity in and is then read as the number of bytes received.
    std::int32_t length = sizeof buffer;
    if (connection->Receive(buffer, &length) < 0 || length <= 0) return;
    // Taken only after Receive has returned, so a test thread polling Received is not held up by
    // that call.
    std::lock_guard<std::mutex> held(lock_);
    received_.emplace_back(buffer, buffer + length);
  }

  iConnection* connection_;
  HostRecorder recorder_;
  std::mutex lock_;
  std::vector<Bytes> received_;
};

class BluezHostTest : public ::testing::Test {
 protected:
  // Opening by name needs the readers to be known already, so setup polls whole enumerations until
  // all eight names are there. When they do not appear in time, the fatal assertion keeps the test
  // body from running.
  void SetUp() override {
    fake_.Load(DemoScenario().dump());
    ASSERT_TRUE(Eventually([] { return Enumerate().size() == 8; }));
  }

  FakeBluez fake_;
};

TEST_F(BluezHostTest, ScanFindsEveryReaderByItsConnectionName) {
  const std::vector<std::string> names = Enumerate();
  // Compared as sets, since the order in which readers are found does not matter here.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"BLE://RFduino", "BLE://TorvexB", "BLE://TorvexC",
                                   "BLE://TorvexBWriteBack", "BLE://TorvexCWriteBack",
                                   "BLE://TorvexCWriteBack Pack", "BLEEMV://Ostrand",
                                   "BLEEMVT://Brevan"}));
}

// The demo's host steps for one reader, from its open to its close.
nlohmann::json StepsOf(const std::string& connectionName) {
  nlohmann::json steps = nlohmann::json::array();
  bool inside = false;
  // Held in a named variable because the loop below refers into it; looping over the "host" member
  // of a temporary could leave that reference dangling.
  const nlohmann::json scenario = DemoScenario();
  for (const auto& step : scenario["host"]) {
    // An open of another reader switches collecting off again. The reader's own close is still
    // collected and ends the walk; a name that is never opened gives an empty array.
    if (step.contains("open")) inside = step["open"] == connectionName;
    if (inside) steps.push_back(step);
    if (inside && step.contains("close")) break;
  }
  return steps;
}

class EveryFamily : public BluezHostTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EveryFamily, AnswersAndHandsTheHostItsCard) {
  const nlohmann::json steps = StepsOf(GetParam());
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(steps.empty());
  SetGlobalFlag(std::string(GetParam()).find("Pack") != std::string::npos ? 1 : 0);
  iConnection* connection = OpenConnection(GetParam());
  ASSERT_NE(connection, nullptr);
  Host host(connection);
  // Started after the Host is attached, so the first scripted frames find a recorder listening.
  fake_.StartScripts();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.dump());
    // Steps such as open and close match no branch here, because the test opens and destroys the
    // connection itself.
    if (step.contains("send")) {
      const Bytes bytes = FromHex(step["send"]);
      connection->Send(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0);
    } else if (step.contains("wait_for") && step["wait_for"]["event"] == "receive") {
      // This waits for bytes the host fetched through Receive; the data branch below waits for
      // bytes the library pushed to it.
      const Bytes bytes = FromHex(step["wait_for"]["hex"]);
      EXPECT_TRUE(Eventually([&] { return host.Received(bytes); }));
    } else if (step.contains("wait_for") && step["wait_for"]["event"] == "data") {
      const Bytes bytes = FromHex(step["wait_for"]["hex"]);
      EXPECT_TRUE(Eventually([&] { return host.Delivered(bytes); }));
    }
  }
  connection->DestroyConnection(1);
  // Puts the global flag back so that later tests do not inherit it.
  SetGlobalFlag(0);

  // BlueZ kept the notification sessions; none was asked for through a descriptor write.
  const std::vector<FakeCall> sessions = fake_.CallsOf({"StartNotify", "StopNotify"});
  // Shows that calls were recorded at all, so the search for descriptor paths below is not passing
  // on an empty list.
  EXPECT_FALSE(sessions.empty());
  for (const FakeCall& call : fake_.Calls())
    EXPECT_EQ(call.path.find("/desc"), std::string::npos) << call.path << " " << call.method;
}

INSTANTIATE_TEST_SUITE_P(Demo, EveryFamily,
                         ::testing::Values("BLE://TorvexB", "BLE://TorvexC",
                                           "BLE://TorvexBWriteBack", "BLE://TorvexCWriteBack",
                                           "BLE://TorvexCWriteBack Pack", "BLEEMV://Ostrand",
                                           "BLEEMVT://Brevan"));

// RFduino bridges hand the host nothing: their frames go to the frame log.
TEST_F(BluezHostTest, AnRFduinoBridgeSubscribesAndLogsItsFrames) {
  // A log left by an earlier run would end the wait below at once.
  std::remove("RFDUINO.log");
  iConnection* connection = OpenConnection("BLE://RFduino");
  ASSERT_NE(connection, nullptr);
  fake_.StartScripts();
  // A missing file and an empty one both peek as EOF, so this waits until a first byte has been
  // written.
  EXPECT_TRUE(Eventually([] { return std::ifstream("RFDUINO.log").peek() != EOF; }));
  connection->DestroyConnection(1);
  EXPECT_EQ(fake_.CallsOf({"StartNotify"}).size(), 1u);
}

TEST_F(BluezHostTest, DestructionEndsTheSessionsAndTheirMatches) {
  // The baseline is measured, not taken as zero, since the library's connection can hold rules
  // before anything is opened.
  const std::uint32_t rulesBefore = fake_.ClientMatchRules();
  iConnection* connection = OpenConnection("BLE://TorvexC");
  ASSERT_NE(connection, nullptr);
  EXPECT_GT(fake_.ClientMatchRules(), rulesBefore);
  connection->DestroyConnection(1);
  EXPECT_EQ(fake_.ClientMatchRules(), rulesBefore);

  std::map<std::string, int> open;
  // Each start adds one and each stop takes one away, so a path that was started twice and stopped
  // once would end at 1 and fail.
  for (const FakeCall& call : fake_.CallsOf({"StartNotify", "StopNotify"}))
    open[call.path] += call.method == "StartNotify" ? 1 : -1;
  for (const auto& [path, sessions] : open) EXPECT_EQ(sessions, 0) << path;
}

// The presence poll reads the device's status every few seconds: BlueZ's Connected going false
// is a disconnect for the host.
TEST_F(BluezHostTest, ADisconnectIsSeenByThePresencePoll) {
  iConnection* connection = OpenConnection("BLE://TorvexC");
  ASSERT_NE(connection, nullptr);
  Host host(connection);
  // The fake takes devices by index, so this counts up to the one whose path holds the wanted
  // address. The loop has no bound of its own and relies on the demo world containing that device.
  int device = 0;
  while (fake_.DevicePath(device).find("dev_00_00_00_00_00_03") == std::string::npos) ++device;
  fake_.Disconnect(device);
  // Longer than the five seconds Eventually allows, because the change is noticed no sooner than
  // the next poll.
  EXPECT_TRUE(host.Recorder().WaitForDisconnects(1, std::chrono::milliseconds(12000)));
  connection->DestroyConnection(1);
}

}  // namespace
}  // namespace cardble::test
