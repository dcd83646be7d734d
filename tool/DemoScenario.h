// The demo's built-in world and host steps: examples/demo.json, compiled in at build time.
#pragma once

namespace cardble::tool {

const char* DemoScenarioText();
inline constexpr const char* kDemoScenarioName = "examples/demo.json (built in)";

}  // namespace cardble::tool
