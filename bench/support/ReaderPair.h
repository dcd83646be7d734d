// Two simulated readers of the same shape side by side: one opened through the library as a host
// opens it, one served by a BareListener straight from the platform. A benchmark drives the same
// value changes into either, so that the library's figure and its baseline come from the same
// world, with the same threads waiting in it.
#pragma once

#include <atomic>
#include <memory>

#include "support/BareListener.h"
#include "support/BenchWorld.h"
#include "support/ReaderWorlds.h"

namespace cardble::bench {

enum class Side { kLibrary, kBare };

class ReaderPair {
 public:
  // packMode: the library's reader subscribes with the global flag at 1. bareCharacteristic: the
  // characteristic the bare listener registers for, with bareAction run for each of its values.
  ReaderPair(test::TorvexShape shape, bool packMode, const Guid& bareCharacteristic,
             BareListener::Action bareAction = {});

  int Device(Side side) const { return side == Side::kLibrary ? libraryDevice_ : bareDevice_; }
  // Queues the values on the side's reader and waits until they have all been handled.
  void Drive(Side side, const Guid& characteristic, const std::vector<Bytes>& values);
  // Host deliveries of the library's reader so far, and the length of the latest.
  int Deliveries() const { return deliveries_; }
  std::int32_t LastLength() const { return lastLength_; }

  BenchWorld bench;
  TorvexOverGatt* connection = nullptr;
  std::unique_ptr<BareListener> bare;

 private:
  static void CARDBLE_CDECL CountData(iConnection* connection, const unsigned char* data,
                                      std::int32_t length, void* context);
  int libraryDevice_ = -1;
  int bareDevice_ = -1;
  std::atomic<int> deliveries_{0};
  std::atomic<std::int32_t> lastLength_{0};
};

}  // namespace cardble::bench
