#include "platform/sim/JsonFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace cardble::sim {

std::string JsonPointer(const std::string& pointer, const std::string& key) {
  std::string escaped;
  // Escaping one character at a time keeps an inserted "~" from being escaped again: "a/b~c"
  // becomes "a~1b~0c".
  for (char c : key) escaped += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
  return pointer + "/" + escaped;
}

std::string JsonPointer(const std::string& pointer, std::size_t index) {
  return pointer + "/" + std::to_string(index);
}

namespace {

// Why, as the system says it (missing, no permission), for the call that just failed.
std::string CannotBeRead() { return std::string("cannot be read: ") + std::strerror(errno); }

}  // namespace

std::string ReadJsonFile(const std::string& path) {
  // A device or a pipe (/dev/zero, a FIFO) may never end; only a regular file is read.
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) throw WorldError(path, CannotBeRead());
  if (!S_ISREG(status.st_mode)) throw WorldError(path, "is not a regular file");
  std::ifstream file(path, std::ios::binary);
  if (!file) throw WorldError(path, CannotBeRead());
  // Read one byte past the bound, so that a file that grew since stat() is refused as well.
  std::string text;
  text.resize(kMaxJsonFileBytes + 1);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer is the normal case; the text is cut to the bytes actually read.
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxJsonFileBytes)
    throw WorldError(path, "is larger than " + std::to_string(kMaxJsonFileBytes >> 20) + " MiB");
  return text;
}

void JsonShape::Take(nlohmann::json::parse_event_t event, const std::string* key) {
  using Event = nlohmann::json::parse_event_t;
  switch (event) {
    case Event::object_start:
    case Event::array_start:
      if (levels_.size() >= kMaxJsonDepth)
        throw WorldError(Place(),
                         "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
      levels_.push_back(Level{event == Event::object_start, {}, 0, {}});
      break;
    case Event::key:
      levels_.back().key = *key;
      if (!levels_.back().keys.insert(*key).second) throw WorldError(Place(), "duplicate key");
      break;
    case Event::object_end:
    case Event::array_end:
      levels_.pop_back();
      ElementDone();
      break;
    case Event::value:
      ElementDone();
      break;
  }
}

// Only arrays count. In [1,[2],3] the outer index is 1 while the inner array is read and 2 when 3
// arrives.
void JsonShape::ElementDone() {
  if (!levels_.empty() && !levels_.back().object) ++levels_.back().index;
}

// Joins the current key or index of each open level: the value of b in {"a":[5,{"b":1}]} is at
// /a/1/b.
std::string JsonShape::Place() const {
  std::string place;
  for (const Level& level : levels_)
    place = level.object ? JsonPointer(place, level.key) : JsonPointer(place, level.index);
  return place;
}

std::string JsonTextPlace(const std::string& text, std::size_t byte) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Drops the bracketed identifier in front and, for parse errors only, the position up to the next
// ": ", which JsonTextPlace can give instead. A message without these parts is returned whole.
std::string JsonErrorReason(const std::string& message) {
  std::size_t start = message.find("] ");
  start = start == std::string::npos ? 0 : start + 2;
  const std::size_t position = message.find(": ", start);
  if (message.compare(start, 11, "parse error") == 0 && position != std::string::npos)
    start = position + 2;
  return message.substr(start);
}

}  // namespace cardble::sim
