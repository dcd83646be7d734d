// The g++ view of the host header against MSVC's field offsets (MsvcLayout.h). iConnection is not
// a standard-layout class, so offsetof is only conditionally supported; g++ supports it for
// classes without virtual bases, which is what the header promises to stay.
#include <cardble/cardble.h>

#include <cstddef>

#include "MsvcLayout.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(iConnection, decoderValue) == kDecoderValue);
static_assert(offsetof(iConnection, dataCallback) == kDataCallback);
static_assert(offsetof(iConnection, dataContext) == kDataContext);
static_assert(offsetof(iConnection, disconnectCallback) == kDisconnectCallback);
static_assert(offsetof(iConnection, disconnectContext) == kDisconnectContext);
static_assert(offsetof(iConnection, name) == kName);
static_assert(offsetof(iConnection, listener) == kListener);
#pragma GCC diagnostic pop
// A host copies DecoderMap by value: both compilers must see the same plain record.
static_assert(sizeof(DecoderMap) == 2 * sizeof(void*));
