/*
 * Prints the measured figures as one JSON object. It is built piece by piece with fprintf, so the
 * order of the calls is the order of the document. Texts go out between quotes as they stand,
 * without escaping, so a state or message name must hold no quote or backslash.
 */
#include "probe/Findings.h"

namespace cardble::bench {
namespace {

// The separator goes before every value but the first, which leaves no trailing comma; an empty
// list gives [].
void WriteList(std::FILE* out, const std::vector<double>& values) {
  std::fputc('[', out);
  for (std::size_t i = 0; i < values.size(); ++i)
    std::fprintf(out, "%s%.3f", i == 0 ? "" : ", ", values[i]);
  std::fputc(']', out);
}

const char* Bool(bool value) { return value ? "true" : "false"; }

}  // namespace

void Findings::Write(std::FILE* out) const {
  std::fprintf(out, "{\n  \"cores\": %u,\n  \"closes\": [", cores);
  for (std::size_t i = 0; i < closes.size(); ++i) {
    std::fprintf(out, "%s\n    {\"state\": \"%s\", \"real_ms\": ", i == 0 ? "" : ",",
                 closes[i].state.c_str());
    WriteList(out, closes[i].realMs);
    std::fprintf(out, ", \"cpu_ms\": ");
    WriteList(out, closes[i].cpuMs);
    std::fputc('}', out);
  }
  std::fprintf(out, "\n  ],\n  \"idles\": [");
  // Five decimals keep a small share visible: 0.5 ms over 10 s is 0.005 percent of a core.
  for (std::size_t i = 0; i < idles.size(); ++i)
    std::fprintf(out,
                 "%s\n    {\"state\": \"%s\", \"seconds\": %.3f, \"cpu_ms\": %.3f, "
                 "\"percent_of_core\": %.5f}",
                 i == 0 ? "" : ",", idles[i].state.c_str(), idles[i].seconds, idles[i].cpuMs,
                 idles[i].PercentOfCore());
  std::fprintf(out, "\n  ],\n  \"deliveries\": [");
  for (std::size_t i = 0; i < deliveries.size(); ++i) {
    const DeliveryFinding& d = deliveries[i];
    std::fprintf(out,
                 "%s\n    {\"message\": \"%s\", \"notifications\": %d, "
                 "\"on_notification_thread\": %s, \"inside_last_callback\": %s, "
                 "\"latency_us\": %.1f, \"prescribed_pause_ms\": %.0f}",
                 i == 0 ? "" : ",", d.message.c_str(), d.notifications,
                 Bool(d.onNotificationThread), Bool(d.insideLastCallback), d.latencyUs,
                 d.prescribedPauseMs);
  }
  std::fprintf(out, "\n  ]\n}\n");
}

}  // namespace cardble::bench
