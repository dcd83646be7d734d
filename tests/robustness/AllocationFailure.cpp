/*
 * Makes one chosen allocation of a thread fail. The replaced operators ask a per-thread countdown
 * before they call malloc, and FailingAllocation sets, clears and queries that state. The object
 * itself holds nothing, so two of them on one thread share a single countdown.
 */
#include "robustness/AllocationFailure.h"

#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so that reading them inside operator new needs no allocation itself.
thread_local int allocationsToFailure = 0;  // 0: disarmed
thread_local bool allocationFailed = false;

// With n = 3 the counter goes 3, 2, 1 while two allocations pass; the third brings it to 0 and
// fails. At 0 the hook is disarmed, so later allocations succeed.
bool ThisAllocationFails() {
  if (allocationsToFailure == 0 || --allocationsToFailure > 0) return false;
  allocationFailed = true;
  return true;
}

void* Allocate(std::size_t size) {
  if (ThisAllocationFails()) throw std::bad_alloc();
  // malloc(0) may return null, which would look like a failure, so a zero size asks for one byte.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void* AllocateOrNull(std::size_t size) noexcept {
  if (ThisAllocationFails()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace cardble::test {

FailingAllocation::FailingAllocation(int n) {
  allocationFailed = false;
  allocationsToFailure = n;
}

FailingAllocation::~FailingAllocation() { Disarm(); }

// Leaves allocationFailed alone, so Failed() still answers after disarming.
void FailingAllocation::Disarm() { allocationsToFailure = 0; }

bool FailingAllocation::Failed() const { return allocationFailed; }

}  // namespace cardble::test

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
// Memory from the operators above comes from malloc, so each form of delete has to release it with
// free.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
