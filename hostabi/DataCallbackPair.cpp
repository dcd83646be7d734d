#include "hostabi/DataCallbackPair.h"

#include <mutex>

#include "base/LibraryMutex.h"

namespace cardble {
namespace {

// One for all connections: it is held for two stores or two loads at a time.
LibraryMutex& PairLock() {
  static LibraryMutex lock;
  return lock;
}

}  // namespace

void PublishDataCallback(iConnection& connection, DataCallbackPair pair) {
  std::lock_guard held(PairLock());
  connection.dataCallback = pair.callback;
  connection.dataContext = pair.context;
}

DataCallbackPair CurrentDataCallback(const iConnection& connection) {
  std::lock_guard held(PairLock());
  return DataCallbackPair{connection.dataCallback, connection.dataContext};
}

}  // namespace cardble
