// What a reader's device sees, in order, when a host opens the connection and when it destroys
// it, for every family: the open registers for each characteristic's values before switching its
// notifications on (a value in between finds no handler, never a half-made one), the data
// characteristic before the status that decides the attempt; the destruction switches each off
// before ending its registration. The block readers never take packs, whatever the flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

struct SequenceCase {
  const char* name;
  sim::DeviceSpec (*device)();
  std::int32_t flag;
  std::vector<ExchangeStep> open;
  std::vector<ExchangeStep> destroy;
};

// Named for the labels: a characteristic and what it carries.
struct Subscribed {
  std::string name;
  const Guid* uuid;
};
const Subscribed kFragments{"fragments 0201", &Char0201Uuid};
const Subscribed kPacks{"packs 0201", &Char0201Uuid};
const Subscribed kStatus{"status 0202", &Char0202Uuid};
const Subscribed kFrames{"frames 2221", &RFDuinoChar2221Uuid};

std::vector<ExchangeStep> Subscribing(const std::vector<Subscribed>& characteristics) {
  std::vector<ExchangeStep> steps;
  for (const Subscribed& c : characteristics) {
    steps.push_back(Registered(c.name + ": register", *c.uuid));
    steps.push_back(Configured(c.name + ": on", *c.uuid, true));
  }
  return steps;
}

std::vector<ExchangeStep> Unsubscribing(const std::vector<Subscribed>& characteristics) {
  std::vector<ExchangeStep> steps;
  for (const Subscribed& c : characteristics) {
    steps.push_back(Configured(c.name + ": off", *c.uuid, false));
    steps.push_back(Unregistered(c.name + ": unregister", *c.uuid));
  }
  return steps;
}

// The block readers switch the data characteristic's notifications off before subscribing.
std::vector<ExchangeStep> DataOffThen(std::vector<ExchangeStep> steps) {
  steps.insert(steps.begin(), Configured("data 0201: off", Char0201Uuid, false));
  return steps;
}

void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

class SequenceTable : public OpenSequence, public testing::WithParamInterface<SequenceCase> {};

TEST_P(SequenceTable, OpenThenDestroy) {
  ASSERT_NO_FATAL_FAILURE(Open(GetParam().device(), GetParam().flag));
  EXPECT_TRUE(ExchangeIs(world.Records(), GetParam().open)) << "opening";
  world.ClearRecords();
  Destroy();
  EXPECT_TRUE(ExchangeIs(world.Records(), GetParam().destroy)) << "destroying";
}

INSTANTIATE_TEST_SUITE_P(
    Families, SequenceTable,
    testing::Values(SequenceCase{"TorvexB", [] { return TorvexDevice("Reader", TorvexShape::kB); },
                                 0, Subscribing({kStatus}), Unsubscribing({kStatus})},
                    SequenceCase{"TorvexC", [] { return TorvexDevice("Reader", TorvexShape::kC); },
                                 0, Subscribing({kFragments, kStatus}),
                                 Unsubscribing({kFragments, kStatus})},
                    SequenceCase{"BlockOnlyWriteBack",
                                 [] { return TorvexDevice("Reader", TorvexShape::kCWriteBack); }, 0,
                                 Subscribing({kStatus}), Unsubscribing({kStatus})},
                    SequenceCase{"PackModeWriteBack",
                                 [] { return TorvexDevice("Reader", TorvexShape::kCWriteBack); }, 1,
                                 Subscribing({kPacks, kStatus}), Unsubscribing({kPacks, kStatus})},
                    SequenceCase{"Ostrand", [] { return OstrandDevice("Reader"); }, 0,
                                 DataOffThen(Subscribing({kStatus})), Unsubscribing({kStatus})},
                    SequenceCase{"Brevan", [] { return BrevanDevice("Reader"); }, 1,
                                 DataOffThen(Subscribing({kStatus})), Unsubscribing({kStatus})},
                    SequenceCase{"RFDuino", [] { return RFDuinoDevice("Reader"); }, 0,
                                 Subscribing({kFrames}), Unsubscribing({kFrames})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cardble::test
