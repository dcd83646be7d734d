#include "tool/SessionPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>

namespace cardble::tool {
namespace {

constexpr double kLabelWidth = 340;  // the lanes' names, left of the axis
constexpr double kAxisHeight = 44;
constexpr double kLaneHeight = 54;
constexpr double kSlot = 28;  // between two marks of one lane at one time
constexpr double kMargin = 40;
constexpr double kTickSpacing = 56;  // at least, between two labelled times

std::string Escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Text(const Json* value) {
  if (value == nullptr) return "";
  return value->is_string() ? value->get<std::string>() : value->dump();
}

std::uint64_t TimeOf(const Event& event) {
  const Json* time = event.Field("time_ms");
  return time != nullptr && time->is_number_unsigned() ? time->get<std::uint64_t>() : 0;
}

std::string DeviceName(const Event& event) {
  if (const Json* name = event.Field("device_name")) return Text(name);
  // Appended, not "#" + std::string: g++ 12 mistakes that for an overlapping copy.
  std::string anonymous = "#";
  anonymous += Text(event.Field("device"));
  return anonymous;
}

// The lane of an event: the host's, or that of the device's characteristic.
std::string LaneKey(const Event& event) {
  if (!event.DeviceSide()) return "host";
  return DeviceName(event) + "\n" + Text(event.Field("characteristic"));
}

bool IsFault(const Event& event) {
  if (event.Kind() == "failed") return true;
  const Json* answer = event.Field("answer");
  return event.DeviceSide() && answer != nullptr && Text(answer) != "0";
}

bool IsTimeOut(const Event& event) {
  return event.Kind() == "listener" &&
         Text(event.Field("text")).find("time out") != std::string::npos;
}

// Ends a reader message for the host: what it was handed, or the report that it failed.
bool EndsAMessage(const Event& event) {
  const std::string kind = event.Kind();
  return !event.DeviceSide() && (kind == "data" || kind == "listener" || kind == "receive");
}

bool StartsAMessage(const Event& event) {
  return event.DeviceSide() && (event.Kind() == "notify" || event.Kind() == "read");
}

// The few characters under a mark: the length of what moved, or the listener's code.
std::string ShortLabel(const Event& event) {
  if (const Json* hex = event.Field("hex")) return std::to_string(Text(hex).size() / 2) + " B";
  if (const Json* length = event.Field("length")) return Text(length) + " B";
  if (const Json* code = event.Field("code")) {
    std::string label = "code ";
    label += Text(code);
    return label;
  }
  return event.DeviceSide() ? "" : event.Kind();
}

// Everything the run said of the event, as its tooltip.
std::string Tooltip(const Event& event) {
  std::ostringstream text;
  text << TimeOf(event) << " ms  " << event.Kind();
  for (const auto& [key, value] : event.Fields().items())
    if (key != "event" && key != "time_ms") text << "\n" << key << ": " << Text(&value);
  return text.str();
}

// A time axis squeezed where nothing happens: each time the run has events at gets room for the
// most marks one lane has at it, and the gap to the next time grows with the log of its length,
// so that a burst of events in one millisecond and a pause of seconds both stay readable.
class TimeAxis {
 public:
  explicit TimeAxis(const std::vector<Event>& events) {
    std::map<std::uint64_t, std::map<std::string, int>> counts;
    for (const Event& event : events) ++counts[TimeOf(event)][LaneKey(event)];
    double x = kLabelWidth + kMargin;
    std::optional<std::uint64_t> previous;
    int previousSlots = 0;
    for (const auto& [time, lanes] : counts) {
      if (previous)
        x += previousSlots * kSlot + 24 * std::log10(1.0 + static_cast<double>(time - *previous));
      int slots = 0;
      for (const auto& [lane, count] : lanes) slots = std::max(slots, count);
      starts_[time] = x;
      previous = time;
      previousSlots = slots;
    }
    end_ = x + previousSlots * kSlot + kMargin;
  }

  double X(std::uint64_t time, int slot) const { return starts_.at(time) + slot * kSlot; }
  double End() const { return end_; }
  const std::map<std::uint64_t, double>& Starts() const { return starts_; }

 private:
  std::map<std::uint64_t, double> starts_;
  double end_ = kLabelWidth + 2 * kMargin;
};

struct Placed {
  const Event* event;
  std::size_t lane;
  double x;
  int slot;  // among the lane's marks at the same time; odd ones have their label lower
};

class Page {
 public:
  explicit Page(const PictureSource& source) : source_(source), axis_(source.events) {
    PlaceEvents();
  }

  std::string Html() const {
    std::ostringstream html;
    html << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         << "<title>" << Escaped(source_.title) << "</title><style>" << kStyle
         << "</style></head><body>\n<h1>" << Escaped(source_.title) << "</h1>\n<p class=\"result "
         << (source_.passed ? "passed\">passed" : "failed\">failed: " + Escaped(source_.message))
         << "</p>\n"
         << kLegend << Svg() << "</body></html>\n";
    return html.str();
  }

 private:
  static constexpr const char* kStyle =
      "body{font:13px sans-serif;margin:16px;color:#222}h1{font-size:17px;margin:0 0 4px}"
      ".result.passed{color:#176c2a}.result.failed{color:#b00020}"
      ".legend span{display:inline-block;margin-right:14px}"
      ".legend i{display:inline-block;width:10px;height:10px;border-radius:5px;margin-right:4px}"
      "svg{border:1px solid #ccc;background:#fff}.lane-name{font-size:12px}"
      ".lane-detail{font-size:10px;fill:#666}.lane line{stroke:#ddd}.tick{font-size:10px;fill:#555}"
      ".tick-line{stroke:#eee}.mark text{font-size:9px;fill:#444}"
      ".kind-notify circle,.legend .kind-notify{fill:#2a6fdb;background:#2a6fdb}"
      ".kind-read circle,.legend .kind-read{fill:#1f9d55;background:#1f9d55}"
      ".kind-write circle,.legend .kind-write{fill:#e08a00;background:#e08a00}"
      ".kind-descriptor circle,.legend .kind-descriptor{fill:#888;background:#888}"
      ".host-event circle,.legend .host-event{fill:#6a3fb5;background:#6a3fb5}"
      ".kind-data circle{fill:#1f9d55}.kind-listener circle{fill:#d33}"
      ".kind-disconnect circle{fill:#000}.fault circle{fill:#fff;stroke:#b00020;stroke-width:3}"
      ".timeout circle{fill:#fff;stroke:#d33;stroke-width:2;stroke-dasharray:2 2}"
      ".message{fill:#2a6fdb;opacity:.18}.message.failed{fill:#d33;opacity:.25}"
      ".flag{fill:#b00020;font-size:11px;font-weight:bold}";
  static constexpr const char* kLegend =
      "<p class=\"legend\"><span><i class=\"kind-notify\"></i>notification</span>"
      "<span><i class=\"kind-read\"></i>read</span><span><i class=\"kind-write\"></i>write</span>"
      "<span><i class=\"kind-descriptor\"></i>descriptor</span>"
      "<span><i class=\"host-event\"></i>host</span>"
      "<span>shaded: a message from its first value to its delivery (blue) or failure (red)</span>"
      "<span>ringed: a fault; dashed: a time-out</span></p>\n";

  void PlaceEvents() {
    std::map<std::string, std::size_t> laneOf{{"host", 0}};
    laneKeys_.push_back("host");
    std::map<std::pair<std::uint64_t, std::size_t>, int> used;
    for (const Event& event : source_.events) {
      const std::string key = LaneKey(event);
      auto lane = laneOf.find(key);
      if (lane == laneOf.end()) {
        lane = laneOf.emplace(key, laneKeys_.size()).first;
        laneKeys_.push_back(key);
      }
      const std::uint64_t time = TimeOf(event);
      const int slot = used[{time, lane->second}]++;
      placed_.push_back({&event, lane->second, axis_.X(time, slot), slot});
    }
  }

  double LaneTop(std::size_t lane) const { return kAxisHeight + lane * kLaneHeight; }
  double Height() const { return LaneTop(laneKeys_.size()) + 10; }

  std::string Svg() const {
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << axis_.End() << "\" height=\""
        << Height() << "\">\n";
    Ticks(svg);
    Lanes(svg);
    Messages(svg);
    for (const Placed& placed : placed_) Mark(svg, placed);
    svg << "</svg>\n";
    return svg.str();
  }

  void Ticks(std::ostringstream& svg) const {
    svg << "<g class=\"axis\">";
    double lastLabel = -kTickSpacing;
    for (const auto& [time, x] : axis_.Starts()) {
      if (x - lastLabel < kTickSpacing) continue;
      lastLabel = x;
      svg << "<line class=\"tick-line\" x1=\"" << x << "\" y1=\"" << kAxisHeight - 8 << "\" x2=\""
          << x << "\" y2=\"" << Height() << "\"/><text class=\"tick\" x=\"" << x << "\" y=\""
          << kAxisHeight - 14 << "\" text-anchor=\"middle\">" << time << " ms</text>";
    }
    svg << "</g>\n";
  }

  void Lanes(std::ostringstream& svg) const {
    for (std::size_t lane = 0; lane < laneKeys_.size(); ++lane) {
      const std::string& key = laneKeys_[lane];
      const std::size_t split = key.find('\n');
      const std::string name = split == std::string::npos ? key : key.substr(0, split);
      const std::string detail =
          split == std::string::npos ? "library → host" : key.substr(split + 1);
      const double middle = LaneTop(lane) + kLaneHeight / 2;
      svg << "<g class=\"lane\" data-lane=\"" << Escaped(key == "host" ? "host" : detail) << "\">"
          << "<line x1=\"0\" y1=\"" << LaneTop(lane + 1) << "\" x2=\"" << axis_.End() << "\" y2=\""
          << LaneTop(lane + 1) << "\"/><text class=\"lane-name\" x=\"8\" y=\"" << middle - 3
          << "\">" << Escaped(name) << "</text><text class=\"lane-detail\" x=\"8\" y=\""
          << middle + 11 << "\">" << Escaped(detail) << "</text></g>\n";
    }
  }

  // Spans in the host's lane, behind its marks.
  void Messages(std::ostringstream& svg) const {
    bool open = false;
    double start = 0;
    for (const Placed& placed : placed_) {
      if (StartsAMessage(*placed.event) && !open) {
        open = true;
        start = placed.x;
      }
      if (!EndsAMessage(*placed.event) || !open) continue;
      const bool failed = placed.event->Kind() == "listener";
      svg << "<rect class=\"message" << (failed ? " failed" : " delivered") << "\" x=\""
          << start - 6 << "\" y=\"" << LaneTop(0) + 6 << "\" width=\"" << placed.x - start + 12
          << "\" height=\"" << kLaneHeight - 12 << "\" rx=\"4\"/>\n";
      open = false;
    }
  }

  void Mark(std::ostringstream& svg, const Placed& placed) const {
    const Event& event = *placed.event;
    std::string classes = "mark kind-" + event.Kind();
    if (!event.DeviceSide()) classes += " host-event";
    if (IsFault(event)) classes += " fault";
    if (IsTimeOut(event)) classes += " timeout";
    const double y = LaneTop(placed.lane) + kLaneHeight / 2 - 4;
    svg << "<g class=\"" << Escaped(classes) << "\" data-kind=\"" << Escaped(event.Kind())
        << "\" data-time=\"" << TimeOf(event) << "\"><title>" << Escaped(Tooltip(event))
        << "</title><circle cx=\"" << placed.x << "\" cy=\"" << y << "\" r=\"5\"/>";
    if (IsFault(event) || IsTimeOut(event))
      svg << "<text class=\"flag\" x=\"" << placed.x << "\" y=\"" << y - 8
          << "\" text-anchor=\"middle\">!</text>";
    svg << "<text x=\"" << placed.x << "\" y=\"" << y + (placed.slot % 2 == 0 ? 16 : 26)
        << "\" text-anchor=\"middle\">" << Escaped(ShortLabel(event)) << "</text></g>\n";
  }

  const PictureSource& source_;
  TimeAxis axis_;
  std::vector<std::string> laneKeys_;
  std::vector<Placed> placed_;
};

}  // namespace

std::string SessionPictureHtml(const PictureSource& source) { return Page(source).Html(); }

}  // namespace cardble::tool
