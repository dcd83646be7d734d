// A recording put together from its session's journal (SessionJournal.h), read from the disk a
// few times over and written as it is read: the memory it takes is that of a line of the
// journal and of the few things counted across it (the devices, their read queues, how often
// each distinct command was written), whatever the session's length.
#pragma once

#include <optional>
#include <string>

namespace cardble::record {

// Replaces the scenario file (RecordingFile.h) by the recording the journal holds; nullopt once
// done, else why not (the earlier file, if any, is then as it was).
std::optional<std::string> WriteScenarioFromJournal(const std::string& journalPath,
                                                    const std::string& scenarioPath);

}  // namespace cardble::record
