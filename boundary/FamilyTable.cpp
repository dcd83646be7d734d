#include "boundary/FamilyTable.h"

#include <iterator>

#include "base/Uuid.h"
#include "boundary/HostFacing.h"
#include "boundary/ReaderFamily.h"
#include "gatt/CharacteristicUuids.h"
#include "readers/packet/BrevanOverGatt.h"
#include "readers/packet/OstrandOverGatt.h"
#include "readers/packet/RFDuino.h"
#include "readers/packet/TorvexCWriteBack.h"
#include "readers/report/TorvexB.h"
#include "readers/report/TorvexBWriteBack.h"
#include "readers/report/TorvexC.h"
#include "seam/ServiceUuids.h"

namespace cardble {
namespace {

constexpr const char* kPlainPrefix = "BLE://";

// The allocation of `new` comes before its argument, so a failed allocation leaves the context
// with its owner; from the constructor on, the connection owns it.
template <typename Reader>
iConnection* Build(UnownedContext& context) {
  return new HostFacing<Reader>(context.release());
}

template <ReaderFamily shape>
bool TorvexShapeIs(const GattDeviceContext& context) {
  return DetectReaderFamily(context) == shape;
}

constexpr FamilyFraming kReadTorvex{&Char0200Uuid, &Char0201Uuid, &Char0202Uuid, nullptr,
                                    CardDataPath::kReadReports};
constexpr FamilyFraming kReadTorvexWriteBack{&Char0200Uuid, &Char0201Uuid, &Char0202Uuid,
                                             &Char0203Uuid, CardDataPath::kReadReports};
constexpr FamilyFraming kTypedBlocks{&Char0200Uuid, &Char0201Uuid, &Char0202Uuid, &Char0203Uuid,
                                     CardDataPath::kTypedBlocks};

constexpr FamilyRow kRows[] = {
    {"TorvexB", &TorvexServiceUuid, kPlainPrefix, &TorvexShapeIs<kTorvexB>, &Build<TorvexB>,
     kReadTorvex},
    {"TorvexC",
     &TorvexServiceUuid,
     kPlainPrefix,
     &TorvexShapeIs<kTorvexC>,
     &Build<TorvexC>,
     {&Char0200Uuid, &Char0201Uuid, &Char0202Uuid, nullptr, CardDataPath::kNotifiedFragments}},
    {"TorvexBWriteBack", &TorvexServiceUuid, kPlainPrefix, &TorvexShapeIs<kTorvexBWriteBack>,
     &Build<TorvexBWriteBack>, kReadTorvexWriteBack},
    {"TorvexCWriteBack",
     &TorvexServiceUuid,
     kPlainPrefix,
     &TorvexShapeIs<kTorvexCWriteBack>,
     &Build<TorvexCWriteBack>,
     {&Char0200Uuid, &Char0201Uuid, &Char0202Uuid, &Char0203Uuid, CardDataPath::kBlocksAndPacks}},
    {"RFDuino",
     &RFDuinoServiceUuid,
     kPlainPrefix,
     nullptr,
     &Build<RFDuino>,
     {nullptr, &RFDuinoChar2221Uuid, nullptr, nullptr, CardDataPath::kBridgeFrames}},
    {"Ostrand", &OstrandServiceUuid, "BLEEMV://", nullptr, &Build<OstrandOverGatt>, kTypedBlocks},
    {"Brevan", &BrevanServiceUuid, "BLEEMVT://", nullptr, &Build<BrevanOverGatt>, kTypedBlocks},
};

// The rows' services are the reader services, in their order, each in one run of rows. Compared
// by value: the addresses of two objects are no constant to compare in a sanitizer's build.
constexpr bool RowsFollowTheReaderServices() {
  std::size_t service = 0;
  for (const FamilyRow& row : kRows) {
    if (*row.service == *kReaderServiceUuids[service]) continue;
    if (++service == std::size(kReaderServiceUuids) ||
        !(*row.service == *kReaderServiceUuids[service]))
      return false;
  }
  return service + 1 == std::size(kReaderServiceUuids);
}
static_assert(RowsFollowTheReaderServices(), "a reader service without rows, or rows out of order");

}  // namespace

std::span<const FamilyRow> FamilyTable() { return kRows; }

const Guid* MatchReaderService(const BthLeUuid& service) {
  for (const Guid* reader : kReaderServiceUuids)
    if (UuidMatches(service, *reader)) return reader;
  return nullptr;
}

const char* ConnectionPrefix(const Guid& service) {
  for (const FamilyRow& row : kRows)
    if (*row.service == service) return row.prefix;
  return kPlainPrefix;
}

const FamilyRow* RecogniseFamily(const Guid& service, const GattDeviceContext& context) {
  for (const FamilyRow& row : kRows)
    if (*row.service == service && (row.recognises == nullptr || row.recognises(context)))
      return &row;
  return nullptr;
}

}  // namespace cardble
