#include "gatt/ConnectionWithStore.h"

#include <new>

namespace cardble {

// hostabi/HostLayout.cpp checks that the store fits its place exactly.
ConnectionWithStore::ConnectionWithStore() { new (storePlace_) RawDataStore; }

ConnectionWithStore::~ConnectionWithStore() { Store().~RawDataStore(); }

RawDataStore& ConnectionWithStore::Store() {
  return *std::launder(reinterpret_cast<RawDataStore*>(storePlace_));
}

const RawDataStore& ConnectionWithStore::Store() const {
  return *std::launder(reinterpret_cast<const RawDataStore*>(storePlace_));
}

}  // namespace cardble
