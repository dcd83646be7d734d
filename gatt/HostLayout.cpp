// The connection object's public fields are read and written by hosts built by other compilers
// (MSVC on Windows), so their places are fixed: checked here for 32- and 64-bit builds.
#include <cardble/cardble.h>

#include <cstddef>

namespace {

constexpr bool kPointers32 = sizeof(void*) == 4;
constexpr std::size_t Place(std::size_t at32, std::size_t at64) {
  return kPointers32 ? at32 : at64;
}

static_assert(sizeof(void*) == 4 || sizeof(void*) == 8);
static_assert(sizeof(RawDataStore) == sizeof(void*) && alignof(RawDataStore) == alignof(void*));
// iConnection's bases in order: iDecoder (its table pointer and decoderValue), then the store.
static_assert(sizeof(iDecoder) == Place(8, 16), "the store follows iDecoder");

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(iConnection, decoderValue) == Place(4, 8));
static_assert(offsetof(iConnection, dataCallback) == Place(12, 24));
static_assert(offsetof(iConnection, dataContext) == Place(16, 32));
static_assert(offsetof(iConnection, disconnectCallback) == Place(20, 40));
static_assert(offsetof(iConnection, disconnectContext) == Place(24, 48));
static_assert(offsetof(iConnection, name) == Place(28, 56));
static_assert(offsetof(iConnection, listener) == Place(284, 312));
#pragma GCC diagnostic pop
static_assert(sizeof(iConnection) == Place(288, 320));

}  // namespace
