#include "robustness/AllocationFailure.h"

#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so that reading them inside operator new needs no allocation itself.
int& AllocationsToFailure() {
  thread_local int allocationsToFailure = 0;  // 0: disarmed
  return allocationsToFailure;
}
bool& AllocationFailed() {
  thread_local bool allocationFailed = false;
  return allocationFailed;
}

bool ThisAllocationFails() {
  if (AllocationsToFailure() == 0 || --AllocationsToFailure() > 0) return false;
  AllocationFailed() = true;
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
  AllocationFailed() = false;
  AllocationsToFailure() = n;
}

FailingAllocation::~FailingAllocation() { Disarm(); }

void FailingAllocation::Disarm() { AllocationsToFailure() = 0; }

bool FailingAllocation::Failed() const { return AllocationFailed(); }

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
