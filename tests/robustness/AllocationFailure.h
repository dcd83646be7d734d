// A test-only hook on allocation, for this test binary alone: it replaces the global operator new
// and delete. Armed on a thread, the n-th allocation that thread makes from then on fails (operator
// new throws std::bad_alloc, its nothrow form answers null); every other allocation, and every one
// on other threads, goes through as usual.
#pragma once

namespace cardble::test {

class FailingAllocation {
 public:
  // Arms the hook on the calling thread: its n-th allocation from now on fails (n >= 1).
  explicit FailingAllocation(int n);
  // Disarms it.
  ~FailingAllocation();
  void Disarm();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;

  // Whether the armed allocation has been reached (and failed).
  bool Failed() const;
};

}  // namespace cardble::test
