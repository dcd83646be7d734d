// Scenario files: what the host steps become, and the mistakes that must stop a run before it
// starts, each named by its place.
#include <gtest/gtest.h>

#include "tool/Scenario.h"
#include "tool/ScenarioError.h"
#include "tool/ToolHost.h"

namespace cardble::tool {
namespace {

using Kind = HostStep::Kind;

TEST(Scenario, StepsAndDefaultsAreRead) {
  const Scenario scenario = ParseScenario(R"({
    "devices": [ {"friendly_name": null}, {"friendly_name": "Reader 2"} ],
    "host": [ {"enumerate": true}, {"set_global_flag": 1}, {"open": "BLE://Reader 2"},
              {"send": "00C1"}, {"receive": 512}, {"wait_ms": 100},
              {"wait_for": {"event": "data", "hex": "0101"}}, {"note": "swipe"}, {"close": true} ]
  })",
                                          "s.json");
  EXPECT_EQ(scenario.timeScale, 1);
  EXPECT_FALSE(scenario.globalFlag);
  EXPECT_EQ(scenario.deviceNames, (std::vector<std::string>{"", "Reader 2"}));
  ASSERT_EQ(scenario.host.size(), 9u);
  const std::vector<Kind> kinds{Kind::kEnumerate, Kind::kSetGlobalFlag, Kind::kOpen,
                                Kind::kSend,      Kind::kReceive,       Kind::kWaitMs,
                                Kind::kWaitFor,   Kind::kNote,          Kind::kClose};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(scenario.host[i].kind, kinds[i]) << i;
    EXPECT_EQ(scenario.host[i].pointer, "/host/" + std::to_string(i));
  }
  EXPECT_EQ(scenario.host[2].text, "BLE://Reader 2");
  EXPECT_EQ(scenario.host[3].bytes, (Bytes{0x00, 0xc1}));
  EXPECT_EQ(scenario.host[4].number, 512);
  EXPECT_EQ(scenario.host[6].number, kDefaultWaitForTimeoutMs);
  EXPECT_EQ(scenario.host[6].pattern, (Json{{"event", "data"}, {"hex", "0101"}}));
  for (const HostStep& step : scenario.host) EXPECT_EQ(step.connection, ToolHost::kLatest);
}

TEST(Scenario, StepsNameTheirConnectionByItsOpenStep) {
  const Scenario scenario = ParseScenario(R"({
    "host": [ {"open": "A"}, {"open": "B"}, {"send": "0053", "connection": 1},
              {"receive": 64, "connection": 2}, {"close": true, "connection": 1},
              {"close": true} ]
  })",
                                          "s.json");
  std::vector<int> connections;
  for (const HostStep& step : scenario.host) connections.push_back(step.connection);
  EXPECT_EQ(connections, (std::vector<int>{0, 0, 1, 2, 1, ToolHost::kLatest}));
}

// A refusal has to be a ScenarioError whose message starts with the given text; an exception of
// another type escapes and fails the test. The scenario is cut to 80 characters in the failure
// output because the nesting test passes one of 100000 brackets.
void ExpectRefusal(const std::string& text, const std::string& message) {
  try {
    ParseScenario(text, "s.json");
    ADD_FAILURE() << text.substr(0, 80) << " was accepted";
  } catch (const ScenarioError& error) {
    EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
  }
}

TEST(Scenario, UnusableFilesNameThePlace) {
  const std::vector<std::pair<const char*, const char*>> cases{
      {R"([])", "s.json: a scenario is a JSON object"},
      {R"({"time_scale": 0})", "s.json: /time_scale: must be a number from 0.001 to 10000"},
      {R"({"time_scale": 1e-300})", "s.json: /time_scale: must be a number from 0.001 to 10000"},
      {R"({"time_scale": 10000.5})", "s.json: /time_scale: must be a number from 0.001 to 10000"},
      {R"({"host": [ {"note": "a"}, {"send": "00", "send": "01"} ]})",
       "s.json: /host/1/send: duplicate key"},
      {R"({"expect": [ {"event": "data", "hex": "01", "event": "data"} ]})",
       "s.json: /expect/0/event: duplicate key"},
      {R"({"host": [ {"wait_ms": {"a": [1, 2]}} ]})",
       "s.json: /host/0/wait_ms: must be a whole number, not an object"},
      {R"({"host": [ {"wait_ms": 3000000000} ]})",
       "s.json: /host/0/wait_ms: must be from 0 to 2147483647, not 3000000000"},
      {R"({"global_flag": "1"})", "s.json: /global_flag: must be a whole number"},
      {R"({"auto_receive": 1})", "s.json: /auto_receive: must be true or false"},
      {R"({"devices": {}})", "s.json: /devices: must be an array"},
      {R"({"host": [ {"send": "00", "receive": 1} ]})",
       "s.json: /host/0/receive: a step does one thing"},
      {R"({"host": [ {} ]})", "s.json: /host/0: no step given"},
      {R"({"host": [ {"enumerate": false} ]})", "s.json: /host/0/enumerate: must be true"},
      {R"({"host": [ {"send": ""} ]})",
       "s.json: /host/0/send: needs at least the host's leading byte"},
      {R"({"host": [ {"receive": 0} ]})", "s.json: /host/0/receive: must be from 1 to 65536"},
      {R"({"host": [ {"wait_ms": -5} ]})", "s.json: /host/0/wait_ms: must be from 0"},
      {R"({"host": [ {"close": true, "timeout_ms": 10} ]})",
       "s.json: /host/0/timeout_ms: unknown key"},
      {R"({"host": [ {"wait_for": {"event": "data"}, "timeout_ms": "1s"} ]})",
       "s.json: /host/0/timeout_ms: must be a whole number"},
      {R"({"expect": [ "data" ]})", "s.json: /expect/0: an event description is an object"},
      {R"({"time_scale": 8e900})", "s.json: not usable JSON: number overflow"},
      // A connection is named by its open step, which must come before.
      {R"({"host": [ {"send": "00", "connection": 1} ]})",
       "s.json: /host/0/connection: no open step comes before it"},
      {R"({"host": [ {"open": "A"}, {"close": true, "connection": 2}, {"open": "B"} ]})",
       "s.json: /host/1/connection: must be from 1 to 1, not 2"},
      {R"({"host": [ {"open": "A"}, {"receive": 8, "connection": 0} ]})",
       "s.json: /host/1/connection: must be from 1 to 1, not 0"},
      {R"({"host": [ {"open": "A"}, {"note": "n", "connection": 1} ]})",
       "s.json: /host/1/connection: unknown key"},
  };
  for (const auto& [text, message] : cases) ExpectRefusal(text, message);
}

// Nesting is refused where it passes the bound, before the rest is read: a file nested a hundred
// thousand levels deep costs no more than one nested 33.
TEST(Scenario, NestingDeeperThanTheFormatIsRefusedAtItsPlace) {
  // The outer object is level 1 and the host array level 2, so the 32nd bracket opens level 33,
  // the first one too deep. Its place is /host followed by 31 times /0.
  std::string place = "/host";
  for (int level = 0; level < 31; ++level) place += "/0";
  // Both depths must give the same place, as the refusal comes at level 33 however much follows.
  for (const std::size_t depth : {32u, 100000u})
    ExpectRefusal(R"({"host": )" + std::string(depth, '['),
                  "s.json: " + place + ": nested deeper than 32 levels");
  // Thirty-two levels are within the bound: what is wrong there is the step itself.
  const std::string deepest = R"({"host": )" + std::string(31, '[') + std::string(31, ']') + "}";
  // The first host step is then itself an array, so the complaint is about its type and not about
  // the nesting.
  ExpectRefusal(deepest, "s.json: /host/0: a host step is an object");
}

}  // namespace
}  // namespace cardble::tool
