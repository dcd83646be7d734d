#include "platform/posix/PosixKernel.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace cardble::posix {

PosixKernel::~PosixKernel() {
  // Threads still registered belong to a library that is being unloaded: let them go rather than
  // terminate the process.
  for (auto& [handle, thread] : threads_)
    if (thread->joinable()) thread->detach();
}

Handle PosixKernel::StartThread(std::function<void()> body) {
  std::lock_guard<std::mutex> held(lock_);
  const Handle handle = nextHandle_;
  // The table's entry is made before the thread starts: once a thread runs, nothing may fail
  // (a joinable thread destroyed on the way out would end the process).
  auto slot = threads_.end();
  try {
    slot = threads_.emplace(handle, nullptr).first;
    // The body waits for the lock, so the thread is in the table before it runs and
    // IsCurrentThread answers from its first line.
    slot->second = std::make_unique<std::thread>([this, body = std::move(body)] {
      { std::lock_guard<std::mutex> started(lock_); }
      body();
    });
  } catch (const std::exception&) {  // no thread, or no memory for it or its entry
    if (slot != threads_.end()) threads_.erase(slot);
    return kInvalidHandle;
  }
  ++nextHandle_;
  return handle;
}

std::unique_ptr<std::thread> PosixKernel::ReleaseThread(Handle thread) {
  std::lock_guard<std::mutex> held(lock_);
  auto found = threads_.find(thread);
  if (found == threads_.end()) return nullptr;
  std::unique_ptr<std::thread> released = std::move(found->second);
  threads_.erase(found);
  return released;
}

void PosixKernel::JoinThread(Handle thread) {
  const std::unique_ptr<std::thread> released = ReleaseThread(thread);
  if (released == nullptr) return;
  // A thread cannot wait for itself; it is let go instead.
  if (released->get_id() == std::this_thread::get_id())
    released->detach();
  else
    released->join();
}

void PosixKernel::DetachThread(Handle thread) {
  if (const std::unique_ptr<std::thread> released = ReleaseThread(thread)) released->detach();
}

bool PosixKernel::IsCurrentThread(Handle thread) {
  std::lock_guard<std::mutex> held(lock_);
  auto found = threads_.find(thread);
  return found != threads_.end() && found->second->get_id() == std::this_thread::get_id();
}

Handle PosixKernel::CreateEvent(bool manualReset, bool initialState) {
  auto event = std::make_shared<Event>();
  event->manualReset = manualReset;
  event->state = initialState;
  std::lock_guard<std::mutex> held(lock_);
  const Handle handle = nextHandle_++;
  events_.emplace(handle, std::move(event));
  return handle;
}

std::shared_ptr<PosixKernel::Event> PosixKernel::FindEvent(Handle event) {
  std::lock_guard<std::mutex> held(lock_);
  auto found = events_.find(event);
  return found == events_.end() ? nullptr : found->second;
}

bool PosixKernel::SetEvent(Handle event) {
  const std::shared_ptr<Event> found = FindEvent(event);
  if (found == nullptr) return false;
  std::lock_guard<std::mutex> held(found->lock);
  found->state = true;
  found->signalled.notify_all();
  return true;
}

// A waiter on a closed event keeps it alive through its shared pointer and ends by its time-out.
bool PosixKernel::CloseEvent(Handle event) {
  std::lock_guard<std::mutex> held(lock_);
  return events_.erase(event) == 1;
}

std::uint32_t PosixKernel::WaitForSingleObjectEx(Handle event, std::uint32_t milliseconds,
                                                 bool /*alertable*/) {
  const std::shared_ptr<Event> found = FindEvent(event);
  if (found == nullptr) return kWaitFailed;
  std::unique_lock<std::mutex> held(found->lock);
  const auto isSet = [&] { return found->state; };
  // steady_clock is CLOCK_MONOTONIC here: a change of the wall clock neither ends nor stretches
  // the wait.
  if (milliseconds == kInfinite)
    found->signalled.wait(held, isSet);
  else if (!found->signalled.wait_for(held, std::chrono::milliseconds(milliseconds), isSet))
    return kWaitTimeout;
  if (!found->manualReset) found->state = false;
  return kWaitObject0;
}

void PosixKernel::Sleep(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::uint32_t PosixKernel::GetTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

// O_APPEND: every write lands at the end, also when another process appends to the file too.
bool PosixKernel::AppendToFile(const char* path, const void* bytes, std::size_t count) {
  if (path == nullptr || (bytes == nullptr && count > 0)) return false;
  const int file = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (file < 0) return false;
  const auto* next = static_cast<const unsigned char*>(bytes);
  bool written = true;
  while (written && count > 0) {
    const ssize_t done = ::write(file, next, count);
    if (done < 0 && errno == EINTR) continue;
    written = done > 0;
    if (written) {
      next += done;
      count -= static_cast<std::size_t>(done);
    }
  }
  return ::close(file) == 0 && written;
}

std::uint32_t PosixKernel::GetEnvironmentVariable(const char* name, char* buffer,
                                                  std::uint32_t size) {
  const char* value = name == nullptr ? nullptr : std::getenv(name);
  if (value == nullptr) return 0;
  const auto length = static_cast<std::uint32_t>(std::strlen(value));
  if (buffer == nullptr || size <= length) return length + 1;
  std::memcpy(buffer, value, length + 1);
  return length;
}

}  // namespace cardble::posix
