// iConnection as the library's connections are built on it. The host's header reserves one
// pointer-sized place for the connection's store of received data (RawDataStoreShell) and knows
// nothing more of it; here the library's own RawDataStore lives in that place, made with the
// connection and gone with it, and the store's operations are the connection's.
#pragma once

#include <cardble/cardble.h>

#include <cstdint>

#include "gatt/RawDataStore.h"

namespace cardble {

class ConnectionWithStore : public iConnection {
 public:
  ConnectionWithStore(const ConnectionWithStore&) = delete;
  ConnectionWithStore& operator=(const ConnectionWithStore&) = delete;

  void Append(const unsigned char* bytes, std::uint32_t length) { Store().Append(bytes, length); }
  std::int32_t TakeOldest(unsigned char* buffer, std::int32_t capacity) {
    return Store().TakeOldest(buffer, capacity);
  }
  void Clear() { Store().Clear(); }
  bool Empty() const { return Store().Empty(); }
  int Size() const { return Store().Size(); }

 protected:
  ConnectionWithStore();
  ~ConnectionWithStore();

 private:
  RawDataStore& Store();
  const RawDataStore& Store() const;
};

}  // namespace cardble
