// What the code that takes bytes from a reader's values says about them, for whoever wants to know
// (the session recorder, which keeps framing and replaces card data). Bytes are named by where they
// are in the library's memory: the platform hands a value over in a buffer of its own, and every
// copy the library makes of a value's bytes (into a read's caller, into an assembly) is told with
// Copied, so that bytes anywhere are traced back to the value they came from. Bytes no one marked
// are card data, whatever they are.
//
// No observer is installed unless one is asked for: then every mark below is a load and a branch.
//
// Threads: marks come from the threads that take the values (the notification thread, the host's
// thread for its own reads); an observer keeps its own lock, and nothing calls a host or the
// platform from inside a mark.
#pragma once

#include <cstddef>

namespace cardble {

class FramingObserver {
 public:
  virtual ~FramingObserver() = default;

  // count bytes at `to` are now a copy of those at `from`.
  virtual void Copied(const unsigned char* from, const unsigned char* to, std::size_t count) = 0;
  // The bytes at `at` are gone (wiped, or their buffer is about to go): whatever comes there next
  // is no copy of what was there.
  virtual void Forgotten(const unsigned char* at, std::size_t count) = 0;
  // The library read these bytes as framing: a status, a sequence or pack number, a pack's coding
  // and length, a message's header.
  virtual void Framing(const unsigned char* at, std::size_t count) = 0;
  // A run-length code's run: the pair at `pair` and, when count is 3, its count byte, which is
  // framing (it says how long the run is, not what it holds).
  virtual void Run(const unsigned char* pair, std::size_t count) = 0;
  // The run-length coded stream the decoder went through, after its runs: every byte of it that is
  // no run is a literal, and literals side by side in it must stay unequal.
  virtual void Coded(const unsigned char* at, std::size_t count) = 0;
};

// The observer installed, null when there is none.
FramingObserver* ActiveFramingObserver();
// Installed once, before the library's first value; never removed (it lives as long as the
// process).
void InstallFramingObserver(FramingObserver* observer);

inline void MarkCopied(const unsigned char* from, const unsigned char* to, std::size_t count) {
  if (FramingObserver* observer = ActiveFramingObserver()) observer->Copied(from, to, count);
}
inline void MarkForgotten(const unsigned char* at, std::size_t count) {
  if (FramingObserver* observer = ActiveFramingObserver()) observer->Forgotten(at, count);
}
inline void MarkFraming(const unsigned char* at, std::size_t count) {
  if (FramingObserver* observer = ActiveFramingObserver()) observer->Framing(at, count);
}

}  // namespace cardble
