/*
 * Matches greedily: every expectation takes the earliest fitting event after the previous match,
 * which finds an ordered subsequence whenever one exists.
 */
#include "tool/Expectations.h"

namespace cardble::tool {

std::optional<std::string> FirstUnmetExpectation(const std::vector<Expectation>& expectations,
                                                 const std::vector<Event>& events) {
  std::size_t next = 0;
  std::string previous = "the start of the run";
  for (const Expectation& expectation : expectations) {
    std::size_t i = next;
    while (i < events.size() && !events[i].Matches(expectation.pattern)) ++i;
    if (i == events.size())
      return "expectation " + expectation.pointer + " not met: no event " +
             expectation.pattern.dump() + " after " + previous;
    previous = "the event that met " + expectation.pointer + " (" + events[i].Fields().dump() + ")";
    // Stepping past the match keeps one event from meeting two expectations, so two equal patterns
    // need two events.
    next = i + 1;
  }
  return std::nullopt;
}

}  // namespace cardble::tool
