#include "tool/Session.h"

#include "platform/sim/WorldLoader.h"
#include "tool/DeviceEvent.h"
#include "tool/ScenarioError.h"

namespace cardble::tool {

namespace {

sim::SimWorld& FreshWorld(const Scenario& scenario, bool virtualTime) {
  sim::SimWorld& world = sim::SimWorld::Instance();
  world.Reset();
  if (virtualTime)
    world.UseVirtualTime();
  else
    world.SetTimeScale(scenario.timeScale);
  try {
    sim::LoadDevices(scenario.devices, "/devices", world);
  } catch (const sim::WorldError& error) {
    throw ScenarioError(scenario.file, error.what());
  }
  return world;
}

std::unique_ptr<BtSnoopCapture> OpenCapture(const std::string& path) {
  if (path.empty()) return nullptr;
  auto capture = BtSnoopCapture::Create(path);
  if (!capture) throw ScenarioError("", "cannot write the capture file " + path);
  return capture;
}

std::vector<std::vector<sim::AttributeService>> AttributeTables(const sim::SimWorld& world) {
  std::vector<std::vector<sim::AttributeService>> tables;
  // Tables are pushed in device order, so a table's index is its device number.
  for (int device = 0; device < world.DeviceCount(); ++device)
    tables.push_back(world.AttributeTable(device));
  return tables;
}

}  // namespace

Session::Session(const Scenario& scenario, const SessionOptions& options)
    : world_(FreshWorld(scenario, options.virtualTime)),
      deviceNames_(scenario.deviceNames),
      clock_(world_),
      printer_(options.out, options.print),
      err_(options.err),
      capturePath_(options.capturePath),
      capture_(OpenCapture(options.capturePath)),
      log_([this] { return clock_.Now(); }, [this](const Event& event) { printer_.Print(event); },
           [this] { world_.HostChanged(); }),
      host_(log_) {
  host_.SetAutoReceive(scenario.autoReceive);
  if (capture_) capture_->SetAttributeTables(AttributeTables(world_));
  world_.SetObserver([this](const sim::Record& record) { Observe(record); });
}

void Session::StartDevices() { sim::StartScripts(world_); }

void Session::Sleep(std::uint32_t milliseconds, const std::function<bool()>& stop) {
  clock_.Sleep(milliseconds, stop);
}

std::optional<std::string> Session::CheckCapture() {
  if (!capture_ || capture_->Finish()) return std::nullopt;
  const std::string message = "the capture " + capturePath_ + " was not written";
  log_.Emit(Event("capture_failed").Set("file", capturePath_));
  std::fprintf(err_, "cardble: %s\n", message.c_str());
  std::fflush(err_);
  return message;
}

Session::~Session() {
  host_.CloseAll();
  world_.WaitForIdle();
  world_.SetObserver({});
}

void Session::Observe(const sim::Record& record) {
  if (capture_) capture_->Add(record, clock_.Now());
  if (auto event = DeviceEvent(record, deviceNames_)) log_.Emit(std::move(*event));
}

}  // namespace cardble::tool
