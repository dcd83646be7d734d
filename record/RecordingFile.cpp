#include "record/RecordingFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cardble::record {
namespace {

// A planted or left-over FILE.partial is never opened: the next names are tried instead, a few
// only (each is created exclusively, so a name someone else holds is simply passed over).
constexpr int kTemporaryNames = 8;

std::string TemporaryName(const std::string& path, int attempt, unsigned long process) {
  if (attempt == 0) return path + ".partial";
  return path + ".partial." + std::to_string(process) + "." + std::to_string(attempt);
}

#if defined(_WIN32)

void RemoveTemporary(const std::string& temporary) { ::DeleteFileA(temporary.c_str()); }

std::string WindowsError(const char* what) {
  return std::string(what) + " (Windows error " + std::to_string(::GetLastError()) + ")";
}

std::optional<std::string> RefusedTarget(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
    return WindowsError("the path cannot be used");
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::string("it is a folder");
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return std::string("it is a link, which is never followed");
  return std::nullopt;
}

std::optional<std::string> WriteTemporary(const std::string& path, const TextSource& source,
                                          std::string& temporary) {
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kTemporaryNames && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = TemporaryName(path, attempt, ::GetCurrentProcessId());
    // CREATE_NEW fails on any existing name, a link included: nothing is ever opened through one.
    file = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) return WindowsError("the temporary file cannot be created");
  const TextWriter write = [file](std::string_view text) {
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
      DWORD wrote = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
      ok = ::WriteFile(file, text.data() + done, chunk, &wrote, nullptr) != 0 && wrote > 0;
      done += wrote;
    }
    return ok;
  };
  std::optional<std::string> failure = source(write);
  if (failure)
    *failure = WindowsError(("the file could not be written whole: " + *failure).c_str());
  if (!failure && ::FlushFileBuffers(file) == 0)
    failure = WindowsError("the file could not be flushed");
  ::CloseHandle(file);
  if (failure) RemoveTemporary(temporary);
  return failure;
}

// One call that replaces atomically: at every moment the name holds the old version or the new.
std::optional<std::string> MoveOver(const std::string& temporary, const std::string& path) {
  if (::MoveFileExA(temporary.c_str(), path.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
    return std::nullopt;
  std::string failure = WindowsError("the file could not replace the earlier one");
  RemoveTemporary(temporary);
  return failure;
}

#else

void RemoveTemporary(const std::string& temporary) { ::unlink(temporary.c_str()); }

std::string Reason(int error) { return std::strerror(error); }

std::optional<std::string> RefusedTarget(const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0)
    return errno == ENOENT ? std::nullopt : std::optional<std::string>(Reason(errno));
  if (S_ISREG(status.st_mode)) return std::nullopt;
  if (S_ISDIR(status.st_mode)) return std::string("it is a folder");
  if (S_ISLNK(status.st_mode)) return std::string("it is a symbolic link, which is never followed");
  return std::string("it is not a regular file (a device, a FIFO or a socket)");
}

bool WriteAll(int descriptor, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(descriptor, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

std::optional<std::string> WriteTemporary(const std::string& path, const TextSource& source,
                                          std::string& temporary) {
  int descriptor = -1;
  for (int attempt = 0; attempt < kTemporaryNames && descriptor < 0; ++attempt) {
    temporary = TemporaryName(path, attempt, static_cast<unsigned long>(::getpid()));
    // O_EXCL creates the file or fails, a planted link included, and O_NOFOLLOW says so again.
    descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
    if (descriptor < 0 && errno != EEXIST) break;
  }
  if (descriptor < 0) return Reason(errno);
  std::optional<std::string> failure;
  // The umask may have taken bits off, never added any: the mode is set to exactly 0600.
  if (::fchmod(descriptor, S_IRUSR | S_IWUSR) != 0) failure = Reason(errno);
  if (!failure) {
    int error = 0;
    failure = source([descriptor, &error](std::string_view text) {
      const bool wrote = WriteAll(descriptor, text);
      if (!wrote) error = errno;
      return wrote;
    });
    if (failure) *failure = "the file could not be written whole: " + *failure;
    if (failure && error != 0) *failure += ": " + Reason(error);
  }
  if (!failure && ::fsync(descriptor) != 0)
    failure = "the file could not be synced: " + Reason(errno);
  if (::close(descriptor) != 0 && !failure) failure = Reason(errno);
  if (failure) RemoveTemporary(temporary);
  return failure;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename is in the folder's data: synced too, else a power cut may bring the old file back.
// A folder that cannot be synced (some file systems refuse) leaves the rename done.
void SyncFolder(const std::string& path) {
  const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  ::fsync(folder);
  ::close(folder);
}

std::optional<std::string> MoveOver(const std::string& temporary, const std::string& path) {
  // rename() replaces the name itself, a link by that name included, and follows none.
  if (::rename(temporary.c_str(), path.c_str()) == 0) {
    SyncFolder(path);
    return std::nullopt;
  }
  const int error = errno;
  RemoveTemporary(temporary);
  return Reason(error);
}

#endif

}  // namespace

std::optional<std::string> RefusedRecordingTarget(const std::string& path) {
  if (path.empty()) return std::string("the path is empty");
  return RefusedTarget(path);
}

std::optional<std::string> ReplaceRecordingFile(const std::string& path, const std::string& text) {
  return ReplaceRecordingFile(path, [&text](const TextWriter& write) -> std::optional<std::string> {
    if (!write(text)) return std::string("a write failed");
    return std::nullopt;
  });
}

std::optional<std::string> ReplaceRecordingFile(const std::string& path, const TextSource& source) {
  if (auto refused = RefusedRecordingTarget(path)) return refused;
  std::string temporary;
  if (auto failure = WriteTemporary(path, source, temporary)) return failure;
  // Looked at again just before the rename: what was planted meanwhile is refused too.
  if (auto refused = RefusedTarget(path)) {
    RemoveTemporary(temporary);
    return refused;
  }
  return MoveOver(temporary, path);
}

}  // namespace cardble::record
