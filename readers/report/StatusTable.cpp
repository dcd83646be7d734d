/*
 * Turns a status into a host event and a characteristic by searching a small constant table.
 */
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

// Both bytes must match: {0x01, 0x01} gives the event {0x01, 0x03}, while {0x01, 0x02} finds no
// row and yields nullopt.
constexpr StatusRow kStatusRows[] = {
    {0x00, 0x00, {{kEventMark, 0x01}, &Char0200Uuid}},
    {0x01, 0x00, {{kEventMark, 0x02}, &Char0201Uuid}},
    {0x01, 0x01, {{kEventMark, 0x03}, &Char0201Uuid}},
};

}  // namespace

std::optional<StatusSelection> SelectByStatus(const StatusNotification& status) {
  for (const StatusRow& row : kStatusRows) {
    if (row.source == status.kind && row.detail == status.detail) return row.selection;
  }
  return std::nullopt;
}

}  // namespace cardble
