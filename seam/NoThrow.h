// The library's operations answer failures, they never throw: an exception (in practice an
// allocation that failed, or one thrown by a host callback) stops at the operation that met it
// and becomes that operation's own failure answer.
#pragma once

#include <utility>

namespace cardble {

// body's result; failure when body throws.
template <typename Result, typename Body>
Result AnswerOrFailure(Result failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return failure;
  }
}

// Runs body; an exception it throws ends it and goes no further.
template <typename Body>
void RunContained(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

}  // namespace cardble
