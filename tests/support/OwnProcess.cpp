#include "support/OwnProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace cardble::test {

// "threadsafe" starts the test binary afresh for the scenario, so the scenario also begins with a
// world of its own.
void ExpectInOwnProcess(const std::function<void()>& scenario) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT((scenario(), std::exit(testing::Test::HasFailure() ? 1 : 0)),
              testing::ExitedWithCode(0), "");
}

}  // namespace cardble::test
