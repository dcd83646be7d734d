// Prints events as they are emitted: one JSON object per line, or lines for people, with the
// bytes of received data as a hex dump beside their ASCII.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tool/Event.h"

namespace cardble::tool {

struct PrintOptions {
  bool json = false;
  bool hostOnly = false;  // leave out what the simulated devices saw
  bool showTime = true;
};

class EventPrinter {
 public:
  // out null: prints nothing.
  EventPrinter(std::FILE* out, PrintOptions options);

  void Print(const Event& event) const;

 private:
  std::vector<std::string> HumanLines(const Event& event) const;

  std::FILE* out_;
  PrintOptions options_;
};

}  // namespace cardble::tool
