// The three measurements of the latency probe, each on the real clock of the simulated world.
#pragma once

#include "probe/Findings.h"

namespace cardble::bench {

// Destruction of a connection whose worker thread sits in its presence-poll pause, in
// Subscribe's retry pause, and of a pack-mode connection whose SwipeEndWatcher waits for the end
// pack; repetitions of each.
std::vector<CloseFinding> MeasureCloses(int repetitions);

// CPU time of the whole process while an open connection receives nothing, in block mode and in
// pack mode after a message, over seconds of real time each.
std::vector<IdleFinding> MeasureIdles(double seconds);

// Where and when the host is handed a status event, a fragment message, a block message and a
// pack message, measured against the platform's delivery of the message's last value.
std::vector<DeliveryFinding> MeasureDeliveries();

}  // namespace cardble::bench
