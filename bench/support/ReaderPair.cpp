/*
 * Sets up both readers in one simulated world and counts what the library's reader delivers to its
 * host callback.
 */
#include "support/ReaderPair.h"

namespace cardble::bench {
namespace {

constexpr const char* kLibraryReader = "Library reader";
constexpr const char* kBareReader = "Bare reader";

}  // namespace

ReaderPair::ReaderPair(test::TorvexShape shape, bool packMode, const Guid& bareCharacteristic,
                       BareListener::Action bareAction) {
  libraryDevice_ = bench.Add(test::TorvexDevice(kLibraryReader, shape));
  bareDevice_ = bench.Add(test::TorvexDevice(kBareReader, shape));
  bench.Enumerate();
  // The flag must be set before Open, because a reader reads it when it subscribes.
  SetGlobalFlag(packMode ? 1 : 0);
  connection = bench.Open(kLibraryReader);
  connection->SetDataCallback(&ReaderPair::CountData, this);
  bare = std::make_unique<BareListener>(bench.ConnectionName(kBareReader), bareCharacteristic,
                                        std::move(bareAction));
}

void ReaderPair::Drive(Side side, const Guid& characteristic, const std::vector<Bytes>& values) {
  bench.NotifyAndWait(Device(side), characteristic, values);
}

void ReaderPair::CountData(iConnection*, const unsigned char*, std::int32_t length, void* context) {
  auto* self = static_cast<ReaderPair*>(context);
  // The length is stored before the count goes up, so a thread that sees the new count finds this
  // delivery's length or a later one.
  self->lastLength_ = length;
  ++self->deliveries_;
}

}  // namespace cardble::bench
