/*
 * Plays the card reader against a connection under test: queued reads and status notifications go
 * into the simulated world, the connection reacts to them, and the world's records and the host
 * recorder hold the outcome. Open comes first, because the sending helpers address the device
 * number it stores. Tests let the world settle before they look at results.
 */
#include "PacketReaderTest.h"

#include <cardble/cardble.h>

#include <algorithm>

#include "gatt/CharacteristicUuids.h"

namespace cardble::test {

Bytes Literals(std::size_t count, std::uint8_t first) {
  Bytes bytes(count);
  // The cast wraps, so a first of 0xFF gives FF 00 FF and neighbours still differ.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i % 2);
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

void PacketReaderTest::SetUp() {
  world.Reset();
  // Subscription and closing pauses pass in moments.
  world.SetTimeScale(1000);
}

void PacketReaderTest::TearDown() {
  // A test may have stopped the clock; the device's closing pauses need it running.
  world.SetTimeScale(1000);
  // Destroys the held connections while their device still exists; the reset that follows empties
  // the world.
  connections_.clear();
  world.Reset();
  SetGlobalFlag(0);
}

iConnection* PacketReaderTest::Open(const sim::DeviceSpec& description) {
  device = world.AddDevice(description);
  // The separator anchors the match: "://Reader" does not pick a device called "OtherReader".
  const std::string suffix = "://" + description.friendlyName.value_or("");
  for (const std::string& name : EnumerateConnectionNames()) {
    if (!name.ends_with(suffix)) continue;
    iConnection* connection = OpenConnection(name.c_str());
    if (connection == nullptr) return nullptr;
    connections_.emplace_back(connection);
    host.Attach(connection);
    return connection;
  }
  ADD_FAILURE() << "no connection name ends with " << suffix;
  return nullptr;
}

void PacketReaderTest::Forget(iConnection* connection) {
  // Releasing gives up ownership without running Closer; erasing the entry directly would destroy
  // the connection the test wants to keep.
  for (auto& held : connections_)
    if (held.get() == connection) held.release();
  std::erase_if(connections_, [](const auto& held) { return held == nullptr; });
}

void PacketReaderTest::Notify(const Guid& characteristic, Bytes value) {
  world.Notify(device, sim::LongUuid(characteristic), std::move(value));
}

void PacketReaderTest::Status(std::uint8_t kind, std::uint8_t index, std::uint16_t length) {
  // Low byte first: 512 goes out as 00 02, 188 as BC 00.
  Notify(Char0202Uuid, {kind, index, static_cast<std::uint8_t>(length & 0xFF),
                        static_cast<std::uint8_t>(length >> 8)});
}

void PacketReaderTest::Block(std::uint8_t index, const Bytes& content) {
  // The content is queued before the status, since the notification is what sets off the read.
  world.QueueRead(device, sim::LongUuid(Char0201Uuid), content);
  Status(0x01, index, static_cast<std::uint16_t>(content.size()));
}

void PacketReaderTest::Message(const Bytes& message) {
  constexpr std::size_t kBlock = 512;
  std::size_t offset = 0;
  for (std::uint8_t index = 0;; ++index) {
    const std::size_t count = std::min(kBlock, message.size() - offset);
    Block(index, Bytes(message.begin() + static_cast<std::ptrdiff_t>(offset),
                       message.begin() + static_cast<std::ptrdiff_t>(offset + count)));
    offset += count;
    // Only a short block ends a message: 528 bytes go as 512 and 16, exactly 512 as 512 and an
    // empty block, and an empty message as one empty block.
    if (count < kBlock) return;
  }
}

std::vector<Bytes> PacketReaderTest::Delivered() const {
  std::vector<Bytes> delivered;
  for (const HostRecorder::Delivery& delivery : host.Deliveries())
    delivered.push_back(delivery.bytes);
  return delivered;
}

std::vector<std::string> PacketReaderTest::Texts() const {
  std::vector<std::string> texts;
  for (const HostRecorder::Event& event : host.Events()) texts.push_back(event.text);
  return texts;
}

std::vector<sim::Record> PacketReaderTest::RecordsOf(sim::Record::Kind kind,
                                                     const Guid& characteristic) const {
  std::vector<sim::Record> records = world.Records(kind);
  const std::string uuid = sim::UuidText(characteristic);
  // Both sides are turned into text by the same function, so they compare in one notation.
  std::erase_if(records, [&](const sim::Record& record) {
    return sim::UuidText(record.characteristic) != uuid;
  });
  return records;
}

std::vector<Bytes> PacketReaderTest::BytesOf(sim::Record::Kind kind,
                                             const Guid& characteristic) const {
  std::vector<Bytes> values;
  for (const sim::Record& record : RecordsOf(kind, characteristic)) values.push_back(record.bytes);
  return values;
}

}  // namespace cardble::test
