// Ctrl-C, SIGTERM and SIGHUP end a session of the tool the way its own end does: the waits stop,
// the connection is destroyed and the process exits, so that a recording is written whole.
#pragma once

namespace cardble::tool {

// While it lives, those signals set the flag Interrupted() reads instead of ending the process.
class InterruptionScope {
 public:
  InterruptionScope();
  ~InterruptionScope();
  InterruptionScope(const InterruptionScope&) = delete;
  InterruptionScope& operator=(const InterruptionScope&) = delete;

 private:
  using Handler = void (*)(int);
  Handler previousInterrupt_;
  Handler previousTerminate_;
#if !defined(_WIN32)
  Handler previousHangUp_;
#endif
};

// Whether one of those signals came while a scope lived.
bool Interrupted();

}  // namespace cardble::tool
