// Threads, events, waits, the clock, files and the environment of the simulated platform. A wait
// on an event is on the event's own condition variable and a sleep on the sleepers', so a SetEvent
// wakes only the event's waiters; Advance() and scale changes wake every timed wait at once.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimWorldState.h"

namespace cardble::sim {
namespace {

using State = SimPlatform::State;

std::optional<std::uint64_t> DeadlineAfter(const State& s, std::uint32_t milliseconds) {
  if (milliseconds == kInfinite) return std::nullopt;
  return s.clock.Now() + milliseconds;
}

// Takes the thread's entry out of the handle table; null when the handle is not a thread.
std::shared_ptr<ThreadEntry> ReleaseThreadHandle(Handle thread) {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  const auto* found = s.Find<std::shared_ptr<ThreadEntry>>(thread);
  if (found == nullptr) return nullptr;
  std::shared_ptr<ThreadEntry> entry = *found;
  s.handles.erase(thread);
  return entry;
}

}  // namespace

Handle SimKernel::StartThread(std::function<void()> body) {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  // The handle is recorded before the thread starts: once a thread runs, nothing may fail (a
  // joinable thread destroyed on the way out would end the process).
  Handle handle = kInvalidHandle;
  ClockWaits::StartTicket ticket;
  bool counted = false;
  try {
    auto entry = std::make_shared<ThreadEntry>();
    entry->ended = std::make_shared<bool>(false);
    ticket = s.waits.NewStartTicket();
    handle = s.AddHandle(entry);
    s.waits.AddWorldThread(ticket);
    counted = true;
    entry->thread = std::thread([&s, ended = entry->ended, ticket, body = std::move(body)] {
      {
        // Waits until StartThread has counted the thread, so that IsCurrentThread answers from
        // the start, and on virtual time for the thread's turn.
        std::unique_lock<std::mutex> started(s.lock);
        s.waits.BeginWorldThread(started, ticket);
      }
      body();
      std::lock_guard<std::mutex> ending(s.lock);
      --s.liveThreads;
      *ended = true;
      s.waits.EndWorldThread();
      s.Wake();
    });
  } catch (const std::exception&) {  // no thread, or no memory for it, its handle or its turn
    if (counted) s.waits.ForgetWorldThread(ticket);
    if (handle != kInvalidHandle) s.handles.erase(handle);
    return kInvalidHandle;
  }
  ++s.liveThreads;
  return handle;
}

void SimKernel::JoinThread(Handle thread) {
  const std::shared_ptr<ThreadEntry> entry = ReleaseThreadHandle(thread);
  if (entry == nullptr) return;
  // A thread cannot wait for itself; it is let go instead.
  if (entry->thread.get_id() == std::this_thread::get_id()) {
    entry->thread.detach();
    return;
  }
  {
    // Waited for on the world's clock, so that a virtual clock knows the joining thread waits.
    State& s = SimPlatform::WorldState();
    std::unique_lock<std::mutex> held(s.lock);
    s.WaitUntil(held, std::nullopt, [&entry] { return *entry->ended; });
  }
  entry->thread.join();
}

void SimKernel::DetachThread(Handle thread) {
  if (const std::shared_ptr<ThreadEntry> entry = ReleaseThreadHandle(thread))
    entry->thread.detach();
}

bool SimKernel::IsCurrentThread(Handle thread) {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  const auto* found = s.Find<std::shared_ptr<ThreadEntry>>(thread);
  return found != nullptr && (*found)->thread.get_id() == std::this_thread::get_id();
}

Handle SimKernel::CreateEvent(bool manualReset, bool initialState) {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  return s.AddHandle(std::make_shared<EventState>(manualReset, initialState));
}

bool SimKernel::SetEvent(Handle event) {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  const auto* found = s.Find<std::shared_ptr<EventState>>(event);
  if (found == nullptr) {
    SimPlatform::SetLastError(kErrorInvalidHandle);
    return false;
  }
  (*found)->signalled = true;
  s.Wake(&(*found)->waiters);
  return true;
}

bool SimKernel::CloseEvent(Handle event) {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  if (s.Find<std::shared_ptr<EventState>>(event) == nullptr) {
    SimPlatform::SetLastError(kErrorInvalidHandle);
    return false;
  }
  s.handles.erase(event);
  return true;
}

// No asynchronous calls are ever queued in the simulated world, so an alertable wait ends only
// by the event or the time-out.
std::uint32_t SimKernel::WaitForSingleObjectEx(Handle event, std::uint32_t milliseconds,
                                               bool /*alertable*/) {
  State& s = SimPlatform::WorldState();
  std::unique_lock<std::mutex> held(s.lock);
  const auto* found = s.Find<std::shared_ptr<EventState>>(event);
  if (found == nullptr) {
    SimPlatform::SetLastError(kErrorInvalidHandle);
    return kWaitFailed;
  }
  const std::shared_ptr<EventState> state = *found;
  if (!s.WaitUntil(
          held, DeadlineAfter(s, milliseconds), [&] { return state->signalled; }, &state->waiters))
    return kWaitTimeout;
  if (!state->manualReset) state->signalled = false;
  return kWaitObject0;
}

void SimKernel::Sleep(std::uint32_t milliseconds) {
  State& s = SimPlatform::WorldState();
  std::unique_lock<std::mutex> held(s.lock);
  s.WaitUntil(
      held, DeadlineAfter(s, milliseconds), [] { return false; }, &s.sleepers);
}

std::uint32_t SimKernel::GetTickCount() {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  return static_cast<std::uint32_t>(s.clock.Now());
}

bool SimKernel::AppendToFile(const char* path, const void* bytes, std::size_t count) {
  if (path == nullptr || (bytes == nullptr && count > 0)) return false;
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  {
    State& s = SimPlatform::WorldState();
    std::lock_guard<std::mutex> held(s.lock);
    if (s.TakeAnswer(Operation::kAppendFile, std::nullopt, nullptr) != 0) return false;
    if (SimWorld::FilesInMemory()) {
      Bytes& file = s.files[path];
      file.insert(file.end(), first, first + count);
      return true;
    }
  }
  std::ofstream file(path, std::ios::binary | std::ios::app);
  if (!file) return false;
  file.write(reinterpret_cast<const char*>(first), static_cast<std::streamsize>(count));
  file.close();
  return !file.fail();
}

std::uint32_t SimKernel::GetEnvironmentVariable(const char* name, char* buffer,
                                                std::uint32_t size) {
  if (name == nullptr) {
    SimPlatform::SetLastError(kErrorEnvvarNotFound);
    return 0;
  }
  std::optional<std::string> value;
  {
    State& s = SimPlatform::WorldState();
    std::lock_guard<std::mutex> held(s.lock);
    const auto overridden = s.environment.find(name);
    if (overridden != s.environment.end())
      value = overridden->second;
    else if (const char* process = std::getenv(name))
      value = process;
  }
  if (!value) {
    SimPlatform::SetLastError(kErrorEnvvarNotFound);
    return 0;
  }
  const auto length = static_cast<std::uint32_t>(value->size());
  if (buffer == nullptr || size <= length) return length + 1;
  std::memcpy(buffer, value->c_str(), length + 1);
  return length;
}

}  // namespace cardble::sim
