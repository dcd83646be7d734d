// The simulated clock as a kernel half: threads, events, waits and sleeps on the world's simulated
// time, so Advance() and scale changes wake sleepers at once, and the environment with the world's
// overrides. It can be paired with any device half (Platform.h).
#pragma once

#include "seam/KernelServices.h"

namespace cardble::sim {

class SimKernel : public virtual KernelServices {
 public:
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
};

}  // namespace cardble::sim
