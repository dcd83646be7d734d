#include <gtest/gtest.h>

#include "base/Uuid.h"
#include "gatt/CharacteristicUuids.h"
#include "platform/sim/SimWorld.h"
#include "seam/ServiceUuids.h"

namespace cardble {
namespace {

struct UuidCase {
  BthLeUuid record;
  const Guid* constant;
  bool matches;
};

class UuidMatchCases : public testing::TestWithParam<UuidCase> {};

TEST_P(UuidMatchCases, WidensShortFormsOverTheBaseUuid) {
  EXPECT_EQ(UuidMatches(GetParam().record, *GetParam().constant), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Uuid, UuidMatchCases,
    testing::Values(UuidCase{sim::ShortUuid(0x2220), &RFDuinoServiceUuid, true},
                    UuidCase{sim::LongUuid(RFDuinoServiceUuid), &RFDuinoServiceUuid, true},
                    UuidCase{sim::ShortUuid(0x2221), &RFDuinoChar2221Uuid, true},
                    UuidCase{sim::ShortUuid(0x2221), &RFDuinoServiceUuid, false},
                    UuidCase{sim::ShortUuid(0x0102), &TorvexServiceUuid, false},
                    UuidCase{sim::LongUuid(TorvexServiceUuid), &TorvexServiceUuid, true},
                    UuidCase{sim::LongUuid(TorvexServiceUuid), &OstrandServiceUuid, false},
                    UuidCase{sim::LongUuid(Char0201Uuid), &Char0202Uuid, false}));

}  // namespace
}  // namespace cardble
