/*
 * Runs simulated report readers for the tests in this directory. SetUp empties the shared world
 * and speeds up its clock; a test then adds a device, opens it by its enumerated name, queues
 * notifications and calls Settle before looking at results. Opened connections are owned by the
 * fixture until Close or TearDown destroys them. TearDown then waits for the world to be clean
 * before it resets it, so leftovers of one test fail that test and do not disturb the next.
 */
#include "ReportReaderTest.h"

#include <algorithm>
#include <chrono>

#include "support/TestReader.h"

namespace cardble::test {

const char* ShapeName(TorvexShape shape) {
  switch (shape) {
    case TorvexShape::kB:
      return "TorvexB";
    case TorvexShape::kC:
      return "TorvexC";
    case TorvexShape::kBWriteBack:
      return "TorvexBWriteBack";
    case TorvexShape::kCWriteBack:
      return "TorvexCWriteBack";
  }
  return "?";
}

void ReportReaderTest::SetUp() {
  world.Reset();
  // The fast clock: subscription pauses and the device's closing pauses pass in moments.
  world.SetTimeScale(1000);
}

// A connection the host closed from inside its own callback finishes closing on a thread of its
// own: the next test starts only once it has, so that what it counts is its own.
void ReportReaderTest::TearDown() {
  // Must come before the wait, since connections that are still open hold handles and
  // registrations.
  connections_.clear();
  EXPECT_TRUE(WaitInRealTime(WorldIsClean, std::chrono::seconds(10)))
      << "a handle, registration or thread was left behind";
  world.Reset();
}

int ReportReaderTest::AddReader(TorvexShape shape, const std::string& friendlyName) {
  return world.AddDevice(TorvexDevice(friendlyName, shape));
}

iConnection* ReportReaderTest::Open(const std::string& friendlyName, bool attach) {
  const std::string name = "BLE://" + friendlyName;
  const std::vector<std::string> names = EnumerateConnectionNames();
  EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  iConnection* connection = OpenConnection(name.c_str());
  if (connection == nullptr) return nullptr;
  // Ownership is taken before the host is attached, so the connection is destroyed at the latest
  // in TearDown, even if the test stops at a failed assertion.
  connections_.emplace_back(connection);
  if (attach) host.Attach(connection);
  return connection;
}

// Erasing the owner runs Closer, which calls DestroyConnection(1). A pointer the fixture does not
// own matches nothing, so closing the same connection twice has no second effect.
void ReportReaderTest::Close(iConnection* connection) {
  std::erase_if(connections_,
                [connection](const auto& owned) { return owned.get() == connection; });
}

void ReportReaderTest::Notify(int device, const Guid& characteristic, sim::Bytes value) {
  world.Notify(device, sim::LongUuid(characteristic), std::move(value));
}

void ReportReaderTest::Settle() { world.WaitForIdle(); }

Received ReportReaderTest::Receive(iConnection* connection, std::int32_t capacity) {
  // The 0xEE filler makes bytes that are counted in the length but never written stand out in a
  // comparison. `capacity` must not be negative.
  sim::Bytes buffer(static_cast<std::size_t>(capacity), 0xEE);
  std::int32_t length = capacity;
  Received received;
  received.result = connection->Receive(buffer.data(), &length);
  // Keeps an odd length from breaking the helper: a negative one gives no bytes, one above
  // `capacity` gives the whole buffer.
  buffer.resize(static_cast<std::size_t>(std::clamp(length, 0, capacity)));
  received.bytes = std::move(buffer);
  return received;
}

std::vector<sim::Bytes> ReportReaderTest::DeliveredBytes() const {
  std::vector<sim::Bytes> delivered;
  for (const HostRecorder::Delivery& delivery : host.Deliveries())
    delivered.push_back(delivery.bytes);
  return delivered;
}

std::vector<sim::Record> ReportReaderTest::RecordsOf(const Guid& characteristic) const {
  std::vector<sim::Record> records = world.Records();
  const std::string uuid = sim::UuidText(characteristic);
  // Works on a copy of the records, so filtering leaves the world's own list intact.
  std::erase_if(records, [&uuid](const sim::Record& record) {
    return sim::UuidText(record.characteristic) != uuid;
  });
  return records;
}

std::vector<sim::Bytes> ReportReaderTest::WritesTo(const Guid& characteristic) const {
  std::vector<sim::Bytes> writes;
  for (const sim::Record& record : RecordsOf(characteristic))
    if (record.kind == sim::Record::Kind::kWrite) writes.push_back(record.bytes);
  return writes;
}

}  // namespace cardble::test
