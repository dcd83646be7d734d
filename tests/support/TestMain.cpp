// The main of every test program. Many tests run in one process, in any order (--gtest_shuffle),
// so each starts from a freshly loaded library: the library's state is reset before every test.
// The simulated world keeps appended files in memory, so no test writes into the folder it runs
// in; a test that wants the disk says so (KeepFilesInMemory(false)) and restores the choice. The
// world itself is not touched here: death tests make their first use of it themselves.
#include <gmock/gmock.h>

#include "boundary/LibraryState.h"
#include "platform/sim/SimWorld.h"
#include "support/CrashStack.h"

namespace {

class FreshLibraryForEachTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { cardble::TheLibraryState().Reset(); }
};

}  // namespace

int main(int argc, char** argv) {
  cardble::test::PrintStackOnCrash();
  testing::InitGoogleMock(&argc, argv);
  cardble::sim::SimWorld::KeepFilesInMemory(true);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshLibraryForEachTest);
  return RUN_ALL_TESTS();
}
