#include <cstdlib>
#include <limits>

#include "tool/Commands.h"
#include "tool/Interruption.h"
#include "tool/ReaderSession.h"
#include "tool/RecordOptions.h"
#include "tool/RecordingCheck.h"

namespace cardble::tool {

namespace {

constexpr const char* kOpenHelp =
    R"(usage: cardble open NAME [--world FILE] [--flag N] [--send HEX]... [--receive]
                    [--for SECONDS] [--json] [--capture FILE]
                    [--record FILE [--keep-card-data] [--redact-commands]]

Opens the reader of connection name NAME (as scan prints it, e.g. "BLE://TorvexB") the way a
host does: SetGlobalFlag when asked, EnumDevices, OpenConnection, then the data callback, the
disconnect callback and the listener. Sends what it is asked to and prints every event (what the
host receives and, on a simulated world, what the device sees) until the time is up, the device goes away or
Ctrl-C; then destroys the connection.

  --world FILE     (simulated build) the world: a world or scenario file (its "devices" and
                   "time_scale"; a scenario's host steps are not played); default: the file
                   named by CARDBLE_WORLD, else the demo's readers
  --flag N         SetGlobalFlag(N) before opening (1: a pack-capable reader accepts packs)
  --send HEX       Send these bytes once open; the first byte is the host's leading byte and is
                   not sent to the reader (e.g. 0056 sends 56); may be given several times
  --receive        answer every 2-byte status event with Receive(512)
  --for SECONDS    how long to watch, in the world's simulated seconds or else the wall
                   clock's (default 10)
  --json           one JSON object per line
  --capture FILE   (simulated build) write the air traffic to FILE as a btsnoop capture
  --record FILE    record the session as a scenario file that `cardble run` replays; card data
                   is redacted unless --keep-card-data, commands kept unless --redact-commands

Exit status: 0 when the reader opened, 1 when it did not, 2 for a command line or world file
that cannot be used.
)";

constexpr double kDefaultWatchSeconds = 10;

// Accepts the text only when strtod consumed all of it: "2.5" gives 2.5, while "5s" stops at the s
// and is refused.
double WatchSeconds(const std::optional<std::string>& text) {
  if (!text) return kDefaultWatchSeconds;
  char* end = nullptr;
  const double seconds = std::strtod(text->c_str(), &end);
  // Writing !(seconds >= 0) instead of seconds < 0 also refuses NaN, which strtod can return. The
  // ceiling of 1e6 refuses infinity and keeps seconds * 1000 at 1e9 or less, which fits the
  // uint32_t in Watch.
  if (end == text->c_str() || *end != '\0' || !(seconds >= 0) || seconds > 1e6)
    throw UsageError("--for takes a number of seconds, not \"" + *text + "\"");
  return seconds;
}

std::int32_t FlagValue(const std::string& text) {
  char* end = nullptr;
  // Base 0 follows the C prefixes: 0x10 is 16 and 010 is 8. Reading into a long long lets values
  // outside int32_t be seen and refused; text too large even for that is clamped by strtoll and
  // fails the same range check.
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (end == text.c_str() || *end != '\0' || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    throw UsageError("--flag takes a whole number, not \"" + text + "\"");
  return std::int32_t(value);
}

std::vector<Bytes> SendValues(const std::vector<std::string>& texts) {
  std::vector<Bytes> values;
  for (const std::string& text : texts) {
    std::optional<Bytes> bytes = ParseHexString(text);
    if (!bytes) throw UsageError("--send takes pairs of hex digits, not \"" + text + "\"");
    if (bytes->empty()) throw UsageError("--send needs at least the host's leading byte");
    values.push_back(std::move(*bytes));
  }
  return values;
}

// Watches until the time is up, the device has gone or the session was interrupted.
void Watch(ReaderSession& session, double seconds) {
  session.Sleep(std::uint32_t(seconds * 1000), [&] { return session.Host().Disconnected(); });
}

int Open(Arguments& arguments, const Io& io) {
  const SessionOptions options = OutputOptions(arguments, io, true);
  const auto worldFile = arguments.FileName("--world");
  const auto flag = arguments.Value("--flag");
  const std::int32_t flagValue = flag ? FlagValue(*flag) : 0;
  const auto sends = SendValues(arguments.Values("--send"));
  const bool receive = arguments.Flag("--receive");
  const double seconds = WatchSeconds(arguments.Value("--for"));
  WatchRecording(TakeRecordOptions(arguments, io.err), io, options.print.json);
  const auto names = arguments.Positionals();
  if (names.size() != 1) throw UsageError("open takes one connection name");
  const InterruptionScope interruptible;
  const std::unique_ptr<ReaderSession> session = OpenReaderSession(worldFile, receive, options);
  ToolHost& host = session->Host();
  if (flag) host.SetGlobalFlag(flagValue);
  host.Enumerate();
  if (!host.Open(names.front())) {
    std::fprintf(io.err,
                 "cardble open: %s did not open: it is not among the readers found, or "
                 "OpenConnection could not open it\n",
                 names.front().c_str());
    return kExitFailed;
  }
  session->StartDevices();
  for (const Bytes& bytes : sends) host.Send(bytes);
  Watch(*session, seconds);
  host.Close();
  if (session->CheckCapture()) return kExitFailed;
  return kExitOk;
}

}  // namespace

const Subcommand kOpenCommand{Open, kOpenHelp};

}  // namespace cardble::tool
