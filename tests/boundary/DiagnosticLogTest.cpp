// The diagnostics log as a host developer reads it: why OpenConnection answered null, the
// platform's failed answers and retries, listener events, and never a byte of card data.
#include <cardble/version.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "base/DiagnosticLog.h"
#include "base/HexText.h"
#include "gatt/CharacteristicUuids.h"
#include "platform/sim/SimWorld.h"
#include "support/HostRecorder.h"
#include "support/ReaderWorlds.h"
#include "support/TestReader.h"

namespace cardble {
namespace {

using sim::Operation;
using sim::SimWorld;

// Each test gets its own log file at debug level and reads it back through Text(). SetUp resets
// the simulated world, which the tests share as one instance. TearDown takes both variables away
// again, so no later test writes to this file.
class DiagnosticLog : public testing::Test {
 protected:
  void SetUp() override {
    world.Reset();
    world.SetTimeScale(1000);
    // The name of a parameterised test contains slashes, which would turn the file name into a
    // path through folders that do not exist.
    std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : test)
      if (c == '/') c = '_';
    // Two builds' test programs may run at once and share the temporary folder.
    path = testing::TempDir() + "cardble-log-" + test + "-" +
           std::to_string(std::random_device{}()) + ".txt";
    std::remove(path.c_str());
    Configure(path, "debug");
  }
  void TearDown() override {
    Configure(std::nullopt, std::nullopt);
    std::remove(path.c_str());
    EXPECT_TRUE(test::WorldIsClean());
  }
  // The environment alone is not enough: ReadDiagnosticLogSettings has to run after both variables
  // are set for the log to take them up. A test may call this again midway to change the level or
  // turn the log off. A nullopt stands for a variable that is not set.
  void Configure(std::optional<std::string> where, std::optional<std::string> level) {
    world.SetEnvironment("CARDBLE_LOG", std::move(where));
    world.SetEnvironment("CARDBLE_LOG_LEVEL", std::move(level));
    ReadDiagnosticLogSettings();
  }
  // Reads the file afresh from its start on each call. A file that was never created gives an
  // empty string, not an error, and OffWithoutTheVariable relies on that.
  std::string Text() const {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // Leaves the device's number in the fixture for later scripting and returns the first name
  // reported. The enumeration is needed because OpenConnection takes only names from the last
  // EnumDevices. With no name found, at() throws and the test fails there.
  std::string Enumerate(const sim::DeviceSpec& description) {
    device = world.AddDevice(description);
    return test::EnumerateConnectionNames().at(0);
  }
  SimWorld& world = SimWorld::Instance();
  int device = -1;
  std::string path;
};

// One way for OpenConnection to answer null. The test builds the device, enumerates it, runs
// prepare, and only then opens.
struct NullCase {
  const char* what;
  // Runs between enumeration and opening, so scripted failures meet the open and are not used up
  // by EnumDevices. It may also change the name that is passed on.
  void (*prepare)(SimWorld& world, int device, std::string& name);
  sim::DeviceSpec (*device)();
  // Fragments, not whole lines: text that varies, such as a path or an error number, is left out
  // between two of them.
  std::vector<std::string> said;  // what the log must say, in order
};

class NullReasons : public DiagnosticLog, public testing::WithParamInterface<NullCase> {};

TEST_P(NullReasons, SayWhyOpenConnectionAnsweredNull) {
  std::string name = Enumerate(GetParam().device());
  GetParam().prepare(world, device, name);
  ASSERT_EQ(OpenConnection(name.c_str()), nullptr);
  const std::string text = Text();
  // Each search starts where the previous match began, so a fragment found only earlier in the log
  // fails the case. Lines between the fragments are allowed.
  std::size_t at = 0;
  for (const std::string& part : GetParam().said) {
    at = text.find(part, at);
    ASSERT_NE(at, std::string::npos) << GetParam().what << ": no \"" << part << "\" in\n" << text;
  }
}

// Two digits make one byte, so the buffer starts at half the text's length and is then cut to the
// count HexToBytes reports.
sim::Bytes Hex(const std::string& text) {
  sim::Bytes bytes(text.size() / 2);
  bytes.resize(static_cast<std::size_t>(
      HexToBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()), text)));
  return bytes;
}

sim::DeviceSpec PlainTorvex() { return test::TorvexDevice("Alpha", test::TorvexShape::kB); }

// The cases follow the open from the name lookup to the subscription, each stopping it one stage
// later or in another way. The answer 0x80070057 in the expected text is the scripted
// kInvalidParameter.
INSTANTIATE_TEST_SUITE_P(
    OpenConnection, NullReasons,
    testing::Values(
        NullCase{"unknown name",
                 [](SimWorld&, int, std::string& name) { name += "x"; },
                 PlainTorvex,
                 {"error: OpenConnection(\"BLE://Alphax\"): null: not named by the last "
                  "EnumDevices"}},
        NullCase{"path too long",
                 [](SimWorld&, int, std::string&) {},
                 [] {
                   sim::DeviceSpec description = PlainTorvex();
                   // The instance id alone has 310 characters, 10 before the sevens and 300 of
                   // them, so a path that contains it is over the limit of 259.
                   description.instanceId = L"BTHLE\\DEV_" + std::wstring(300, L'7');
                   return description;
                 },
                 {"error: OpenConnection: null: path of ", " characters, over 259"}},
        NullCase{
            "cannot be opened",
            [](SimWorld& world, int device, std::string&) { world.SetOpenable(device, false); },
            PlainTorvex,
            {"info: OpenConnection(\"BLE://Alpha\"): opening ",
             "error: OpenConnection: null: "
             "CreateFile(",
             ") failed, last error "}},
        NullCase{"services unreadable",
                 [](SimWorld& world, int device, std::string&) {
                   // One scripted answer is enough here, since the first failed service query
                   // already ends the open.
                   world.ScriptAnswers(device, Operation::kServices, std::nullopt,
                                       {kInvalidParameter});
                 },
                 PlainTorvex,
                 {"error: OpenConnection: null: GattGetServices answered 0x80070057"}},
        NullCase{"characteristics unreadable",
                 [](SimWorld& world, int device, std::string&) {
                   // This failure does not end the open by itself. The open goes on with an empty
                   // list, which then matches no family, so the log has two errors to show.
                   world.ScriptAnswers(device, Operation::kCharacteristics, std::nullopt,
                                       {kInvalidParameter});
                 },
                 PlainTorvex,
                 {"error: GattGetCharacteristics answered 0x80070057",
                  "the reader service's 0 characteristic(s) match no reader family:\n"}},
        NullCase{"no family",
                 [](SimWorld&, int, std::string&) {},
                 [] {
                   sim::ServiceSpec torvex = test::TorvexService(test::TorvexShape::kB);
                   // Without its last characteristic the service keeps only 0200 and 0201, which
                   // is too little for any family.
                   torvex.characteristics.pop_back();
                   return test::ReaderDevice("Alpha", torvex);
                 },
                 {"error: OpenConnection: null: the reader service's 2 characteristic(s) match "
                  "no reader family: 0508e6f8-...-0200 read write, 0508e6f8-...-0201 read\n"}},
        NullCase{"subscription refused",
                 [](SimWorld& world, int device, std::string&) {
                   // A single scripted answer would let the second attempt succeed. The failure
                   // has to last through all 14 attempts before the open gives up.
                   world.FailAlways(device, Operation::kRegister, std::nullopt, kInvalidParameter);
                 },
                 PlainTorvex,
                 {"error: GattRegisterEvent answered 0x80070057",
                  "info: ", "subscribe attempt 1 of 14 answered 0x80070057",
                  "subscribe attempt 14 of 14 answered 0x80070057",
                  "error: ", "subscribe failed after 14 attempts",
                  "error: OpenConnection: null: the reader did not open"}}));

// A message and a failed one reach the log as kinds and lengths, never as their bytes.
TEST_F(DiagnosticLog, NamesKindsAndLengthsButNoCardData) {
  const std::string name = Enumerate(test::TorvexDevice("Alpha", test::TorvexShape::kCWriteBack));
  iConnection* connection = OpenConnection(name.c_str());
  ASSERT_NE(connection, nullptr);
  test::HostRecorder host;
  host.Attach(connection);
  // A run-length coded block of a 60-byte track ("%B4111...^SIMULATED/CARD^..."), then one that
  // cannot be decoded.
  world.QueueRead(device, sim::LongUuid(Char0201Uuid),
                  Hex("01003c25423431310f5e53494d554c415445442f434152445e32383132313031"
                      "3030123f"));
  // Queued behind the good block, so the second notification reads this one. It announces the same
  // 60 bytes but ends after a few.
  world.QueueRead(device, sim::LongUuid(Char0201Uuid), Hex("01003c2542343131"));
  // The third byte is the length of the queued block: 0x24 is 36 bytes here, and 0x08 is 8 bytes
  // for the short block below.
  world.Notify(device, sim::LongUuid(Char0202Uuid), {0x01, 0x00, 0x24, 0x00});
  // The second notification waits for the first delivery, so the message and the failure cannot
  // mix.
  ASSERT_TRUE(host.WaitForDeliveries(1));
  world.Notify(device, sim::LongUuid(Char0202Uuid), {0x01, 0x00, 0x08, 0x00});
  ASSERT_TRUE(host.WaitForEvents(1));
  delete connection;
  const std::string text = Text();
  EXPECT_NE(text.find("info: OpenConnection(\"BLE://Alpha\"): opening "), std::string::npos)
      << text;
  EXPECT_NE(text.find(": message of 60 bytes to the host"), std::string::npos) << text;
  EXPECT_NE(text.find(": listener event 17 \"Decompress data error\""), std::string::npos) << text;
  // The card data is looked for both as plain text and as hex, with and without spaces: "%B" would
  // show up as 2542 or 25 42.
  for (const char* bytes : {"%B4", "SIMULATED", "2542", "25 42", "53494d", "0f5e"})
    EXPECT_EQ(text.find(bytes), std::string::npos) << bytes << " in\n" << text;
}

TEST_F(DiagnosticLog, TheLevelChoosesWhatIsWritten) {
  Configure(path, "error");
  const std::string name = Enumerate(PlainTorvex());
  EXPECT_EQ(OpenConnection((name + "x").c_str()), nullptr);
  iConnection* connection = OpenConnection(name.c_str());
  ASSERT_NE(connection, nullptr);
  delete connection;
  const std::string text = Text();
  EXPECT_NE(text.find("error: OpenConnection(\"BLE://Alphax\"): null"), std::string::npos) << text;
  EXPECT_EQ(text.find("info: "), std::string::npos) << text;
}

TEST_F(DiagnosticLog, TheLevelIsReadInAnyCaseAndAnUnknownOneIsSaid) {
  struct Case {
    const char* level;
    LogLevel enabled;  // the highest level written
    const char* said;  // on stderr; "" for nothing
  };
  for (const Case& c : {Case{"ERROR", LogLevel::kError, ""}, Case{"Debug", LogLevel::kDebug, ""},
                        Case{"OFF", LogLevel::kOff, ""},
                        Case{"loud", LogLevel::kInfo,
                             "CARDBLE_LOG_LEVEL \"loud\" is not off, error, info or debug"}}) {
    testing::internal::CaptureStderr();
    Configure(path, c.level);
    const std::string said = testing::internal::GetCapturedStderr();
    if (*c.said == '\0')
      EXPECT_EQ(said, "") << c.level;
    else
      EXPECT_NE(said.find(c.said), std::string::npos) << c.level << ": " << said;
    for (int level = 1; level <= static_cast<int>(LogLevel::kDebug); ++level)
      EXPECT_EQ(LogEnabled(static_cast<LogLevel>(level)), level <= static_cast<int>(c.enabled))
          << c.level << " at " << level;
  }
}

#if !defined(_WIN32)
// A FIFO nobody reads would block the host at its first line; a folder cannot be written at all.
TEST_F(DiagnosticLog, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  const std::string fifo = path + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& where : {fifo, testing::TempDir()}) {
    testing::internal::CaptureStderr();
    Configure(where, "info");
    CARDBLE_LOG(LogLevel::kInfo, "a line");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("CARDBLE_LOG " + where + " is not a regular file; logging to stderr"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("info: a line"), std::string::npos) << said;
  }
  std::remove(fifo.c_str());
}
#endif

// "Why is my reader not listed?": at info every device the walk examined says whether it was
// reported and why not; an empty list says that nothing is paired. The first line names the
// library.
TEST_F(DiagnosticLog, EnumerationSaysOfEachDeviceWhetherItWasReportedAndWhy) {
  Configure(path, "info");
  EXPECT_EQ(test::EnumerateConnectionNames().size(), 0u);
  world.AddDevice(PlainTorvex());
  // Made from a reader's device: g++ 12 takes a default DeviceSpec's name for uninitialised here.
  sim::DeviceSpec headset = PlainTorvex();
  headset.friendlyName = "Headset";
  headset.services = {{sim::ShortUuid(0x180F), {}}};
  world.AddDevice(headset);
  sim::DeviceSpec nameless = PlainTorvex();
  nameless.friendlyName = std::nullopt;
  world.AddDevice(nameless);
  sim::DeviceSpec closed = PlainTorvex();
  closed.friendlyName = "Shut";
  closed.openable = false;
  world.AddDevice(closed);
  EXPECT_EQ(test::EnumerateConnectionNames().size(), 1u);
  const std::string text = Text();
  for (const char* said :
       {"log: cardble " CARDBLE_VERSION_STRING " on the sim platform, logging at info\n",
        "info: EnumDevices: the platform lists no Bluetooth LE device",
        "info: EnumDevices: \"Alpha\" (", "): reported\n", "info: EnumDevices: \"Headset\" (",
        "): not reported, none of its 1 listed service(s) is a "
        "reader's\n",
        ": not reported, it has no friendly name\n",
        "error: EnumDevices: services not listed: CreateFile(", "info: EnumDevices: \"Shut\" (",
        "): not reported, none of its 0 listed service(s)"})
    EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
  EXPECT_EQ(text.rfind("cardble [", 0), 0u) << "the library's line comes first:\n" << text;
}

TEST_F(DiagnosticLog, OffWithoutTheVariable) {
  const std::string before = Text();  // the library's first line, of the set-up's log
  Configure(std::nullopt, "debug");
  EXPECT_FALSE(LogEnabled(LogLevel::kError));
  const std::string name = Enumerate(PlainTorvex());
  EXPECT_EQ(OpenConnection((name + "x").c_str()), nullptr);
  EXPECT_EQ(Text(), before);
}

}  // namespace
}  // namespace cardble
