// The host boundary: every entry from the host and every call out to it ends the process when the
// calling thread holds a library lock (builds with lock checks), and the data callback always runs
// with the context that was set with it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "base/LibraryMutex.h"
#include "boundary/HostFacing.h"
#include "boundary/ReportFoundDevice.h"
#include "gatt/HostCallouts.h"
#include "seam/ServiceUuids.h"
#include "support/TestReader.h"

namespace cardble {
namespace {

using Connection = HostFacing<test::TestReader>;

void CARDBLE_CDECL NoData(iConnection*, const unsigned char*, std::int32_t, void*) {}
void CARDBLE_CDECL NoDevice(const char*, const DeviceFoundInfo*) {}
void CARDBLE_CDECL NoDisconnect(const char*, std::int32_t, void*) {}

struct Entry {
  const char* place;
  std::function<void(Connection&)> call;
};

const Entry kEntries[] = {
    {"EnumDevices", [](Connection&) { EnumDevices(&NoDevice); }},
    {"OpenConnection", [](Connection&) { OpenConnection("BLE://Alpha"); }},
    {"SetGlobalFlag", [](Connection&) { SetGlobalFlag(1); }},
    {"DestroyConnection", [](Connection& c) { c.DestroyConnection(0); }},
    {"SetDecoderValue", [](Connection& c) { c.SetDecoderValue(1); }},
    {"SetDecoderMap",
     [](Connection& c) {
       c.SetDecoderMap(DecoderMap{nullptr, 0});
     }},
    {"DecoderQuery", [](Connection& c) { c.DecoderQuery(0, 0, 0, 0); }},
    {"DecoderFetch", [](Connection& c) { c.DecoderFetch(0, 0, nullptr, 0, 0); }},
    {"Idle", [](Connection& c) { c.Idle(); }},
    {"GetName", [](Connection& c) { c.GetName(); }},
    {"MatchName", [](Connection& c) { c.MatchName("dummy"); }},
    {"Send",
     [](Connection& c) {
       const unsigned char command[] = {0x00, 0xC1};
       c.Send(command, sizeof command, 0);
     }},
    {"Receive",
     [](Connection& c) {
       unsigned char buffer[4];
       std::int32_t length = sizeof buffer;
       c.Receive(buffer, &length);
     }},
    {"SetDataCallback", [](Connection& c) { c.SetDataCallback(&NoData, nullptr); }},
    {"GetConnectionType", [](Connection& c) { c.GetConnectionType(0); }},
    {"GetDefaultTimeout", [](Connection& c) { c.GetDefaultTimeout(); }},
    {"Open", [](Connection& c) { c.Open(); }},
    {"Subscribe", [](Connection& c) { c.Subscribe(nullptr); }},
    {"dataCallback",
     [](Connection& c) {
       const unsigned char event[] = {0x01, 0x01};
       DeliverToHost(c, event, sizeof event, false);
     }},
    {"listener", [](Connection& c) { ReportToHost(c, 17, "time out for swipe end"); }},
    {"disconnectCallback", [](Connection& c) { TellHostDisconnected(c, &NoDisconnect); }},
    {"DeviceFoundCallback",
     [](Connection&) {
       char path[] = "\\\\?\\alpha";
       char friendlyName[] = "Alpha";
       ReportFoundDevice(&NoDevice, path, friendlyName, nullptr, &TorvexServiceUuid, 0, 0);
     }},
};

class HostBoundaryDeathTest : public testing::TestWithParam<Entry> {};

TEST_P(HostBoundaryDeathTest, EndsTheProcessWhenEnteredWithALibraryLockHeld) {
#if !defined(CARDBLE_LOCK_CHECKS)
  GTEST_SKIP() << "built without lock checks";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Entry& entry = GetParam();
  EXPECT_DEATH(
      {
        Connection connection(nullptr);
        LibraryMutex lock;
        std::lock_guard hold(lock);
        entry.call(connection);
      },
      std::string(entry.place) + " entered with a library lock held");
}

INSTANTIATE_TEST_SUITE_P(EveryEntryAndCallOut, HostBoundaryDeathTest, testing::ValuesIn(kEntries),
                         [](const testing::TestParamInfo<Entry>& info) {
                           return std::string(info.param.place);
                         });

// Two callbacks, each with a context of its own; a call with any other context is torn.
struct Seen {
  std::atomic<int> calls{0};
  std::atomic<int> torn{0};
};
Seen seen;
int contextOfFirst = 1;
int contextOfSecond = 2;

void CARDBLE_CDECL First(iConnection*, const unsigned char*, std::int32_t, void* context) {
  ++seen.calls;
  if (context != &contextOfFirst) ++seen.torn;
}
void CARDBLE_CDECL Second(iConnection*, const unsigned char*, std::int32_t, void* context) {
  ++seen.calls;
  if (context != &contextOfSecond) ++seen.torn;
}

// The host changes its callback while deliveries run on another thread, starting from none set.
TEST(HostBoundary, EveryDeliveryRunsWithTheContextSetWithItsCallback) {
  Connection connection(nullptr);
  seen.calls = 0;
  seen.torn = 0;
  std::atomic<bool> done{false};
  std::thread delivering([&] {
    const unsigned char event[] = {0x01, 0x01};
    while (!done) DeliverToHost(connection, event, sizeof event, false);
  });
  // Until the other thread has made many deliveries, however the two threads are scheduled.
  for (int i = 0; i < 20000 || seen.calls < 2000; ++i) {
    if (i % 1000 == 999)
      connection.SetDataCallback(nullptr, nullptr);
    else if (i % 2 == 0)
      connection.SetDataCallback(&First, &contextOfFirst);
    else
      connection.SetDataCallback(&Second, &contextOfSecond);
  }
  done = true;
  delivering.join();
  EXPECT_EQ(seen.torn, 0) << "of " << seen.calls << " deliveries";
}

}  // namespace
}  // namespace cardble
