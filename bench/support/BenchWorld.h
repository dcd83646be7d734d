// The simulated world a benchmark runs in: readers added by friendly name, enumerated and opened
// through the exports as a host would, on the real clock (scale 1). Destruction at the end runs
// with the clock sped up, so that CloseDevice's own pauses do not stretch the benchmark run.
#pragma once

#include <cardble/cardble.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gatt/TorvexOverGatt.h"
#include "platform/sim/SimWorld.h"

namespace cardble::bench {

using Bytes = sim::Bytes;

class BenchWorld {
 public:
  // An empty world on the real clock, global flag 0.
  BenchWorld();
  // Destroys every connection still open and empties the world.
  ~BenchWorld();
  BenchWorld(const BenchWorld&) = delete;
  BenchWorld& operator=(const BenchWorld&) = delete;

  // Adds a present device; returns its index.
  int Add(const sim::DeviceSpec& device);
  // Runs EnumDevices, so that the readers added so far can be opened by name.
  void Enumerate();
  // The connection name EnumDevices reported for the friendly name; empty when none.
  std::string ConnectionName(const std::string& friendlyName) const;
  // OpenConnection on the reader, with a data callback that does nothing; aborts the run when the
  // reader does not open, since every figure after that would be meaningless.
  TorvexOverGatt* Open(const std::string& friendlyName);
  // The same, but the caller destroys the connection.
  TorvexOverGatt* OpenForCaller(const std::string& friendlyName);
  // Destroys a connection with the clock sped up for its closing pauses.
  static void DestroyQuickly(iConnection* connection);

  // Queues the values as notifications of the characteristic, oldest first, and returns once the
  // notification thread has handled every one of them.
  void NotifyAndWait(int device, const Guid& characteristic, const std::vector<Bytes>& values);

  sim::SimWorld& world;

 private:
  std::vector<std::string> names_;
  std::vector<iConnection*> open_;
};

// A host data callback that does nothing.
void CARDBLE_CDECL IgnoreData(iConnection* connection, const unsigned char* data,
                              std::int32_t length, void* context);

}  // namespace cardble::bench
