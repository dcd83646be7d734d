#include "readers/report/StatusTable.h"

#include "gatt/CharacteristicUuids.h"

namespace cardble {
namespace {

constexpr unsigned char kEventMark = 0x01;

struct StatusRow {
  unsigned char source;
  unsigned char detail;
  StatusSelection selection;
};

constexpr StatusRow kStatusRows[] = {
    {0x00, 0x00, {{kEventMark, 0x01}, &Char0200Uuid}},
    {0x01, 0x00, {{kEventMark, 0x02}, &Char0201Uuid}},
    {0x01, 0x01, {{kEventMark, 0x03}, &Char0201Uuid}},
};

}  // namespace

bool IsStatusNotification(std::int32_t length) { return length == kStatusNotificationLength; }

std::optional<StatusSelection> SelectByStatus(const unsigned char* notification,
                                              std::int32_t length) {
  if (notification == nullptr || !IsStatusNotification(length)) return std::nullopt;
  for (const StatusRow& row : kStatusRows) {
    if (row.source == notification[0] && row.detail == notification[1]) return row.selection;
  }
  return std::nullopt;
}

}  // namespace cardble
