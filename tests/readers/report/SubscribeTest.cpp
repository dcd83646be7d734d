// Opening the report readers: the subscription's attempts, on the fast clock, and which
// registration decides.
#include <gmock/gmock.h>

#include "ReportReaderTest.h"
#include "gatt/CharacteristicUuids.h"

namespace cardble::test {
namespace {

using ::testing::ElementsAreArray;

// Switching notifications on, as the device saw it: one descriptor write per registration.
int NotificationSwitches(const std::vector<sim::Record>& records) {
  // Descriptor writes that switch notifications off are not counted, so a cleanup after a failed
  // open does not distort the number of attempts.
  int count = 0;
  for (const sim::Record& record : records)
    if (record.kind == sim::Record::Kind::kDescriptorWrite && record.notify) ++count;
  return count;
}

struct AttemptCase {
  TorvexShape shape;
  int failures;  // of the Char0202Uuid registration, one per attempt
  bool opens;
};

void PrintTo(const AttemptCase& testCase, std::ostream* out) {
  *out << ShapeName(testCase.shape) << " with " << testCase.failures << " failures";
}

class SubscribeAttemptTest : public ReportReaderTest,
                             public ::testing::WithParamInterface<AttemptCase> {};

// Makes the first `failures` status registrations fail and checks both the outcome of the open and
// how many attempts the device saw.
TEST_P(SubscribeAttemptTest, StatusRegistrationDecidesWithinFourteenAttempts) {
  const AttemptCase& testCase = GetParam();
  const int device = AddReader(testCase.shape);
  world.ScriptAnswers(device, sim::Operation::kDescriptorWrite, sim::LongUuid(Char0202Uuid),
                      std::vector<HResult>(static_cast<std::size_t>(testCase.failures), kRefused));

  iConnection* connection = Open();

  EXPECT_EQ(connection != nullptr, testCase.opens);
  // The successful attempt adds one write: 13 failures give 14 writes and an open connection. With
  // 14 failures there is no fifteenth attempt, so the count stays at 14 and the open returns null.
  EXPECT_EQ(NotificationSwitches(RecordsOf(Char0202Uuid)),
            testCase.opens ? testCase.failures + 1 : testCase.failures);
  // A failed open has to give back what its attempts acquired, as the host gets no connection it
  // could destroy.
  if (!testCase.opens) {
    EXPECT_EQ(world.LiveRegistrations(), 0);
    EXPECT_EQ(world.OpenHandles(), 0);
  }
}

// 13 and 14 failures sit on either side of the limit, for each shape listed.
INSTANTIATE_TEST_SUITE_P(ReportReaders, SubscribeAttemptTest,
                         ::testing::Values(AttemptCase{TorvexShape::kB, 13, true},
                                           AttemptCase{TorvexShape::kB, 14, false},
                                           AttemptCase{TorvexShape::kC, 13, true},
                                           AttemptCase{TorvexShape::kC, 14, false},
                                           AttemptCase{TorvexShape::kBWriteBack, 13, true},
                                           AttemptCase{TorvexShape::kBWriteBack, 14, false}),
                         [](const auto& info) {
                           return std::string(ShapeName(info.param.shape)) + "_" +
                                  std::to_string(info.param.failures) + "Failures";
                         });

// The two failure counts are used up independently, one for each registration tried on that
// characteristic.
struct FragmentRegistrationCase {
  const char* name;
  int fragmentFailures;  // of the Char0201Uuid registration
  int statusFailures;    // of the Char0202Uuid registration
  bool fragmentsArrive;
};

void PrintTo(const FragmentRegistrationCase& testCase, std::ostream* out) { *out << testCase.name; }

// The attempts end as soon as the status registration succeeds. With 1 and 1, both fail first and
// both succeed on the second attempt. With 1 and 0, the status succeeds at once, so the fragments
// get no second try. With 2 and 1, the second attempt succeeds for the status while the fragments
// fail again. With 0 and 1, the fragments are already registered when the status is retried and
// must not be handled twice.
const FragmentRegistrationCase kFragmentRegistrationCases[] = {
    {"BothAtOnce", 0, 0, true},
    {"FragmentsKeptOverAStatusRetry", 0, 1, true},
    {"FragmentsRetriedWithTheStatus", 1, 1, true},
    {"FragmentsFailStatusSucceeds", 1, 0, false},
    {"FragmentsFailEveryAttempt", 2, 1, false},
};

class FragmentRegistrationTest : public ReportReaderTest,
                                 public ::testing::WithParamInterface<FragmentRegistrationCase> {};

// TorvexC opens whenever its status registration succeeds; its fragments then reach the host
// once each, or not at all when their registration never succeeded.
TEST_P(FragmentRegistrationTest, OpensAndHandlesEachFragmentOnce) {
  const FragmentRegistrationCase& testCase = GetParam();
  const int device = AddReader(TorvexShape::kC);
  // Scripts refusals for the next `failures` descriptor writes of one characteristic; 0 gives an
  // empty list and so no refusal.
  auto fail = [&](const Guid& characteristic, int failures) {
    world.ScriptAnswers(device, sim::Operation::kDescriptorWrite, sim::LongUuid(characteristic),
                        std::vector<HResult>(static_cast<std::size_t>(failures), kRefused));
  };
  fail(Char0201Uuid, testCase.fragmentFailures);
  fail(Char0202Uuid, testCase.statusFailures);

  ASSERT_NE(Open(), nullptr);
  // Fragment 0 carries 'a' and 'b', and the 0xFF that follows completes the report as a two-byte
  // message.
  Notify(device, Char0201Uuid, {0x00, 'a', 'b'});
  Notify(device, Char0201Uuid, {0xFF});
  // This status is expected in every case, which proves the connection works even when its
  // fragments never arrive.
  Notify(device, Char0202Uuid, {0x01, 0x00, 0x00, 0x02});
  Settle();

  std::vector<sim::Bytes> expected;
  if (testCase.fragmentsArrive) expected.push_back({'a', 'b'});
  expected.push_back({0x01, 0x02});
  // The exact list also catches fragments handled twice, since a second handling of the end marker
  // would add a delivery.
  EXPECT_THAT(DeliveredBytes(), ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(TorvexC, FragmentRegistrationTest,
                         ::testing::ValuesIn(kFragmentRegistrationCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cardble::test
