// A host with simulated report readers: the world is emptied before and after every test and its
// clock runs fast; readers are opened through the exports as a host would, and the helpers read
// back what the host got (deliveries, Receive) and what the device saw (its records).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sim/SimWorld.h"
#include "support/HostRecorder.h"
#include "support/ReaderWorlds.h"

namespace cardble::test {

struct Received {
  std::int32_t result = 0;
  sim::Bytes bytes;
};

// The class the factory builds for the shape, for test names.
const char* ShapeName(TorvexShape shape);
inline void PrintTo(TorvexShape shape, std::ostream* out) { *out << ShapeName(shape); }

class ReportReaderTest : public ::testing::Test {
 protected:
  // An answer the platform gives for no condition the library retries on.
  static constexpr HResult kRefused = static_cast<HResult>(0x80070005u);

  void SetUp() override;
  void TearDown() override;

  // Adds a present reader of the shape under friendlyName; returns its device index.
  int AddReader(TorvexShape shape, const std::string& friendlyName = "Reader");
  // Enumerates and opens "BLE://" + friendlyName; the fixture owns the connection and, with
  // attach, the host recorder is its callback and listener. Null when the open fails.
  iConnection* Open(const std::string& friendlyName = "Reader", bool attach = true);
  void Close(iConnection* connection);

  void Notify(int device, const Guid& characteristic, sim::Bytes value);
  // Waits until the notification thread has handled everything queued.
  void Settle();

  Received Receive(iConnection* connection, std::int32_t capacity = 64);
  std::vector<sim::Bytes> DeliveredBytes() const;
  // Bytes written to the characteristic, in order.
  std::vector<sim::Bytes> WritesTo(const Guid& characteristic) const;
  // The device-side records of one characteristic, in order.
  std::vector<sim::Record> RecordsOf(const Guid& characteristic) const;

  sim::SimWorld& world = sim::SimWorld::Instance();
  HostRecorder host;

 private:
  struct Closer {
    void operator()(iConnection* connection) const { connection->DestroyConnection(1); }
  };
  std::vector<std::unique_ptr<iConnection, Closer>> connections_;
};

}  // namespace cardble::test
