// CARDBLE_RECORD_TIME_SCALE as the recording's time_scale: held to the rule a scenario's
// time_scale is held to when it is loaded, and written in a canonical form, so that what the
// environment says never reaches the file as raw text (`1.` or `00` are not JSON numbers).
#pragma once

#include <optional>
#include <string>

namespace cardble::record {

inline constexpr const char* kTimeScaleRule = "must be a number from 0.001 to 10000";

// The number as the file writes it; nullopt for text that is not a JSON number within the rule.
std::optional<std::string> TimeScaleNumber(const std::string& text);

}  // namespace cardble::record
