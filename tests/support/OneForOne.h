// Holds an ordered list of what happened against an ordered table of labelled steps, one for
// one: a record that differs from its step, a step without its record and a record beyond the
// last step all fail, named by the step's label, with every record listed in order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace cardble::test {

// The first 24 bytes in hex, and how many there are when more.
inline std::string BytesText(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char digits[4];
  for (std::size_t i = 0; i < bytes.size() && i < 24; ++i) {
    std::snprintf(digits, sizeof digits, "%s%02x", i ? " " : "", bytes[i]);
    text += digits;
  }
  if (bytes.size() > 24) text += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

template <typename Record, typename Step, typename Matches, typename Describe>
testing::AssertionResult OneForOne(const std::vector<Record>& records,
                                   const std::vector<Step>& steps, Matches matches,
                                   Describe describe) {
  std::ostringstream failure;
  std::size_t i = 0;
  for (; i < steps.size() && i < records.size(); ++i)
    if (!matches(records[i], steps[i])) {
      failure << "step " << i + 1 << " \"" << steps[i].label << "\" got " << describe(records[i]);
      break;
    }
  if (failure.tellp() == 0 && i < steps.size())
    failure << "step " << i + 1 << " \"" << steps[i].label << "\" never happened";
  if (failure.tellp() == 0 && i < records.size())
    failure << "a record after the last step: " << describe(records[i]);
  if (failure.tellp() == 0) return testing::AssertionSuccess();
  failure << "\nthe records, in order:";
  for (const Record& record : records) failure << "\n  " << describe(record);
  return testing::AssertionFailure() << failure.str();
}

}  // namespace cardble::test
