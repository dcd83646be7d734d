// Nothing the library runs may let an exception out: not a virtual slot the host calls, not the
// value-changed callback the platform calls, not the connection's worker thread. Allocation is
// made to fail at every point of each path in turn (the n-th allocation, n = 1, 2, ... until a run
// meets no failure); each run must answer as the interface defines a failure, and the connection
// must go on working afterwards. An exception escaping a slot or the callback reaches the test and
// fails it; one escaping a thread body ends the process.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "boundary/ConnectionFactory.h"
#include "boundary/DeviceRegistry.h"
#include "gatt/CharacteristicUuids.h"
#include "gatt/TorvexOverGatt.h"
#include "record/SessionRecorder.h"
#include "robustness/AllocationFailure.h"
#include "robustness/RobustnessTest.h"
#include "seam/ValueRecord.h"
#include "support/HostExchange.h"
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

void SweepSend(iConnection* connection) {
  const unsigned char command[] = {0x00, 0xC1, 0x02};
  ForEachFailingAllocation(
      Nothing, [&] { return connection->Send(command, sizeof command, 0); },
      [](std::int32_t result, bool failed) { EXPECT_EQ(result != 0, failed) << result; });
}

void SweepReceive(Family family, iConnection* connection, int device) {
  sim::SimWorld& world = sim::SimWorld::Instance();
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
        if (!ReadsOnRequest(family)) {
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
  EXPECT_GT(runs, ReadsOnRequest(family) ? 1 : 0);
}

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
  SweepSend(connection);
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
  SweepReceive(GetParam(), connection, device);
  connection->DestroyConnection(1);
}

// The same with the session recorded, where each step is also copied for the recording: in a
// process of its own, since a process is recorded from its first call on or not at all. The
// fixture's start (which calls the library) is left out, so the scenario makes the first call.
// The recorder is switched on from the process's environment, as a host does.
void SwitchRecordingOn(const char* path) {
#if defined(_WIN32)
  _putenv_s("CARDBLE_RECORD", path);
#else
  setenv("CARDBLE_RECORD", path, 1);
#endif
}

class ExceptionSlotsRecorded : public ExceptionSlots {
  void SetUp() override {}
  void TearDown() override {}

 protected:
  // Each family's process records to a file of its own: ctest runs them side by side in one folder.
  // A recording that cannot be written (its folder is missing) leaves the recorder on without a
  // journal, a path of its own.
  void SweepRecorded(Family family, const std::string& path) {
    ExpectInOwnProcess([family, path] {
      SwitchRecordingOn(path.c_str());
      int device = -1;
      iConnection* connection = OpenWatched(family, nullptr, &device);
      ASSERT_NE(connection, nullptr);
      ASSERT_NE(record::ActiveRecorder(), nullptr);
      SweepSend(connection);
      SweepReceive(family, connection, device);
      connection->DestroyConnection(1);
    });
  }
};

TEST_P(ExceptionSlotsRecorded, SendAndReceiveAnswerAFailureWhenAnAllocationFails) {
  SweepRecorded(GetParam(), "slots-" + FamilyName(GetParam()) + ".cardrec");
}

TEST_P(ExceptionSlotsRecorded, SendAndReceiveAnswerAFailureWhenTheRecordingCannotBeWritten) {
  SweepRecorded(GetParam(), "no-such-folder/slots-" + FamilyName(GetParam()) + ".cardrec");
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
INSTANTIATE_TEST_SUITE_P(EveryFamily, ExceptionSlotsRecorded, ::testing::ValuesIn(kEveryFamily),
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
  world.SetPresent(device, false);
  ASSERT_TRUE(host.WaitForDisconnects(1));
  EXPECT_TRUE(WaitFor([&] { return Gatt(connection).workerThread == 0; }));
  EXPECT_TRUE(HostHeardIs(host.HeardInOrder(), {HeardData("the first message", *first),
                                                HeardData("the second message", *second),
                                                HeardDisconnect("the reader went away")}));
  connection->DestroyConnection(1);
}

#if !defined(_WIN32)
// (Each run is a process of its own, forked: POSIX only.)
// A process's very first call of each export, recorded and not: that call builds what the library
// keeps for the process (its platform, the recorder when the session is recorded), so an
// allocation failing there is met by no earlier guard. Each run is a fresh process whose first
// call meets its n-th allocation failing; the call must answer (its failure or its answer), and
// the library must work afterwards. The simulated world stands for the machine's radio: the test
// makes it before the call, as a host finds its machine's Bluetooth stack already there.
struct FirstCall {
  const char* name;
  bool recorded;
};

class ExceptionFirstCall : public ::testing::TestWithParam<FirstCall> {};

void CARDBLE_CDECL IgnoreFound(const char*, const DeviceFoundInfo*) {}

// Runs the export named, answering whether its answer is that of a call that went through.
bool CallFirst(const std::string& name, const std::string& connectionName) {
  if (name == "SetGlobalFlag") {
    SetGlobalFlag(FamilyGlobalFlag(Family::kTorvexCWriteBack));
    return true;
  }
  if (name == "EnumDevices") return EnumDevices(&IgnoreFound) == 1;
  // Not enumerated yet: the name is unknown, and the open answers null whether or not it fails.
  iConnection* const connection = OpenConnection(connectionName.c_str());
  if (connection != nullptr) connection->DestroyConnection(1);
  return connection == nullptr;
}

// The run's exit code: 0 when it met no failing allocation, 1 when it met one, 2 when a check
// failed (said on stderr, which the death test shows).
[[noreturn]] void RunFirstCall(const FirstCall& first, int n) {
  // A file per export: ctest runs the exports' processes side by side in one folder.
  const std::string recording = std::string("first-call-") + first.name + ".cardrec";
  if (first.recorded) SwitchRecordingOn(recording.c_str());
  sim::SimWorld& world = sim::SimWorld::Instance();
  world.SetTimeScale(1000);
  world.AddDevice(FamilyDevice(Family::kTorvexCWriteBack, "Reader"));
  const std::string connectionName = "BLE://Reader";  // not enumerated: that would call first
  FailingAllocation failing(n);
  const bool wentThrough = CallFirst(first.name, connectionName);
  failing.Disarm();
  const bool failed = failing.Failed();
  const auto fail = [](const char* problem) {
    std::fprintf(stderr, "%s\n", problem);
    std::exit(2);
  };
  if (!failed && !wentThrough) fail("the call failed with no allocation failing");
  if ((record::ActiveRecorder() != nullptr) != first.recorded) fail("recording is not as set");
  if (EnumDevices(&IgnoreFound) != 1) fail("the next enumeration does not find the reader");
  iConnection* const connection = OpenFamilyNamed(Family::kTorvexCWriteBack, connectionName);
  if (connection == nullptr) fail("the next open fails");
  connection->DestroyConnection(1);
  std::exit(failed ? 1 : 0);
}

TEST_P(ExceptionFirstCall, AnswersWhenAnAllocationFailsAndTheLibraryWorksAfter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // every run a fresh process
  bool metNoFailure = false;
  for (int n = 1; n <= kMaxFailurePoints && !metNoFailure; ++n) {
    // In a run's own process the predicate does not run: the loop goes on to the run's n.
    EXPECT_EXIT(
        RunFirstCall(GetParam(), n),
        [&](int status) {
          if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return false;
          metNoFailure = WEXITSTATUS(status) == 0;
          return true;
        },
        "")
        << "first allocation failing: " << n;
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_TRUE(metNoFailure);
}

constexpr FirstCall kFirstCalls[] = {
    {"SetGlobalFlag", false}, {"SetGlobalFlag", true},   {"EnumDevices", false},
    {"EnumDevices", true},    {"OpenConnection", false}, {"OpenConnection", true},
};

INSTANTIATE_TEST_SUITE_P(EveryExport, ExceptionFirstCall, ::testing::ValuesIn(kFirstCalls),
                         [](const testing::TestParamInfo<FirstCall>& info) {
                           return std::string(info.param.name) +
                                  (info.param.recorded ? "Recorded" : "Unrecorded");
                         });
#endif

}  // namespace
}  // namespace cardble::test
