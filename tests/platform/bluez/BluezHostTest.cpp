// The library built for BlueZ, driven through its exports as a host drives it, against the fake
// org.bluez serving the readers of the demo's world: every reader family opens, answers and hands
// the host its card, with the core's call sequences unchanged above the BlueZ platform.
#include <cardble/cardble.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "FakeBluez.h"
#include "readers/packet/PackPath.h"
#include "support/HostRecorder.h"

namespace cardble::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

nlohmann::json Example(const std::string& name) {
  std::ifstream file(std::string(CARDBLE_EXAMPLES) + "/" + name);
  return nlohmann::json::parse(file);
}

nlohmann::json DemoScenario() { return Example("demo.json"); }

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
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"BLE://RFDuino", "BLE://TorvexB", "BLE://TorvexC",
                                   "BLE://TorvexBWriteBack", "BLE://TorvexCWriteBack",
                                   "BLE://TorvexCWriteBack Pack", "BLEEMV://Ostrand",
                                   "BLEEMVT://Brevan"}));

  // The scan's probes connected the readers, and left none of those links up.
  std::map<std::string, std::string> lastLinkCall;
  for (const FakeCall& call : fake_.CallsOf({"Connect", "Disconnect"}))
    lastLinkCall[call.path] = call.method;
  EXPECT_EQ(lastLinkCall.size(), 8u);
  for (const auto& [path, method] : lastLinkCall) EXPECT_EQ(method, "Disconnect") << path;
}

// A world's host steps for one reader, from its open to its close.
nlohmann::json StepsOf(const nlohmann::json& scenario, const std::string& connectionName) {
  nlohmann::json steps = nlohmann::json::array();
  bool inside = false;
  for (const auto& step : scenario["host"]) {
    if (step.contains("open")) inside = step["open"] == connectionName;
    if (inside) steps.push_back(step);
    if (inside && step.contains("close")) break;
  }
  return steps;
}

class EveryFamily : public BluezHostTest, public ::testing::WithParamInterface<const char*> {};

// Opens the reader, plays the steps (sends, and waits for receives and deliveries) and closes.
void PlaySteps(FakeBluez& fake, const char* connectionName, const nlohmann::json& steps,
               const std::function<void(Host&)>& afterwards = {}) {
  ASSERT_FALSE(steps.empty());
  iConnection* connection = OpenConnection(connectionName);
  ASSERT_NE(connection, nullptr);
  Host host(connection);
  fake.StartScripts();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.dump());
    if (step.contains("send")) {
      const Bytes bytes = FromHex(step["send"]);
      connection->Send(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0);
    } else if (step.contains("wait_for") && step["wait_for"]["event"] == "receive") {
      const Bytes bytes = FromHex(step["wait_for"]["hex"]);
      EXPECT_TRUE(Eventually([&] { return host.Received(bytes); }));
    } else if (step.contains("wait_for") && step["wait_for"]["event"] == "data") {
      const Bytes bytes = FromHex(step["wait_for"]["hex"]);
      EXPECT_TRUE(Eventually([&] { return host.Delivered(bytes); }));
    }
  }
  if (afterwards) afterwards(host);
  connection->DestroyConnection(1);
}

TEST_P(EveryFamily, AnswersAndHandsTheHostItsCard) {
  SetGlobalFlag(std::string(GetParam()).find("Pack") != std::string::npos ? 1 : 0);
  PlaySteps(fake_, GetParam(), StepsOf(DemoScenario(), GetParam()));
  SetGlobalFlag(0);

  // BlueZ kept the notification sessions; none was asked for through a descriptor write.
  const std::vector<FakeCall> sessions = fake_.CallsOf({"StartNotify", "StopNotify"});
  EXPECT_FALSE(sessions.empty());
  for (const FakeCall& call : fake_.Calls())
    EXPECT_EQ(call.path.find("/desc"), std::string::npos) << call.path << " " << call.method;
}

INSTANTIATE_TEST_SUITE_P(Demo, EveryFamily,
                         ::testing::Values("BLE://TorvexB", "BLE://TorvexC",
                                           "BLE://TorvexBWriteBack", "BLE://TorvexCWriteBack",
                                           "BLE://TorvexCWriteBack Pack", "BLEEMV://Ostrand",
                                           "BLEEMVT://Brevan"));

// bluetoothd signals every read's answer as a Value change, as it signals a notification, before
// its reply (5.66) or, in the parameter's case, after it; the host hears notifications only.
class ReadsAreNotNotifications : public ::testing::TestWithParam<bool> {
 protected:
  void Load(nlohmann::json world) {
    world["devices"][0]["echo_after_reply"] = GetParam();
    fake_.Load(world.dump());
    ASSERT_TRUE(Eventually([] { return Enumerate().size() == 1; }));
  }
  FakeBluez fake_;
};

// A status selects the fragment characteristic for the host's read before the fragments stream;
// the reader answers that read with what looks like a fragment of its own.
TEST_P(ReadsAreNotNotifications, TorvexCFragmentsStreamingWhileTheHostReads) {
  nlohmann::json world = Example("torvex-c.json");
  const std::string fragments = "0508e6f8-ad82-898f-f843-e3410cb60201";
  nlohmann::json& device = world["devices"][0];
  const std::string readAnswer = "044142434445464748494a4b4c4d4e4f505152";
  device["reads"][fragments] = {readAnswer};
  device["script"].push_back(
      {{"at_ms", 100}, {"notify", "0508e6f8-ad82-898f-f843-e3410cb60202"}, {"hex", "01000000"}});
  Load(world);
  PlaySteps(fake_, "BLE://TorvexC", StepsOf(world, "BLE://TorvexC"),
            [&](Host& host) { EXPECT_TRUE(host.Received(FromHex(readAnswer))); });
  EXPECT_EQ(fake_.CallsOf({"ReadValue"}).size(), 2u);  // the version, then the fragment
}

// With the global flag at 1 the block characteristic also carries packs: a block's read must not
// come back as a pack.
TEST_P(ReadsAreNotNotifications, TorvexCWriteBackBlocksWithTheGlobalFlagSet) {
  const nlohmann::json world = Example("torvex-c-writeback-block.json");
  Load(world);
  SetGlobalFlag(1);
  PlaySteps(fake_, "BLE://TorvexCWriteBack", StepsOf(world, "BLE://TorvexCWriteBack"),
            [](Host& host) {
              // A read's answer taken for a pack would start a message that times out.
              const std::size_t events = host.Recorder().Events().size();
              host.Recorder().WaitForEvents(
                  events + 1, std::chrono::milliseconds(PackPath::kSwipeEndTimeoutMs + 700));
              for (const HostRecorder::Event& event : host.Recorder().Events())
                EXPECT_EQ(event.text.find("time out"), std::string::npos) << event.text;
            });
  SetGlobalFlag(0);
}

INSTANTIATE_TEST_SUITE_P(EchoOrder, ReadsAreNotNotifications, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "AfterTheReply" : "BeforeTheReply");
                         });

// bluetoothd restarting, or the reader's objects going and coming back, ends the notification
// sessions of an open reader without a StopNotify: its next open starts them anew.
struct Disruption {
  const char* name;
  void (*apply)(FakeBluez&);
};

class SessionsEndedByBluez : public BluezHostTest,
                             public ::testing::WithParamInterface<Disruption> {};

TEST_P(SessionsEndedByBluez, TheNextOpenInTheProcessHearsItsReader) {
  iConnection* connection = OpenConnection("BLE://TorvexB");
  ASSERT_NE(connection, nullptr);
  GetParam().apply(fake_);
  connection->DestroyConnection(1);
  PlaySteps(fake_, "BLE://TorvexB", StepsOf(DemoScenario(), "BLE://TorvexB"));
}

void Restart(FakeBluez& fake) {
  const std::size_t snapshots = fake.CallsOf({"GetManagedObjects"}).size();
  fake.Restart();
  ASSERT_TRUE(Eventually([&] { return fake.CallsOf({"GetManagedObjects"}).size() > snapshots; }));
}

void ObjectsGoAndComeBack(FakeBluez& fake) {
  nlohmann::json without = DemoScenario();
  nlohmann::json& devices = without["devices"];
  devices.erase(std::find_if(devices.begin(), devices.end(), [](const nlohmann::json& device) {
    return device["friendly_name"] == "TorvexB";
  }));
  fake.Load(without.dump());
  ASSERT_TRUE(Eventually([] { return Enumerate().size() == 7; }));
  fake.Load(DemoScenario().dump());
  ASSERT_TRUE(Eventually([] { return Enumerate().size() == 8; }));
}

INSTANTIATE_TEST_SUITE_P(Ways, SessionsEndedByBluez,
                         ::testing::Values(Disruption{"Restart", &Restart},
                                           Disruption{"ObjectsGoAndComeBack",
                                                      &ObjectsGoAndComeBack}),
                         [](const auto& info) { return std::string(info.param.name); });

// RFduino bridges hand the host nothing: their frames go to the frame log.
TEST_F(BluezHostTest, AnRFduinoBridgeSubscribesAndLogsItsFrames) {
  std::remove("RFDUINO.log");
  iConnection* connection = OpenConnection("BLE://RFDuino");
  ASSERT_NE(connection, nullptr);
  fake_.StartScripts();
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

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The diagnostics log at its error level says why a scan found nothing and why an open failed.
TEST(BluezHostLog, SaysThatTheAdapterIsPoweredOff) {
  const std::string log = ::testing::TempDir() + "cardble-adapter-off.log";
  std::remove(log.c_str());
  // Before the library's first call, which reads them.
  ::setenv("CARDBLE_LOG", log.c_str(), 1);
  ::setenv("CARDBLE_LOG_LEVEL", "error", 1);
  FakeBluez fake;
  nlohmann::json world = DemoScenario();
  world["adapters"] = nlohmann::json::parse(R"([{"name": "hci0", "powered": false}])");
  fake.Load(world.dump());
  EXPECT_TRUE(Enumerate().empty());
  EXPECT_NE(
      ReadAll(log).find("error: EnumDevices: the platform gave no device list, last error 21: "
                        "the Bluetooth "
                        "adapter hci0 is powered off"),
      std::string::npos)
      << ReadAll(log);

  fake.SetPowered("hci0", true);
  ASSERT_TRUE(Eventually([] { return Enumerate().size() == 8; }));
  fake.SetPowered("hci0", false);
  // The platform hears of the adapter's state from bluetoothd's signal: an open made before it
  // arrives fails for want of a link instead, so the open is tried until the reason is the state.
  EXPECT_TRUE(Eventually([&] {
    EXPECT_EQ(OpenConnection("BLE://TorvexB"), nullptr);
    return ReadAll(log).find(
               ") failed, last error 21: the Bluetooth adapter hci0 is powered off") !=
           std::string::npos;
  }));
  const std::string text = ReadAll(log);
  EXPECT_NE(text.find("error: OpenConnection: null: CreateFile(/org/bluez/hci0/dev_"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(") failed, last error 21: the Bluetooth adapter hci0 is powered off"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace cardble::test
