#include "tool/ScenarioRunner.h"

#include <optional>
#include <string_view>

#include "platform/sim/WorldLoader.h"
#include "tool/Commands.h"
#include "tool/Expectations.h"
#include "tool/Interruption.h"

namespace cardble::tool {

namespace {

using Kind = HostStep::Kind;

class Player {
 public:
  explicit Player(Session& session) : session_(session) {}

  // The reason the step failed, or nullopt.
  std::optional<std::string> Play(const HostStep& step) {
    ToolHost& host = session_.Host();
    if (ActsOnConnection(step.kind) && !host.IsOpen(step.connection))
      return step.connection == ToolHost::kLatest
                 ? std::string("no connection is open")
                 : "connection " + std::to_string(step.connection) + " is not open";
    switch (step.kind) {
      case Kind::kEnumerate:
        host.Enumerate();
        break;
      case Kind::kSetGlobalFlag:
        host.SetGlobalFlag(std::int32_t(step.number));
        break;
      case Kind::kOpen:
        // Timed script entries count from the moment the host holds its first connection with
        // its callbacks and listener set, as a reader's user would swipe only then; a later
        // open leaves them as they run.
        if (host.Open(step.text)) sim::StartScripts(session_.World());
        break;
      case Kind::kSend:
        host.Send(step.bytes, step.connection);
        break;
      case Kind::kReceive:
        host.Receive(std::int32_t(step.number), step.connection);
        break;
      case Kind::kWaitMs:
        session_.Clock().Sleep(std::uint32_t(step.number));
        break;
      case Kind::kWaitFor:
        return WaitFor(step);
      case Kind::kClose:
        host.Close(step.connection);
        break;
      case Kind::kNote:
        session_.Log().Emit(Event("note").Set("text", step.text));
        break;
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> WaitFor(const HostStep& step) {
    std::optional<std::size_t> found;
    session_.Clock().WaitFor(std::uint32_t(step.number), [&] {
      found = session_.Log().Find(step.pattern, waitedUpTo_);
      return found.has_value();
    });
    if (!found)
      return "no event " + step.pattern.dump() + " within " + std::to_string(step.number) + " ms";
    waitedUpTo_ = *found + 1;
    return std::nullopt;
  }

  Session& session_;
  std::size_t waitedUpTo_ = 0;  // wait_for looks at the events after the previous one's match
};

// The steps at which play can resume after a failure, as neither needs a connection left by the
// steps before it.
bool StartsSection(Kind kind) { return kind == Kind::kOpen || kind == Kind::kNote; }

}  // namespace

RunResult RunScenario(const Scenario& scenario, const RunOptions& options) {
  // A scenario's run owns every thread that waits, where the library runs on the simulated
  // platform: its clock is then virtual. Over the fake Windows stack the library's threads wait
  // in the system, which the world cannot see: there the clock stays the wall clock's.
  SessionOptions sessionOptions = options.session;
  sessionOptions.virtualTime = std::string_view(CARDBLE_PLATFORM_NAME) == "sim";
  Session session(scenario, sessionOptions);
  Player player(session);
  std::optional<std::string> firstFailure;
  if (scenario.globalFlag) session.Host().SetGlobalFlag(*scenario.globalFlag);
  for (std::size_t i = 0; i < scenario.host.size(); ++i) {
    const HostStep& step = scenario.host[i];
    const auto failure = player.Play(step);
    // A wait cut short by the interruption did not fail: the run was stopped.
    if (Interrupted()) {
      if (!firstFailure) firstFailure = step.pointer + ": interrupted";
      break;
    }
    if (!failure) continue;
    const std::string message = step.pointer + ": " + *failure;
    if (!firstFailure) firstFailure = message;
    if (!options.keepGoing) break;
    session.Log().Emit(Event("failed").Set("message", message));
    session.Host().CloseAll();
    while (i + 1 < scenario.host.size() && !StartsSection(scenario.host[i + 1].kind)) ++i;
  }
  session.Host().CloseAll();
  const auto unwritten = session.CheckCapture();
  std::vector<Event> events = session.Log().Snapshot();
  if (firstFailure) return {false, *firstFailure, std::move(events)};
  if (unwritten) return {false, *unwritten, std::move(events)};
  if (auto unmet = FirstUnmetExpectation(scenario.expect, events))
    return {false, *unmet, std::move(events)};
  return {true, "", std::move(events)};
}

int PrintResult(const Io& io, bool json, const std::string& label, const RunResult& result,
                std::size_t expectations) {
  const sim::SimWorld& world = sim::SimWorld::Instance();
  const char* const clock = world.VirtualTime() ? "virtual" : "wall";
  if (json) {
    Json line = {{"event", "result"},
                 {"passed", result.passed},
                 {"message", result.message},
                 {"time_ms", world.Now()},
                 {"clock", clock}};
    std::fprintf(io.out, "%s\n", line.dump().c_str());
  } else if (result.passed) {
    std::fprintf(io.out, "PASS %s: %zu expectation(s) held (%s clock)\n", label.c_str(),
                 expectations, clock);
  } else {
    std::fprintf(io.out, "FAIL %s: %s (%s clock)\n", label.c_str(), result.message.c_str(), clock);
  }
  std::fflush(io.out);
  return result.passed ? kExitOk : kExitFailed;
}

}  // namespace cardble::tool
