// Nothing the library runs may let an exception out: not a virtual slot the host calls, not the
// value-changed callback the platform calls, not the connection's worker thread. Allocation is
// made to fail at every point of each path in turn (the n-th allocation, n = 1, 2, ... until a run
// meets no failure); each run must answer as the interface defines a failure, and the connection
// must go on working afterwards. An exception escaping a slot or the callback reaches the test and
// fails it; one escaping a thread body ends the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>

#include "boundary/ConnectionFactory.h"
#include "boundary/DeviceRegistry.h"
#include "gatt/CharacteristicUuids.h"
#include "gatt/TorvexOverGatt.h"
#include "gatt/ValueRecord.h"
#include "robustness/AllocationFailure.h"
#include "robustness/RobustnessTest.h"
#include "support/OwnProcess.h"
#include "support/ReaderWorlds.h"
#include "support/TestReader.h"

namespace cardble::test {
namespace {

using sim::Bytes;

// Opening and closing only pause on the clock; a message needs its family's scale.
constexpr double kOpenAndCloseScale = 1000;

// Far more allocations than any one of these paths makes.
constexpr int kMaxFailurePoints = 500;

// Runs call with its n-th allocation failing, for n = 1, 2, ... until a run meets no failure, and
// hands each run's result to check with whether the failure was met; prepare runs before each run,
// with allocation working. Answers the number of runs.
template <typename Prepare, typename Call, typename Check>
int ForEachFailingAllocation(Prepare prepare, Call call, Check check) {
  for (int n = 1; n <= kMaxFailurePoints; ++n) {
    prepare();
    FailingAllocation failing(n);
    const auto result = call();
    failing.Disarm();
    const bool failed = failing.Failed();
    check(result, failed);
    if (!failed) return n;
  }
  ADD_FAILURE() << "every run met a failing allocation";
  return kMaxFailurePoints;
}

void Nothing() {}

TorvexOverGatt& Gatt(iConnection* connection) { return *dynamic_cast<TorvexOverGatt*>(connection); }

bool ReadsOnRequest(Family family) { return family != Family::kRFDuino; }

class ExceptionTest : public RobustnessTest {
 protected:
  // Opens a reader of the family at its clock scale, with host attached when given; null when the
  // open fails.
  static iConnection* OpenWatched(Family family, HostRecorder* host = nullptr,
                                  int* device = nullptr) {
    sim::SimWorld::Instance().SetTimeScale(ScaleFor(family));
    iConnection* connection = OpenFamily(family, "Reader", device);
    if (connection != nullptr && host != nullptr) host->Attach(connection);
    return connection;
  }
};

class ExceptionSlots : public ExceptionTest, public ::testing::WithParamInterface<Family> {};

TEST_P(ExceptionSlots, SendAnswersAFailureWhenAnAllocationFails) {
  iConnection* connection = OpenWatched(GetParam());
  ASSERT_NE(connection, nullptr);
  const unsigned char command[] = {0x00, 0xC1, 0x02};
  ForEachFailingAllocation(
      Nothing, [&] { return connection->Send(command, sizeof command, 0); },
      [](std::int32_t result, bool failed) { EXPECT_EQ(result != 0, failed) << result; });
  connection->DestroyConnection(1);
}

TEST_P(ExceptionSlots, DefaultTimeoutAnswersZeroWhenAnAllocationFails) {
  iConnection* connection = OpenWatched(GetParam());
  ASSERT_NE(connection, nullptr);
  world.SetEnvironment("ZELKOVA_DefaultTimeOut", "42");
  ForEachFailingAllocation(
      Nothing, [&] { return connection->GetDefaultTimeout(); },
      [](std::int32_t result, bool failed) { EXPECT_EQ(result, failed ? 0 : 42); });
  connection->DestroyConnection(1);
}

TEST_P(ExceptionSlots, ReceiveGivesNothingOrAnswersMinusOneWhenAnAllocationFails) {
  int device = -1;
  iConnection* connection = OpenWatched(GetParam(), nullptr, &device);
  ASSERT_NE(connection, nullptr);
  Gatt(connection).readCharacteristic = &Char0200Uuid;
  const Bytes response = {1, 2, 3};
  struct Received {  // nothing allocated while allocation fails
    std::int32_t result;
    std::int32_t length;
    std::array<unsigned char, 16> buffer;
    Bytes Given() const {
      return Bytes(buffer.begin(), buffer.begin() + std::clamp(length, 0, 16));
    }
  };
  const int runs = ForEachFailingAllocation(
      [&] { world.QueueRead(device, sim::LongUuid(Char0200Uuid), response); },
      [&] {
        Received received{0, 16, {}};
        received.result = connection->Receive(received.buffer.data(), &received.length);
        return received;
      },
      [&](const Received& received, bool failed) {
        if (!ReadsOnRequest(GetParam())) {
          EXPECT_EQ(received.result, 0);  // the bridge's Receive does nothing
          return;
        }
        if (!failed) {
          EXPECT_EQ(received.result, 0);
          EXPECT_EQ(received.Given(), response);
          return;
        }
        EXPECT_TRUE(received.result == 0 || received.result == -1) << received.result;
        // A read that failed gives nothing; one that arrived arrives whole.
        if (received.result == 0 && received.length != 0) {
          EXPECT_EQ(received.Given(), response);
        }
      });
  EXPECT_GT(runs, ReadsOnRequest(GetParam()) ? 1 : 0);
  connection->DestroyConnection(1);
}

// The platform's callback, called as the platform calls it, with allocation failing inside the
// readers' handlers: a block announced (the block readers read it), a status event for the others.
TEST_P(ExceptionSlots, ValueChangedCallbackLetsNothingOut) {
  if (!ReadsOnRequest(GetParam())) GTEST_SKIP() << "the bridge's frames go to its log file";
  int device = -1;
  HostRecorder host;
  iConnection* connection = OpenWatched(GetParam(), &host, &device);
  ASSERT_NE(connection, nullptr);
  GattDeviceContext* context = Gatt(connection).deviceContext;
  const BthLeGattCharacteristic* status = context->FindCharacteristic(&Char0202Uuid);
  ASSERT_NE(status, nullptr);
  const unsigned char announced[] = {0x01, 0x00, 0x05, 0x00};  // block 0 of 5 bytes
  ValueRecord value(sizeof announced);
  BluetoothGattValueChangedEvent event{status->AttributeHandle, sizeof announced,
                                       value.Fill(announced, sizeof announced)};
  const int runs = ForEachFailingAllocation(
      [&] {
        world.QueueRead(device, sim::LongUuid(Char0201Uuid), {0x00, 0x00, 0x02, 0xAA, 0xBB});
      },
      [&] {
        OnValueChanged(kCharacteristicValueChangedEvent, &event, context);
        return 0;
      },
      [](int, bool) {});
  EXPECT_GT(runs, 1);
  world.WaitForIdle();
  // Blocks whose read never came to the device are still queued there.
  Gatt(connection).readCharacteristic = &Char0201Uuid;
  for (std::int32_t length = 1; length != 0;) {
    unsigned char buffer[16];
    length = sizeof buffer;
    ASSERT_EQ(connection->Receive(buffer, &length), 0);
  }
  const std::size_t before = host.Deliveries().size();
  const std::optional<Bytes> expected = PlayGoodMessage(GetParam(), device, 1);
  ASSERT_TRUE(host.WaitForDeliveries(before + 1));
  world.WaitForIdle();
  EXPECT_EQ(host.Deliveries().back().bytes, *expected) << "the connection goes on working";
  connection->DestroyConnection(1);
}

// A destruction cut short by a failed allocation may keep the connection (as when the platform
// refuses to end a registration), so each family's sweep runs in a process of its own. Whatever
// happened, the worker thread is gone and the host hears nothing more.
TEST_P(ExceptionSlots, DestructionLetsNothingOutAndLeavesNoThread) {
  const Family family = GetParam();
  ExpectInOwnProcess([family] {
    sim::SimWorld& world = sim::SimWorld::Instance();
    iConnection* connection = nullptr;
    int device = -1;
    HostRecorder host;
    ForEachFailingAllocation(
        [&] {
          world.Reset();
          connection = OpenWatched(family, &host, &device);
          ASSERT_NE(connection, nullptr);
        },
        [&] {
          connection->DestroyConnection(1);
          return 0;
        },
        [&](int, bool) {
          EXPECT_TRUE(WaitFor([&] { return world.LiveThreads() == 0; }));
          const std::size_t before = host.Deliveries().size();
          PlayGoodMessage(family, device, 1);
          world.WaitForIdle();
          EXPECT_EQ(host.Deliveries().size(), before);
        });
    EXPECT_TRUE(WorldIsClean()) << "the destruction that met no failure leaves nothing";
  });
}

// An open cut short by a failed allocation (the worker thread's start among them) answers no
// connection and leaves no thread behind, and the process goes on; one that opens works.
TEST_P(ExceptionSlots, OpenConnectionAnswersNullOrAWorkingConnectionWhenAnAllocationFails) {
  const Family family = GetParam();
  ExpectInOwnProcess([family] {
    sim::SimWorld& world = sim::SimWorld::Instance();
    int device = -1;
    std::string name;
    const int runs = ForEachFailingAllocation(
        [&] {
          world.Reset(kOpenAndCloseScale);
          device = world.AddDevice(FamilyDevice(family, "Reader"));
          name = FamilyConnectionName("Reader");
        },
        [&] { return OpenFamilyNamed(family, name); },
        [&](iConnection* connection, bool failed) {
          if (connection == nullptr) {
            EXPECT_TRUE(failed) << "only a failed allocation fails the open";
            EXPECT_TRUE(WaitFor([&] { return world.LiveThreads() == 0; }));
            return;
          }
          HostRecorder host;
          host.Attach(connection);
          world.SetTimeScale(ScaleFor(family));
          if (const std::optional<Bytes> message = PlayGoodMessage(family, device, 1)) {
            EXPECT_TRUE(host.WaitForDeliveries(1)) << "the connection works";
            if (!host.Deliveries().empty()) {
              EXPECT_EQ(host.Deliveries().back().bytes, *message);
            }
          }
          world.SetTimeScale(kOpenAndCloseScale);
          connection->DestroyConnection(1);
        });
    EXPECT_GT(runs, 1);
  });
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, ExceptionSlots, ::testing::ValuesIn(kEveryFamily),
                         FamilyTestName);

// A reader class whose Subscribe throws, on the worker thread.
class ThrowingReader : public TestReader {
 public:
  using TestReader::TestReader;
  bool CARDBLE_THISCALL Subscribe(GattDeviceContext*) override { throw std::bad_alloc(); }
};

TEST_F(ExceptionTest, AnExceptionInSubscribeFailsTheOpenWithoutWaiting) {
  world.SetTimeScale(0);  // the open's 260000 ms could only pass if the test moved the clock
  world.AddDevice(TorvexDevice("Alpha", TorvexShape::kB));
  const std::optional<std::string> path = FindDevicePath(EnumerateConnectionNames().at(0).c_str());
  ASSERT_TRUE(path);
  UnownedContext context = OpenDeviceContext(*path);
  ASSERT_TRUE(context);
  context->DiscoverCharacteristics(context->services[0]);
  auto* reader = new ThrowingReader(context.release());
  HostRecorder host;
  host.Attach(reader);
  EXPECT_FALSE(reader->Open());
  DestroyWhileAdvancing(reader);
  EXPECT_TRUE(host.Disconnects().empty());
}

TEST_F(ExceptionTest, TheHostsOwnExceptionsStayWithTheHost) {
  int device = -1;
  HostRecorder host;
  iConnection* connection = OpenWatched(Family::kTorvexCWriteBack, &host, &device);
  ASSERT_NE(connection, nullptr);
  host.SetDataAction([](iConnection*) { throw std::runtime_error("the host's own"); });
  host.SetDisconnectAction([] { throw std::runtime_error("the host's own"); });
  const std::optional<Bytes> first = PlayGoodMessage(Family::kTorvexCWriteBack, device, 1);
  const std::optional<Bytes> second = PlayGoodMessage(Family::kTorvexCWriteBack, device, 2);
  ASSERT_TRUE(host.WaitForDeliveries(2));
  EXPECT_EQ(host.Deliveries()[0].bytes, *first);
  EXPECT_EQ(host.Deliveries()[1].bytes, *second);
  world.SetPresent(device, false);
  ASSERT_TRUE(host.WaitForDisconnects(1));
  EXPECT_TRUE(WaitFor([&] { return Gatt(connection).workerThread == 0; }));
  connection->DestroyConnection(1);
}

}  // namespace
}  // namespace cardble::test
