// For scenarios that leave something in the simulated world for good (a connection the library
// keeps on purpose): the scenario runs in a fresh process of its own, and its expectations decide
// that process's exit code.
#pragma once

#include <functional>

namespace cardble::test {

void ExpectInOwnProcess(const std::function<void()>& scenario);

}  // namespace cardble::test
