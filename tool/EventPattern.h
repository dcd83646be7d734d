// The event descriptions of wait_for steps and expectations: "event" and any of that event's
// fields, each to be equal. Values are brought to the form events are printed in (lowercase hex,
// lowercase 128-bit UUIDs, answers as "0" or "0x%08x") so that "C1", "2221" or "0x8065000F"
// match what the tool prints.
#pragma once

#include <cstdint>
#include <string>

#include "tool/Event.h"

namespace cardble::tool {

// Throws ScenarioError at pointer (or below it) for a field the event does not have, an unknown
// event, or a value of the wrong form.
Json ParsePattern(const Json& value, const std::string& pointer);

// The printed form of a platform answer.
std::string AnswerText(std::int32_t answer);

// "0508e6f8-...-0102" or a 16-bit "2220" as lowercase 128-bit text; throws at pointer.
std::string NormalizedUuid(const Json& value, const std::string& pointer);

}  // namespace cardble::tool
