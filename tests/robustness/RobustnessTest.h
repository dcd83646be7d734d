// The fixture of the robustness suites: an empty simulated world before every test, the clock at
// a scale that suits the family (the pack readers need their 1800 ms to be long in real time), and
// helpers that wait in real time with a bound, so that a hang fails the test instead of holding
// it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/SimWorld.h"
#include "robustness/ReaderFamilies.h"
#include "support/HostRecorder.h"

namespace cardble::test {

class RobustnessTest : public ::testing::Test {
 protected:
  static constexpr std::chrono::seconds kBound{20};

  void SetUp() override;
  void TearDown() override;

  // Fast, except for the pack readers: 1800 simulated ms must leave a message's packs time.
  static double ScaleFor(Family family);
  // Waits (real time, bounded by kBound) until done holds.
  static bool WaitFor(const std::function<bool()>& done);

  // Opens the family's reader, owned by the fixture until Close(): a test that stops at a failed
  // assertion still has it destroyed in TearDown, before the world is checked for leftovers.
  iConnection* OpenOwned(Family family, const std::string& friendlyName, int* device = nullptr);
  // Destroys an owned connection, stepping the clock meanwhile when it is stopped.
  void Close(iConnection* connection);

 private:
  std::vector<iConnection*> owned_;

 protected:
  sim::SimWorld& world = sim::SimWorld::Instance();
};

class FamilyTest : public RobustnessTest, public ::testing::WithParamInterface<Family> {};

std::string FamilyTestName(const ::testing::TestParamInfo<Family>& info);

}  // namespace cardble::test
