// What a reader's device sees, in order, when a host opens the connection and when it destroys
// it: the open registers for each characteristic's values before switching its notifications on
// (a value in between finds no handler, never a half-made one), the pack path before the status
// that decides the attempt; the destruction switches each off before ending its registration.
#include <gtest/gtest.h>

#include "gatt/CharacteristicUuids.h"
#include "platform/sim/SimWorld.h"
#include "support/Exchange.h"
#include "support/ReaderWorlds.h"
#include "support/TestReader.h"

namespace cardble::test {
namespace {

class OpenSequence : public testing::Test {
 protected:
  void SetUp() override {
    world.Reset();
    world.SetTimeScale(1000);
  }
  void TearDown() override {
    if (connection != nullptr) connection->DestroyConnection(1);
    EXPECT_TRUE(WorldIsClean());
    world.Reset();
  }
  // Opens the one reader of the world through the exports, with the flag as given.
  void Open(const sim::DeviceSpec& device, std::int32_t flag) {
    world.AddDevice(device);
    const std::vector<std::string> names = EnumerateConnectionNames();
    ASSERT_EQ(names.size(), 1u);
    SetGlobalFlag(flag);
    connection = OpenConnection(names[0].c_str());
    ASSERT_NE(connection, nullptr);
  }
  void Destroy() {
    connection->DestroyConnection(1);
    connection = nullptr;
  }

  sim::SimWorld& world = sim::SimWorld::Instance();
  iConnection* connection = nullptr;
};

TEST_F(OpenSequence, PackModeWriteBackReader) {
  Open(TorvexDevice("Reader", TorvexShape::kCWriteBack), 1);
  EXPECT_TRUE(ExchangeIs(world.Records(), {
                                              Registered("packs: register", Char0201Uuid),
                                              Configured("packs: on", Char0201Uuid, true),
                                              Registered("status: register", Char0202Uuid),
                                              Configured("status: on", Char0202Uuid, true),
                                          }));
  world.ClearRecords();
  Destroy();
  EXPECT_TRUE(ExchangeIs(world.Records(), {
                                              Configured("packs: off", Char0201Uuid, false),
                                              Unregistered("packs: unregister", Char0201Uuid),
                                              Configured("status: off", Char0202Uuid, false),
                                              Unregistered("status: unregister", Char0202Uuid),
                                          }));
}

// Without the flag only the status is subscribed to, and only it is switched off again.
TEST_F(OpenSequence, BlockOnlyWriteBackReader) {
  Open(TorvexDevice("Reader", TorvexShape::kCWriteBack), 0);
  EXPECT_TRUE(ExchangeIs(world.Records(), {
                                              Registered("status: register", Char0202Uuid),
                                              Configured("status: on", Char0202Uuid, true),
                                          }));
  world.ClearRecords();
  Destroy();
  EXPECT_TRUE(ExchangeIs(world.Records(), {
                                              Configured("status: off", Char0202Uuid, false),
                                              Unregistered("status: unregister", Char0202Uuid),
                                          }));
}

}  // namespace
}  // namespace cardble::test
