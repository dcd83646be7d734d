// The exports on the host's thread:
//  - EnumDevices over 1, 10 and 100 simulated readers, against a bare walk that makes the same
//    platform calls (device set, interfaces, detail, instance identifier, friendly name, open,
//    services, close) and keeps nothing; how the cost grows with the number of devices shows in
//    the figures per device.
//  - OpenConnection on a reader that answers at once, against the platform starting a thread
//    that signals an event the caller waits for, the handshake every open makes with its worker
//    thread. The destruction after each open is not timed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "gatt/GattDeviceContext.h"
#include "seam/Platform.h"
#include "support/BenchWorld.h"
#include "support/ReaderWorlds.h"

namespace cardble::bench {
namespace {

void CARDBLE_CDECL IgnoreReader(const char*, const DeviceFoundInfo*) {}

void AddReaders(BenchWorld& bench, int count) {
  for (int i = 0; i < count; ++i)
    bench.Add(test::TorvexDevice("Reader " + std::to_string(i), test::TorvexShape::kCWriteBack));
}

// The platform calls of one interface of the walk, into buffers a real walk would need too.
void VisitBare(Handle set, DeviceInfoData& device, const DeviceInterfaceData& iface,
               std::vector<unsigned char>& detail) {
  Platform& platform = ThePlatform();
  static wchar_t instanceId[1024];
  static char friendlyName[260];
  static BthLeGattService services[GattDeviceContext::kMaxServices];
  std::uint32_t size = 0;
  platform.GetDeviceInterfaceDetail(set, &iface, nullptr, 0, &size, nullptr);
  detail.assign(size, 0);
  const std::uint32_t fixedSize = kInterfaceDetailFixedSize;
  std::memcpy(detail.data(), &fixedSize, sizeof fixedSize);
  platform.GetDeviceInterfaceDetail(set, &iface, detail.data(), size, nullptr, &device);
  platform.GetDeviceProperty(set, &device, kDevpkeyDeviceInstanceId, instanceId, sizeof instanceId);
  platform.GetDeviceRegistryProperty(set, &device, kSpdrpFriendlyName, friendlyName,
                                     sizeof friendlyName);
  const char* path = reinterpret_cast<const char*>(detail.data()) + kInterfaceDetailPathOffset;
  const Handle opened = platform.CreateFile(path, kGenericRead | kGenericWrite,
                                            kFileShareRead | kFileShareWrite, kOpenExisting);
  std::uint16_t count = 0;
  platform.GattGetServices(opened, GattDeviceContext::kMaxServices, services, &count,
                           kGattFlagNone);
  platform.CloseHandle(opened);
}

int WalkBare() {
  Platform& platform = ThePlatform();
  const Handle set = platform.GetClassDevs(kGuidBluetoothLeDeviceInterface, nullptr,
                                           kDigcfPresent | kDigcfDeviceInterface);
  std::vector<unsigned char> detail;
  int visited = 0;
  DeviceInfoData device{};
  device.cbSize = sizeof device;
  for (std::uint32_t d = 0; platform.EnumDeviceInfo(set, d, &device); ++d) {
    DeviceInterfaceData iface{};
    iface.cbSize = sizeof iface;
    for (std::uint32_t i = 0;
         platform.EnumDeviceInterfaces(set, &device, kGuidBluetoothLeDeviceInterface, i, &iface);
         ++i, ++visited)
      VisitBare(set, device, iface, detail);
  }
  platform.DestroyDeviceInfoList(set);
  return visited;
}

void BM_Enumerate_Bare(benchmark::State& state) {
  BenchWorld bench;
  const int devices = static_cast<int>(state.range(0));
  AddReaders(bench, devices);
  for (auto _ : state)
    if (WalkBare() != devices) state.SkipWithError("the walk missed devices");
  state.counters["devices"] = devices;
}

void BM_Enumerate_Library(benchmark::State& state) {
  BenchWorld bench;
  const int devices = static_cast<int>(state.range(0));
  AddReaders(bench, devices);
  for (auto _ : state)
    if (EnumDevices(&IgnoreReader) != devices) state.SkipWithError("the walk missed devices");
  state.counters["devices"] = devices;
}

BENCHMARK(BM_Enumerate_Bare)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_Enumerate_Library)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

void BM_Open_BareHandshake(benchmark::State& state) {
  BenchWorld bench;
  Platform& platform = ThePlatform();
  const Handle ready = platform.CreateEvent(false, false);
  for (auto _ : state) {
    const Handle thread = platform.StartThread([&] { platform.SetEvent(ready); });
    platform.WaitForSingleObjectEx(ready, kInfinite, true);
    state.PauseTiming();
    platform.JoinThread(thread);
    state.ResumeTiming();
  }
  platform.CloseHandle(ready);
}

void BM_Open_Library(benchmark::State& state) {
  BenchWorld bench;
  bench.Add(test::TorvexDevice("Reader", test::TorvexShape::kCWriteBack));
  bench.Enumerate();
  const std::string name = bench.ConnectionName("Reader");
  for (auto _ : state) {
    iConnection* connection = OpenConnection(name.c_str());
    state.PauseTiming();
    if (connection == nullptr) {
      state.SkipWithError("the reader did not open");
      break;
    }
    BenchWorld::DestroyQuickly(connection);
    bench.world.ClearRecords();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_Open_BareHandshake)->UseRealTime();
BENCHMARK(BM_Open_Library)->UseRealTime();

}  // namespace
}  // namespace cardble::bench
