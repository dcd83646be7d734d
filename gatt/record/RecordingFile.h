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

#include <optional>
#include <string>

namespace cardble::record {

// Replaces the file at path by text; nullopt once done, else why it was not (and the earlier
// file, if any, is as it was).
std::optional<std::string> ReplaceRecordingFile(const std::string& path, const std::string& text);

}  // namespace cardble::record
