#include "FakeBluez.h"

#include <algorithm>
#include <thread>

namespace cardble::test {
namespace {
constexpr const char* kControl = "cardble.test.FakeBluez";
}  // namespace

FakeBluez::FakeBluez()
    : connection_(sdbus::createSystemBusConnection()),
      control_(sdbus::createProxy(*connection_, kControl, "/")) {}

void FakeBluez::Load(const std::string& world) {
  control_->callMethod("Load").onInterface(kControl).withArguments(world);
}

std::vector<FakeCall> FakeBluez::Calls() {
  std::vector<sdbus::Struct<std::string, std::string, std::string>> raw;
  control_->callMethod("Calls").onInterface(kControl).storeResultsTo(raw);
  std::vector<FakeCall> calls;
  for (const auto& call : raw) calls.push_back({call.get<0>(), call.get<1>(), call.get<2>()});
  return calls;
}

void FakeBluez::ClearCalls() { control_->callMethod("ClearCalls").onInterface(kControl); }

std::vector<FakeCall> FakeBluez::CallsOf(const std::vector<std::string>& methods) {
  std::vector<FakeCall> calls = Calls();
  // Names must match whole, so a write logged as "WriteValue:<type>" is not found by asking for
  // "WriteValue". Removing the others keeps the order.
  std::erase_if(calls, [&](const FakeCall& call) {
    return std::find(methods.begin(), methods.end(), call.method) == methods.end();
  });
  return calls;
}

void FakeBluez::Fail(const std::string& path, const std::string& method, const std::string& error) {
  control_->callMethod("Fail").onInterface(kControl).withArguments(path, method, error);
}

void FakeBluez::Notify(int device, const std::string& uuid, const std::string& hex) {
  // The control method takes a single text, the UUID and the hex bytes parted by a space.
  control_->callMethod("Notify").onInterface(kControl).withArguments(device, uuid + " " + hex);
}

void FakeBluez::Disconnect(int device) {
  control_->callMethod("Disconnect").onInterface(kControl).withArguments(device);
}

void FakeBluez::Restart() { control_->callMethod("Restart").onInterface(kControl); }

void FakeBluez::StartScripts() { control_->callMethod("StartScripts").onInterface(kControl); }

void FakeBluez::SetPowered(const std::string& adapter, bool powered) {
  control_->callMethod("SetPowered").onInterface(kControl).withArguments(adapter, powered);
}

std::string FakeBluez::DevicePath(int device) {
  std::string path;
  control_->callMethod("DevicePath")
      .onInterface(kControl)
      .withArguments(device)
      .storeResultsTo(path);
  return path;
}

std::uint32_t FakeBluez::MostConnectsAtOnce() {
  std::uint32_t count = 0;
  control_->callMethod("MostConnectsAtOnce").onInterface(kControl).storeResultsTo(count);
  return count;
}

std::uint32_t FakeBluez::ClientMatchRules() {
  std::uint32_t count = 0;
  control_->callMethod("ClientMatchRules").onInterface(kControl).storeResultsTo(count);
  return count;
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Asked before the deadline is looked at, so a zero timeout still asks once, and a condition
    // that came true during the last sleep still counts.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace cardble::test
