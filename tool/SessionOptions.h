// How a session of the tool prints and what it writes beside its events.
#pragma once

#include <cstdio>
#include <string>

#include "tool/EventPrinter.h"

namespace cardble::tool {

struct SessionOptions {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  PrintOptions print;
  std::string capturePath;  // empty: no capture
  // The world's clock: virtual (SimWorld::UseVirtualTime) when the session's thread drives every
  // step and waits only through the session; else the wall clock × the time scale.
  bool virtualTime = false;
};

}  // namespace cardble::tool
