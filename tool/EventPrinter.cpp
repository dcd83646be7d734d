#include "tool/EventPrinter.h"

#include <cstdint>

#include "tool/HexDump.h"

namespace cardble::tool {

namespace {

// Device-side values up to this many bytes stay on their event's line; longer ones are dumped.
constexpr std::size_t kInlineBytes = 20;

// Strings lose their JSON quotes here, while numbers and other values keep their JSON spelling.
std::string Text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Unlike Text, this keeps the quotes and escapes of a string, so an empty name stays visible as ""
// and differs from null, shown as "none".
std::string Quoted(const Json& value) { return value.is_null() ? "none" : value.dump(); }

Bytes BytesOf(const Json& hex) {
  Bytes bytes;
  const std::string text = hex.get<std::string>();
  // Testing i + 1 avoids an unsigned wrap on empty text and leaves out a lone last digit. "c10a"
  // gives the bytes 0xc1 and 0x0a.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A device without a friendly name goes by its index.
std::string DeviceName(const Json& fields) {
  if (fields.contains("device_name")) return fields["device_name"].get<std::string>();
  // Appended, not "#" + std::string: g++ 12 mistakes that for an overlapping copy.
  std::string anonymous = "#";
  anonymous += std::to_string(fields["device"].get<int>());
  return anonymous;
}

std::string Padded(const std::string& word) {
  std::string padded = word;
  // Words are filled to 12 columns but are followed by at least one space: "data" gets 8 spaces,
  // while "set_global_flag" with its 15 characters grows to 16.
  padded.resize(std::max<std::size_t>(word.size() + 1, 12), ' ');
  return padded;
}

std::string Result(const Json& result) {
  const auto value = result.get<std::int64_t>();
  // 0 and -1 stay decimal; other results are shown as 32-bit hex, so 5 becomes "0x00000005".
  if (value == 0 || value == -1) return std::to_string(value);
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<std::uint32_t>(value));
  return text;
}

void AppendDump(std::vector<std::string>& lines, const Bytes& bytes) {
  for (const std::string& line : HexDumpLines(bytes)) lines.push_back("    " + line);
}

}  // namespace

EventPrinter::EventPrinter(std::FILE* out, PrintOptions options) : out_(out), options_(options) {}

std::vector<std::string> EventPrinter::HumanLines(const Event& event) const {
  const Json& f = event.Fields();
  const std::string kind = event.Kind();
  std::vector<std::string> lines;
  if (kind == "note") return {"== " + Text(f["text"])};
  if (event.DeviceSide()) {
    std::string line =
        "  device " + DeviceName(f) + ": " + Padded(kind) + Text(f["characteristic"]);
    if (kind == "descriptor") {
      line += std::string("  notify ") + (f["notify"].get<bool>() ? "on" : "off") + ", indicate " +
              (f["indicate"].get<bool>() ? "on" : "off");
    }
    if (f.contains("answer") && f["answer"] != "0") line += "  answered " + Text(f["answer"]);
    if (!f.contains("hex")) return {line};
    const Bytes bytes = BytesOf(f["hex"]);
    if (bytes.size() <= kInlineBytes) return {line + "  " + Text(f["hex"])};
    lines.push_back(line + "  " + std::to_string(bytes.size()) + " bytes");
    AppendDump(lines, bytes);
    return lines;
  }
  std::string line = Padded(kind);
  if (kind == "found") {
    line += Text(f["name"]) + "  friendly name " + Quoted(f["friendly_name"]) + ", prefix " +
            Text(f["prefix"]) + ", service " + Text(f["service"]) + ", size " + Text(f["size"]);
  } else if (kind == "enumerated") {
    line += Text(f["count"]) + " Bluetooth LE device interface(s) examined";
  } else if (kind == "opened") {
    line += Text(f["name"]) + (f["ok"].get<bool>() ? "" : "  FAILED: OpenConnection gave null");
  } else if (kind == "data") {
    line += Text(f["length"]) + " bytes";
  } else if (kind == "listener") {
    line += "code " + Text(f["code"]) + "  " + f["text"].dump() + "  value " + Text(f["value"]);
  } else if (kind == "disconnect") {
    line += Text(f["name"]) + "  the device has gone (event " + Text(f["code"]) + ")";
  } else if (kind == "send") {
    line += Text(f["hex"]);
  } else if (kind == "sent") {
    line += "result " + Result(f["result"]);
  } else if (kind == "receive") {
    line += "result " + Result(f["result"]) + ", " + Text(f["length"]) + " bytes";
  } else if (kind == "set_global_flag") {
    line += Text(f["value"]);
  } else if (kind == "capture_failed") {
    line += Text(f["file"]) + "  was not written";
  } else if (kind == "closed" || kind == "failed") {
    line += Text(f.contains("name") ? f["name"] : f["message"]);
  }
  // The first connection goes unmarked, as a host of one connection at a time has no other.
  if (f.contains("connection") && f["connection"] != 1)
    line += "  (connection " + Text(f["connection"]) + ")";
  lines.push_back(line);
  if (kind == "data" || kind == "receive") AppendDump(lines, BytesOf(f["hex"]));
  return lines;
}

namespace {

// The first connection goes unnamed here too: the lines of a host that opens one connection at a
// time read as they did before hosts could open several, and scripts matching them keep working.
Json PrintedFields(const Event& event) {
  Json fields = event.Fields();
  if (fields.contains("connection") && fields["connection"] == 1) fields.erase("connection");
  return fields;
}

}  // namespace

void EventPrinter::Print(const Event& event) const {
  if (out_ == nullptr || (options_.hostOnly && event.DeviceSide())) return;
  if (options_.json) {
    std::fprintf(out_, "%s\n", PrintedFields(event).dump().c_str());
  } else {
    std::string stamp;
    if (options_.showTime) {
      char text[24];
      std::snprintf(text, sizeof text, "[%7u ms] ", event.Fields()["time_ms"].get<unsigned>());
      stamp = text;
    }
    for (const std::string& line : HumanLines(event)) {
      std::fprintf(out_, "%s%s\n", stamp.c_str(), line.c_str());
      stamp.assign(stamp.size(), ' ');
    }
  }
  std::fflush(out_);
}

}  // namespace cardble::tool
