#include "support/CrashStack.h"

#include <csignal>  // also says whether this is the GNU C library

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define CARDBLE_CRASH_STACK 1
#include <execinfo.h>
#include <unistd.h>

#include <initializer_list>
#endif

namespace cardble::test {

#if defined(CARDBLE_CRASH_STACK)
namespace {

// Only async-signal-safe calls; the signal is then raised again with its default action, so the
// process still ends as it would have.
void PrintStackAndEnd(int signal) {
  void* frames[64];
  const int count = backtrace(frames, 64);
  static const char kHeading[] = "\n*** crashed; the crashing thread's stack:\n";
  [[maybe_unused]] const auto written = write(STDERR_FILENO, kHeading, sizeof kHeading - 1);
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void PrintStackOnCrash() {
  // backtrace() loads its unwinder on first use, which is not safe inside a handler: once here.
  void* frame[1];
  backtrace(frame, 1);
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) std::signal(signal, PrintStackAndEnd);
}
#else
void PrintStackOnCrash() {}
#endif

}  // namespace cardble::test
