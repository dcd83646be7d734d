// The data callback and its context are one setting: SetDataCallback publishes both at once, and
// every delivery reads both at once, so the host's callback never runs with another callback's
// context. The pair is kept in the connection's two public fields (where a host may look) under
// one lock, held only while the two fields are written or read, never while the host runs.
#pragma once

#include <cardble/cardble.h>

namespace cardble {

struct DataCallbackPair {
  DataCallback callback = nullptr;
  void* context = nullptr;
};

void PublishDataCallback(iConnection& connection, DataCallbackPair pair);
DataCallbackPair CurrentDataCallback(const iConnection& connection);

}  // namespace cardble
