/*
 * Holds the library's single LibraryState, constructed on the first call of TheLibraryState,
 * through which the other accessors here reach their parts.
 */
#include "boundary/LibraryState.h"

namespace cardble {

void LibraryState::Reset() {
  registry.Clear();
  instances.Clear();
  flag.Store(0);
  frameLog.Reset();
}

LibraryState& TheLibraryState() {
  static LibraryState state;
  return state;
}

std::int32_t CurrentGlobalFlag() { return TheLibraryState().flag.Load(); }

FrameLog& TheFrameLog() { return TheLibraryState().frameLog; }

}  // namespace cardble
