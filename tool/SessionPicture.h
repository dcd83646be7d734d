// A picture of a session for a person: one self-contained HTML page (inline SVG and CSS, no
// script, nothing fetched) with a time axis, a lane for the host and one per characteristic that
// saw traffic, each event a mark on its lane (its bytes, where the run kept them, in the mark's
// tooltip), each reader message a span from its first notification or read to its delivery or
// failure, and faults and time-outs marked.
#pragma once

#include <string>
#include <vector>

#include "tool/Event.h"

namespace cardble::tool {

struct PictureSource {
  std::string title;          // what was replayed, as the page's heading
  std::vector<Event> events;  // the run's events in order, with their time_ms
  bool passed = false;
  std::string message;  // why the run failed, when it did
};

// The page. Every text from the source is escaped: a file's names cannot add markup.
std::string SessionPictureHtml(const PictureSource& source);

}  // namespace cardble::tool
