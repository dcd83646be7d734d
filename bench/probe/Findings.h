// What the latency probe measured, written out as one JSON document for the table generator.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace cardble::bench {

struct CloseFinding {
  std::string state;  // what the connection's threads were doing when it was destroyed
  std::vector<double> realMs;
  std::vector<double> cpuMs;  // CPU time of the whole process during the destruction
};

struct IdleFinding {
  std::string state;
  double seconds = 0;
  double cpuMs = 0;
  double PercentOfCore() const { return seconds > 0 ? cpuMs / (seconds * 1000) * 100 : 0; }
};

struct DeliveryFinding {
  std::string message;
  int notifications = 0;
  bool onNotificationThread = false;
  bool insideLastCallback = false;  // before the platform's callback for the last value returned
  double latencyUs = 0;             // from the last value's delivery to the host's callback
  double prescribedPauseMs = 0;     // the pause the reader's protocol puts in between
};

struct Findings {
  unsigned cores = 0;
  std::vector<CloseFinding> closes;
  std::vector<IdleFinding> idles;
  std::vector<DeliveryFinding> deliveries;

  void Write(std::FILE* out) const;
};

}  // namespace cardble::bench
