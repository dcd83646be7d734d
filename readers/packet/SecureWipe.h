// Zeroes card data where it must not linger. A plain fill of a buffer that is about to go out of
// scope may be left out by the optimiser; this one is not.
#pragma once

#include <cstddef>
#include <cstring>

namespace cardble {

inline void SecureWipe(void* bytes, std::size_t count) {
  if (count == 0) return;
  std::memset(bytes, 0, count);
#if defined(__GNUC__) || defined(__clang__)
  __asm__ __volatile__("" : : "r"(bytes) : "memory");
#else
  volatile unsigned char* touched = static_cast<volatile unsigned char*>(bytes);
  (void)touched[0];
#endif
}

}  // namespace cardble
