// The one library-wide integer a host sets with SetGlobalFlag; 0 when the library is loaded.
// Readers read it when they subscribe: 1 makes a pack-capable reader also accept pushed packs.
//
// The library's state (boundary/LibraryState) owns it; connections read it through
// CurrentGlobalFlag(). Atomic because it is stored on the host's thread and read on the
// connections' worker threads.
#pragma once

#include <atomic>
#include <cstdint>

namespace cardble {

class GlobalFlag {
 public:
  std::int32_t Load() const { return value_.load(); }
  void Store(std::int32_t value) { value_.store(value); }

 private:
  std::atomic<std::int32_t> value_{0};
};

// The flag of the loaded library, as it is now.
std::int32_t CurrentGlobalFlag();

}  // namespace cardble
