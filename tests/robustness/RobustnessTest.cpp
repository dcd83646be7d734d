#include "robustness/RobustnessTest.h"

#include <cardble/cardble.h>

#include <thread>

#include "support/TestReader.h"

namespace cardble::test {

void RobustnessTest::SetUp() {
  world.Reset();
  SetGlobalFlag(0);
}

void RobustnessTest::TearDown() {
  world.WaitForIdle();
  EXPECT_TRUE(WaitFor(WorldIsClean)) << "a handle, registration or thread was left behind";
  world.Reset();
}

double RobustnessTest::ScaleFor(Family family) {
  return family == Family::kTorvexCWriteBackPacks ? 10 : 100;
}

bool RobustnessTest::WaitFor(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string FamilyTestName(const ::testing::TestParamInfo<Family>& info) {
  return FamilyName(info.param);
}

}  // namespace cardble::test
