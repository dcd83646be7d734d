// A host with one simulated packet or block reader: the world is emptied before and after every
// test and its clock runs fast unless a test stops it. The reader is opened through the exports,
// with the fixture's HostRecorder as its callback and listener; the helpers play the reader's side
// (status notifications, block reads, packs) and read back what the device and the host saw.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/SimWorld.h"
#include "support/HostRecorder.h"
#include "support/ReaderWorlds.h"

namespace cardble::test {

using sim::Bytes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Kind = sim::Record::Kind;

// count bytes that run-length code as themselves: no two neighbours are equal.
Bytes Literals(std::size_t count, std::uint8_t first = 0x00);
Bytes Concat(std::initializer_list<Bytes> parts);

class PacketReaderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds the device and opens it under the name enumeration gave it; null when the open fails.
  iConnection* Open(const sim::DeviceSpec& device);
  template <class Reader>
  Reader* OpenAs(const sim::DeviceSpec& device) {
    return dynamic_cast<Reader*>(Open(device));
  }
  // Leaves the destruction of a connection the fixture opened to the test.
  void Forget(iConnection* connection);

  void Notify(const Guid& characteristic, Bytes value);
  void Status(std::uint8_t kind, std::uint8_t index, std::uint16_t length);
  // The reader announces a block of content at index; the read gives content.
  void Block(std::uint8_t index, const Bytes& content);
  // A whole message as 512-byte blocks, closed by a short (possibly empty) one.
  void Message(const Bytes& message);
  void Settle() { world.WaitForIdle(); }

  std::vector<Bytes> Delivered() const;
  std::vector<std::string> Texts() const;  // listener texts, in order
  std::vector<sim::Record> RecordsOf(sim::Record::Kind kind, const Guid& characteristic) const;
  std::vector<Bytes> BytesOf(sim::Record::Kind kind, const Guid& characteristic) const;

  sim::SimWorld& world = sim::SimWorld::Instance();
  HostRecorder host;
  int device = -1;

 private:
  struct Closer {
    void operator()(iConnection* connection) const { connection->DestroyConnection(1); }
  };
  std::vector<std::unique_ptr<iConnection, Closer>> connections_;
};

}  // namespace cardble::test
