// The one library-wide integer a host sets with SetGlobalFlag; 0 when the library is loaded.
// Readers read it when they subscribe: 1 makes a pack-capable reader also accept pushed packs.
#pragma once

#include <cstdint>

namespace cardble {

std::int32_t GlobalFlag();
void StoreGlobalFlag(std::int32_t value);

}  // namespace cardble
