// What hosts built by other compilers (MSVC on Windows) read and write: the connection object's
// public fields and the record that accompanies each reader found. Their places are fixed, and
// checked here for 32- and 64-bit builds.
#include <cardble/cardble.h>

#include <cstddef>

#include "gatt/RawDataStore.h"

namespace {

constexpr bool kPointers32 = sizeof(void*) == 4;
constexpr std::size_t Place(std::size_t at32, std::size_t at64) {
  return kPointers32 ? at32 : at64;
}

static_assert(sizeof(void*) == 4 || sizeof(void*) == 8);
// The library's store lives in the place the header reserves for it.
static_assert(sizeof(RawDataStoreShell) == sizeof(void*) &&
              alignof(RawDataStoreShell) == alignof(void*));
static_assert(sizeof(RawDataStore) == sizeof(RawDataStoreShell) &&
              alignof(RawDataStore) == alignof(RawDataStoreShell));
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

// The record is 36 bytes where pointers are 32-bit, as its size field says, with no gaps.
static_assert(!kPointers32 || sizeof(DeviceFoundInfo) == 36);
static_assert(offsetof(DeviceFoundInfo, prefix) == 4);
static_assert(offsetof(DeviceFoundInfo, friendlyName) == 4 + sizeof(void*));
static_assert(offsetof(DeviceFoundInfo, serviceUuid) == 4 + 2 * sizeof(void*));
static_assert(offsetof(DeviceFoundInfo, reserved1) == 20 + 2 * sizeof(void*));
static_assert(offsetof(DeviceFoundInfo, reserved2) == 24 + 2 * sizeof(void*));

}  // namespace
