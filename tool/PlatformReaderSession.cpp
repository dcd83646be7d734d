// scan and open on a build for a real platform: the readers the system knows, on the wall clock.
// Such a platform hands the host no attribute table and has no world to load, so --capture and
// --world are refused.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "tool/EventLog.h"
#include "tool/EventPrinter.h"
#include "tool/Interruption.h"
#include "tool/ReaderSession.h"
#include "tool/RecordingCheck.h"

namespace cardble::tool {
namespace {

// A signal cannot wake a condition variable, so a sleep looks at Interrupted() this often.
constexpr std::chrono::milliseconds kInterruptionPoll{50};

void SetEnvironment(const std::string& name, const std::string& value) {
#if defined(_WIN32)
  // The CRT keeps its own copy and sets the process's environment, which the library reads.
  _putenv((name + "=" + value).c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

// Why a scan finds nothing or an open fails (no adapter, the adapter off, bluetoothd not running,
// no permission) is the library's diagnostics log's to say, at its error level: on stderr, unless
// the user sends that log elsewhere. Set before the library's first call, which reads it.
void ErrorsOnStderr() {
  if (std::getenv("CARDBLE_LOG") != nullptr) return;
  SetEnvironment("CARDBLE_LOG", "stderr");
  SetEnvironment("CARDBLE_LOG_LEVEL", "error");
}

class PlatformSession final : public ReaderSession {
 public:
  explicit PlatformSession(const SessionOptions& options)
      : start_(std::chrono::steady_clock::now()),
        printer_(options.out, options.print),
        log_([this] { return Now(); }, [this](const Event& event) { printer_.Print(event); },
             [this] { Changed(); }),
        host_(log_) {}
  ~PlatformSession() override { host_.CloseAll(); }

  ToolHost& Host() override { return host_; }
  std::optional<std::string> CheckCapture() override { return std::nullopt; }

  void Sleep(std::uint32_t milliseconds, const std::function<bool()>& stop) override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock lock(mutex_);
    while (!Interrupted() && !(stop && stop()) && std::chrono::steady_clock::now() < until)
      changed_.wait_until(lock,
                          std::min(until, std::chrono::steady_clock::now() + kInterruptionPoll));
  }

 private:
  std::uint32_t Now() const {
    return std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start_)
                             .count());
  }
  void Changed() {
    { const std::lock_guard lock(mutex_); }  // a sleeper between its check and its wait sees it
    changed_.notify_all();
  }

  const std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable changed_;
  EventPrinter printer_;
  EventLog log_;
  ToolHost host_;
};

}  // namespace

std::unique_ptr<ReaderSession> OpenReaderSession(const std::optional<std::string>& worldFile,
                                                 bool autoReceive, const SessionOptions& options) {
  if (worldFile) throw UsageError("--world needs the simulated build of cardble");
  if (!options.capturePath.empty())
    throw UsageError("--capture needs the simulated build of cardble");
  ErrorsOnStderr();
  StartRecordedSession(1.0);
  auto session = std::make_unique<PlatformSession>(options);
  session->Host().SetAutoReceive(autoReceive);
  return session;
}

}  // namespace cardble::tool
