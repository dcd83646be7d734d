// Expectations are an ordered subsequence of the run's events: each must match an event after
// the one the expectation before it matched.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tool/Event.h"
#include "tool/Scenario.h"

namespace cardble::tool {

// The message naming the first expectation that no event meets, or nullopt when all hold.
std::optional<std::string> FirstUnmetExpectation(const std::vector<Expectation>& expectations,
                                                 const std::vector<Event>& events);

}  // namespace cardble::tool
