// What must always hold, checked on every input: a violation prints where and why, then aborts,
// which libFuzzer records as a finding together with the input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                          \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", __FILE__, __LINE__, (what), \
                   #condition);                                                              \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)
