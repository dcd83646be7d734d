/*
 * Keeps each test's world and connections apart from the next one's. TearDown closes what is still
 * owned, lets the simulator go idle, and only then looks for leftovers.
 */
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
  while (!owned_.empty()) Close(owned_.back());
  world.WaitForIdle();
  EXPECT_TRUE(WaitFor(WorldIsClean)) << "a handle, registration or thread was left behind";
  world.Reset();
}

iConnection* RobustnessTest::OpenOwned(Family family, const std::string& friendlyName,
                                       int* device) {
  iConnection* connection = OpenFamily(family, friendlyName, device);
  if (connection != nullptr) owned_.push_back(connection);
  return connection;
}

void RobustnessTest::Close(iConnection* connection) {
  // Forgotten before it is destroyed, which is also what ends TearDown's loop.
  std::erase(owned_, connection);
  // Destruction pauses on the simulated clock, so a stopped clock has to be stepped meanwhile.
  if (world.TimeScale() == 0)
    DestroyWhileAdvancing(connection);
  else
    connection->DestroyConnection(1);
}

double RobustnessTest::ScaleFor(Family family) {
  // 1800 simulated ms last 180 real ms at 10, but only 18 at 100.
  return family == Family::kTorvexCWriteBackPacks ? 10 : 100;
}

bool RobustnessTest::WaitFor(const std::function<bool()>& done) {
  return WaitInRealTime(done, kBound);
}

std::string FamilyTestName(const ::testing::TestParamInfo<Family>& info) {
  return FamilyName(info.param);
}

}  // namespace cardble::test
