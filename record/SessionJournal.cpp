#include "record/SessionJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "record/RecordingFile.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cardble::record {

void AppendJournalLine(std::string& out, std::span<const std::string_view> fields) {
  const WholeLine line(out);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += '\t';
    const std::size_t from = out.size();
    out += fields[i];
    // Most fields (values, events) have no line feed: looked for first, which is quick.
    if (fields[i].find('\n') != std::string_view::npos)
      std::replace(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), '\n',
                   kJournalLineFeed);
  }
  out += '\n';
}

std::string JournalLine(const std::vector<std::string_view>& fields) {
  std::size_t size = fields.size();
  for (const std::string_view field : fields) size += field.size();
  std::string line;
  line.reserve(size);
  AppendJournalLine(line, fields);
  return line;
}

std::vector<std::string> JournalFields(std::string_view line) {
  std::vector<std::string> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    std::string& field = fields.emplace_back(line.substr(0, tab));
    std::replace(field.begin(), field.end(), kJournalLineFeed, '\n');
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

SessionJournal::~SessionJournal() {
#if defined(_WIN32)
  if (file_ != nullptr) ::CloseHandle(file_);
#else
  if (file_ >= 0) ::close(file_);
#endif
}

bool SessionJournal::IsOpen() const {
#if defined(_WIN32)
  return file_ != nullptr;
#else
  return file_ >= 0;
#endif
}

#if defined(_WIN32)

std::optional<std::string> SessionJournal::Create(const std::string& path) {
  if (auto refused = RefusedRecordingTarget(path)) return refused;
  // The journal is written through this handle alone, and read by others only once it is done.
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return "the journal cannot be created (Windows error " + std::to_string(::GetLastError()) + ")";
  file_ = file;
  path_ = path;
  return Append(std::string(kJournalFirstLine) + "\n");
}

std::optional<std::string> SessionJournal::Append(std::string_view lines, bool sync) {
  if (file_ == nullptr) return std::string("the journal is not open");
  std::size_t done = 0;
  while (done < lines.size()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(lines.size() - done, 1u << 20));
    if (::WriteFile(file_, lines.data() + done, chunk, &wrote, nullptr) == 0 || wrote == 0)
      return "the journal could not be written (Windows error " + std::to_string(::GetLastError()) +
             ")";
    done += wrote;
  }
  return sync ? Sync() : std::nullopt;
}

std::optional<std::string> SessionJournal::Sync() {
  if (file_ == nullptr) return std::string("the journal is not open");
  if (::FlushFileBuffers(file_) == 0)
    return "the journal could not be flushed (Windows error " + std::to_string(::GetLastError()) +
           ")";
  return std::nullopt;
}

void SessionJournal::Remove() {
  if (file_ != nullptr) ::CloseHandle(file_);
  file_ = nullptr;
  ::DeleteFileA(path_.c_str());
}

#else

std::optional<std::string> SessionJournal::Create(const std::string& path) {
  if (auto refused = RefusedRecordingTarget(path)) return refused;
  const int file =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
             S_IRUSR | S_IWUSR);
  if (file < 0) return std::string("the journal cannot be created: ") + std::strerror(errno);
  // An earlier journal kept its mode, and the umask may have taken bits off: exactly 0600.
  if (::fchmod(file, S_IRUSR | S_IWUSR) != 0) {
    const int error = errno;
    ::close(file);
    return std::string("the journal cannot be made private: ") + std::strerror(error);
  }
  file_ = file;
  path_ = path;
  return Append(std::string(kJournalFirstLine) + "\n");
}

std::optional<std::string> SessionJournal::Append(std::string_view lines, bool sync) {
  if (file_ < 0) return std::string("the journal is not open");
  std::size_t done = 0;
  while (done < lines.size()) {
    const ssize_t wrote = ::write(file_, lines.data() + done, lines.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return std::string("the journal could not be written: ") + std::strerror(errno);
    done += static_cast<std::size_t>(wrote);
  }
  return sync ? Sync() : std::nullopt;
}

std::optional<std::string> SessionJournal::Sync() {
  if (file_ < 0) return std::string("the journal is not open");
  if (::fdatasync(file_) != 0)
    return std::string("the journal could not be synced: ") + std::strerror(errno);
  return std::nullopt;
}

void SessionJournal::Remove() {
  if (file_ >= 0) ::close(file_);
  file_ = -1;
  ::unlink(path_.c_str());
}

#endif

}  // namespace cardble::record
