// A scenario file: the simulated world (its "devices", loaded by the world loader), the host's
// steps and the events expected of the run. Parsing checks everything but the devices, which are
// checked when they are loaded into the world; any key the file does not define is an error.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tool/Event.h"
#include "tool/HexDump.h"

namespace cardble::tool {

struct HostStep {
  enum class Kind {
    kEnumerate,
    kSetGlobalFlag,
    kOpen,
    kSend,
    kReceive,
    kWaitMs,
    kWaitFor,
    kClose,
    kNote
  };
  Kind kind{};
  std::string pointer;      // where the step stands in the file, for messages
  std::string text;         // open: the connection name; note: the text
  Bytes bytes;              // send
  std::int64_t number = 0;  // set_global_flag, receive (capacity), wait_ms, wait_for (timeout)
  Json pattern;             // wait_for
  // send, receive, close: the connection acted on, by the number of the open step that made it
  // (counted from 1 along the host's list); 0 when the step names none: the latest open step's.
  int connection = 0;
};

struct Expectation {
  std::string pointer;
  Json pattern;
};

struct Scenario {
  std::string file;  // as named in messages
  std::string description;
  double timeScale = 1;
  std::optional<std::int32_t> globalFlag;
  bool autoReceive = false;
  nlohmann::json devices = nlohmann::json::array();
  std::vector<std::string> deviceNames;  // friendly names by index, "" when a device has none
  std::vector<HostStep> host;
  std::vector<Expectation> expect;
};

// send, receive and close: the steps that act on a connection, and may name it.
inline bool ActsOnConnection(HostStep::Kind kind) {
  return kind == HostStep::Kind::kSend || kind == HostStep::Kind::kReceive ||
         kind == HostStep::Kind::kClose;
}

inline constexpr std::int64_t kDefaultWaitForTimeoutMs = 5000;
inline constexpr std::int64_t kMaxReceiveCapacity = 65536;

// Throws ScenarioError naming the file and the place in it.
Scenario ParseScenario(const std::string& text, const std::string& file);
Scenario LoadScenarioFile(const std::string& path);

}  // namespace cardble::tool
