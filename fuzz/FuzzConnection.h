// One reader connection per fuzz input, opened through the exports on a fresh simulated world with
// a stopped clock, so that only the input moves time. Destruction runs the clock fast and then
// checks that the connection left no handle, registration or thread behind.
//
// What the connection hands the host is recorded by the tests' HostRecorder; the targets compare
// it with what the input made the reader send.
#pragma once

#include <cardble/cardble.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "platform/sim/SimWorld.h"
#include "support/HostRecorder.h"

namespace cardble::fuzz {

class FuzzConnection {
 public:
  // Resets the world, adds device, sets the global flag, enumerates and opens the reader.
  explicit FuzzConnection(const sim::DeviceSpec& device, std::int32_t globalFlag = 0);
  ~FuzzConnection();
  FuzzConnection(const FuzzConnection&) = delete;
  FuzzConnection& operator=(const FuzzConnection&) = delete;

  iConnection* Connection() const { return connection_; }
  sim::SimWorld& World() const { return world_; }
  int Device() const { return device_; }

  void Notify(const Guid& characteristic, Bytes value);
  void QueueRead(const Guid& characteristic, Bytes value);
  // Returns once everything notified so far has been handled, moving the stopped clock on in
  // small steps while a handler sits in a pause; answers the milliseconds it moved.
  std::uint32_t Settle();
  void Advance(std::uint32_t milliseconds);

  std::vector<test::HostRecorder::Delivery> Deliveries() const { return host_.Deliveries(); }
  std::vector<test::HostRecorder::Event> Events() const { return host_.Events(); }

 private:
  sim::SimWorld& world_;
  int device_ = -1;
  iConnection* connection_ = nullptr;
  test::HostRecorder host_;
};

// The texts a listener may be told, with their codes: 17 for a message, 255 for a block.
bool IsKnownEvent(const test::HostRecorder::Event& event);

}  // namespace cardble::fuzz
