// Kernel services over POSIX threads and CLOCK_MONOTONIC, for platforms whose devices are not
// Windows (platform/bluez). There are no asynchronous procedure calls here, so an alertable wait
// ends only by its event or its time-out.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "seam/KernelServices.h"

namespace cardble::posix {

class PosixKernel : public virtual KernelServices {
 public:
  // Handles of this half count up from here, clear of the small numbers device halves use.
  static constexpr Handle kFirstHandle = Handle{1} << 40;

  PosixKernel() = default;
  PosixKernel(const PosixKernel&) = delete;
  PosixKernel& operator=(const PosixKernel&) = delete;
  ~PosixKernel() override;

  Handle StartThread(std::function<void()> body) override;
  void JoinThread(Handle thread) override;
  void DetachThread(Handle thread) override;
  bool IsCurrentThread(Handle thread) override;
  Handle CreateEvent(bool manualReset, bool initialState) override;
  bool SetEvent(Handle event) override;
  bool CloseEvent(Handle event) override;
  std::uint32_t WaitForSingleObjectEx(Handle event, std::uint32_t milliseconds,
                                      bool alertable) override;
  void Sleep(std::uint32_t milliseconds) override;
  std::uint32_t GetTickCount() override;
  bool AppendToFile(const char* path, const void* bytes, std::size_t count) override;
  std::uint32_t GetEnvironmentVariable(const char* name, char* buffer, std::uint32_t size) override;

 private:
  struct Event {
    std::mutex lock;
    std::condition_variable signalled;
    bool manualReset = false;
    bool state = false;
  };

  std::shared_ptr<Event> FindEvent(Handle event);
  std::unique_ptr<std::thread> ReleaseThread(Handle thread);

  std::mutex lock_;
  Handle nextHandle_ = kFirstHandle;
  std::map<Handle, std::shared_ptr<Event>> events_;
  std::map<Handle, std::unique_ptr<std::thread>> threads_;
};

}  // namespace cardble::posix
