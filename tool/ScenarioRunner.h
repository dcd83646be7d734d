// Plays a scenario: builds its world, sets the global flag, runs the host steps in order while
// every event is printed, closes the connections left open, and checks the expectations.
#pragma once

#include <string>
#include <vector>

#include "tool/Scenario.h"
#include "tool/Session.h"

namespace cardble::tool {

struct RunOptions {
  SessionOptions session;
  // After a failed step, report it, close the connections and go on from the next "open" or
  // "note" step instead of stopping (the demo goes on with its next reader).
  bool keepGoing = false;
};

struct RunResult {
  bool passed = false;
  std::string message;        // the first failed step or unmet expectation
  std::vector<Event> events;  // everything the run said, in order
};

// Throws ScenarioError when the world or the capture cannot be set up.
RunResult RunScenario(const Scenario& scenario, const RunOptions& options);

}  // namespace cardble::tool
