#include "support/BenchWorld.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/sim/SimUuid.h"

namespace cardble::bench {
namespace {

// Simulated ms per real ms while a connection closes: CloseDevice's second of pauses takes 0.1 ms.
constexpr double kClosingScale = 10000;
// A fresh world's clock reads 0, a tick a running Windows machine never shows; the readers take 0
// to mean "no message", and a pack message begun at tick 0 is timed from tick 1, which its
// watcher's unsigned elapsed time reads as a wrap. The benchmarks start where a host would.
constexpr std::uint32_t kStartTickMs = 60000;

std::vector<std::string>* collected = nullptr;

void CARDBLE_CDECL CollectName(const char* name, const DeviceFoundInfo*) {
  collected->push_back(name);
}

}  // namespace

void CARDBLE_CDECL IgnoreData(iConnection*, const unsigned char*, std::int32_t, void*) {}

BenchWorld::BenchWorld() : world(sim::SimWorld::Instance()) {
  world.Reset();
  world.Advance(kStartTickMs);
  SetGlobalFlag(0);
}

BenchWorld::~BenchWorld() {
  for (iConnection* connection : open_) DestroyQuickly(connection);
  SetGlobalFlag(0);
  world.Reset();
}

int BenchWorld::Add(const sim::DeviceSpec& device) { return world.AddDevice(device); }

void BenchWorld::Enumerate() {
  names_.clear();
  collected = &names_;
  EnumDevices(&CollectName);
  collected = nullptr;
}

std::string BenchWorld::ConnectionName(const std::string& friendlyName) const {
  const std::string tail = "://" + friendlyName;
  const auto found = std::find_if(names_.begin(), names_.end(), [&](const std::string& name) {
    return name.size() >= tail.size() &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
  });
  return found == names_.end() ? std::string() : *found;
}

TorvexOverGatt* BenchWorld::Open(const std::string& friendlyName) {
  TorvexOverGatt* reader = OpenForCaller(friendlyName);
  open_.push_back(reader);
  return reader;
}

TorvexOverGatt* BenchWorld::OpenForCaller(const std::string& friendlyName) {
  iConnection* connection = OpenConnection(ConnectionName(friendlyName).c_str());
  auto* reader = dynamic_cast<TorvexOverGatt*>(connection);
  if (reader == nullptr) {
    std::fprintf(stderr, "bench: the reader \"%s\" did not open\n", friendlyName.c_str());
    std::abort();
  }
  reader->SetDataCallback(&IgnoreData, nullptr);
  return reader;
}

void BenchWorld::DestroyQuickly(iConnection* connection) {
  sim::SimWorld& world = sim::SimWorld::Instance();
  const double scale = world.TimeScale();
  world.SetTimeScale(kClosingScale);
  connection->DestroyConnection(1);
  world.SetTimeScale(scale);
}

void BenchWorld::NotifyAndWait(int device, const Guid& characteristic,
                               const std::vector<Bytes>& values) {
  const BthLeUuid uuid = sim::LongUuid(characteristic);
  for (const Bytes& value : values) world.Notify(device, uuid, value);
  world.WaitForIdle();
}

}  // namespace cardble::bench
