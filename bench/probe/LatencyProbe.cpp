// cardble_latency_probe: close latency, idle cost and the place of deliveries, on the simulated
// platform's real clock. Prints one JSON document (see Findings.h).
//   cardble_latency_probe [--quick] [--out FILE]
//     --quick  one destruction per state and 1 s of idle instead of 3 and 10 s (for CI)
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "probe/Probes.h"

int main(int argc, char** argv) {
  bool quick = false;
  const char* outPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      outPath = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--out FILE]\n", argv[0]);
      return 2;
    }
  }
  using namespace cardble::bench;
  Findings findings;
  findings.cores = std::thread::hardware_concurrency();
  findings.closes = MeasureCloses(quick ? 1 : 3);
  findings.idles = MeasureIdles(quick ? 1.0 : 10.0);
  findings.deliveries = MeasureDeliveries();
  std::FILE* out = outPath != nullptr ? std::fopen(outPath, "w") : stdout;
  if (out == nullptr) {
    std::perror(outPath);
    return 1;
  }
  findings.Write(out);
  if (out != stdout) std::fclose(out);
  return 0;
}
