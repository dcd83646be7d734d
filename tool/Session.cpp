#include "tool/Session.h"

#include "platform/sim/WorldLoader.h"
#include "tool/DeviceEvent.h"
#include "tool/ScenarioError.h"

namespace cardble::tool {

namespace {

sim::SimWorld& FreshWorld(const Scenario& scenario) {
  sim::SimWorld& world = sim::SimWorld::Instance();
  world.Reset();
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
  for (int device = 0; device < world.DeviceCount(); ++device)
    tables.push_back(world.AttributeTable(device));
  return tables;
}

}  // namespace

Session::Session(const Scenario& scenario, const SessionOptions& options)
    : world_(FreshWorld(scenario)),
      deviceNames_(scenario.deviceNames),
      clock_(world_),
      printer_(options.out, options.print),
      err_(options.err),
      capturePath_(options.capturePath),
      capture_(OpenCapture(options.capturePath)),
      log_([this] { return clock_.Now(); }, [this](const Event& event) { printer_.Print(event); }),
      host_(log_) {
  host_.SetAutoReceive(scenario.autoReceive);
  if (capture_) capture_->SetAttributeTables(AttributeTables(world_));
  if (options.recordingPath) recording_.emplace(*options.recordingPath);
  world_.SetObserver([this](const sim::Record& record) { Observe(record); });
}

std::optional<std::string> Session::CheckWrittenFiles() {
  std::optional<std::string> first;
  if (capture_ && !capture_->Finish())
    first = ReportNotWritten(log_, err_, "capture", capturePath_);
  if (recording_ && host_.ClosedAConnection() && !recording_->Written()) {
    const std::string message = ReportNotWritten(log_, err_, "recording", recording_->Path());
    if (!first) first = message;
  }
  return first;
}

Session::~Session() {
  host_.Close();
  world_.WaitForIdle();
  world_.SetObserver({});
}

void Session::Observe(const sim::Record& record) {
  if (capture_) capture_->Add(record, clock_.Now());
  if (auto event = DeviceEvent(record, deviceNames_)) log_.Emit(std::move(*event));
}

}  // namespace cardble::tool
