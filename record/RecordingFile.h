// How a recording reaches the disk. A recording holds what a payment terminal did, so the file is
// written as a file of secrets is: readable by its owner only (0600 whatever the umask; on Windows
// the folder's own access rules apply), never through a link, never onto anything but a regular
// file, and complete or not there. The new version is written to a temporary file created
// exclusively beside the target, synced, and renamed over the target in one atomic step (on
// Windows one MoveFileEx that replaces and writes through); then the folder is synced, so that
// the rename itself survives a power cut.
//
// The path is narrow as the host gave it (on Windows in its code page, as the diagnostics log's
// is), which is why this uses the system's narrow calls and not std::filesystem.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace cardble::record {

// Replaces the file at path by text; nullopt once done, else why it was not (and the earlier
// file, if any, is as it was).
std::optional<std::string> ReplaceRecordingFile(const std::string& path, const std::string& text);

// Writes one piece of the text; false once it could not.
using TextWriter = std::function<bool(std::string_view)>;
// Produces the text through the writer, piece by piece; nullopt once done, else why not.
using TextSource = std::function<std::optional<std::string>(const TextWriter& write)>;
// The same, the text produced as it is written, so that no copy of it is held whole.
std::optional<std::string> ReplaceRecordingFile(const std::string& path, const TextSource& source);

// Why a recording (or its journal) cannot be at path: nullopt when it can (no file there, or a
// regular file), else the reason (a folder, a link, a device, a FIFO).
std::optional<std::string> RefusedRecordingTarget(const std::string& path);

}  // namespace cardble::record
