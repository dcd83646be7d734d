// cardble recording: the recording a journal holds, for a session whose host was killed before it
// could write it (the library writes it itself at each close and at the end).
#include <string>

#include "record/JournalScenario.h"
#include "record/SessionJournal.h"
#include "tool/Commands.h"

namespace cardble::tool {
namespace {

constexpr const char* kRecordingHelp = R"(usage: cardble recording FILE.journal [--out FILE]

Writes the recording that a session's journal holds: the journal that CARDBLE_RECORD=FILE (or
--record FILE) keeps beside FILE while the session goes on, left there when the host was killed
before it could write FILE itself. The recording has the session up to less than a second before
the host was killed, card data as the session redacted it, and replays with "cardble run".

  --out FILE  where to write the recording (default: the journal's name without ".journal")

Exit status: 0 written; 2 the journal cannot be read, is no journal, or FILE cannot be written.
)";

std::string DefaultOut(const std::string& journal) {
  const std::string suffix = record::kJournalSuffix;
  if (journal.size() > suffix.size() &&
      journal.compare(journal.size() - suffix.size(), suffix.size(), suffix) == 0)
    return journal.substr(0, journal.size() - suffix.size());
  return journal + ".json";
}

int Recording(Arguments& arguments, const Io& io) {
  try {
    const std::optional<std::string> out = arguments.Value("--out");
    const std::vector<std::string> files = arguments.Positionals();
    if (files.size() != 1) throw UsageError("one journal file, please");
    const std::string target = out ? *out : DefaultOut(files.front());
    if (const auto failure = record::WriteScenarioFromJournal(files.front(), target)) {
      std::fprintf(io.err, "cardble recording: %s not written: %s\n", target.c_str(),
                   failure->c_str());
      return kExitUnusable;
    }
    std::fprintf(io.out, "wrote %s\n", target.c_str());
    return kExitOk;
  } catch (const UsageError& error) {
    return ReportUnusable(io, "recording", error);
  }
}

}  // namespace

const Subcommand kRecordingCommand{Recording, kRecordingHelp};

}  // namespace cardble::tool
