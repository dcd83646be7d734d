// One use of the simulated world by the tool: the world reset and built from a scenario's
// devices, the printer, the event log, the world's observer feeding device-side events (and the
// capture, when one is asked for) into the log, and the host. Destroying the session closes the
// connection and detaches the observer before any of these go.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/SimWorld.h"
#include "tool/BtSnoopCapture.h"
#include "tool/EventLog.h"
#include "tool/EventPrinter.h"
#include "tool/ReaderSession.h"
#include "tool/Scenario.h"
#include "tool/SessionOptions.h"
#include "tool/SimTimeWaiter.h"
#include "tool/ToolHost.h"

namespace cardble::tool {

class Session final : public ReaderSession {
 public:
  // Throws ScenarioError, naming the file and the place, for devices that cannot be loaded, and
  // for a capture file that cannot be written.
  Session(const Scenario& scenario, const SessionOptions& options);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  sim::SimWorld& World() { return world_; }
  const SimTimeWaiter& Clock() const { return clock_; }
  EventLog& Log() { return log_; }
  ToolHost& Host() override { return host_; }
  void StartDevices() override;
  void Sleep(std::uint32_t milliseconds, const std::function<bool()>& stop) override;
  std::optional<std::string> CheckCapture() override;

 private:
  void Observe(const sim::Record& record);

  sim::SimWorld& world_;
  const std::vector<std::string> deviceNames_;
  SimTimeWaiter clock_;
  EventPrinter printer_;
  std::FILE* err_;
  std::string capturePath_;
  std::unique_ptr<BtSnoopCapture> capture_;
  EventLog log_;
  ToolHost host_;
};

}  // namespace cardble::tool
