// Setting a variable of the test process's own environment, on POSIX and on Windows alike.
#pragma once

#include <cstdlib>

namespace cardble::test {

inline void SetProcessEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  ::setenv(name, value, 1);
#endif
}

}  // namespace cardble::test
