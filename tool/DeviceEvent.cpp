/*
 * Translates one record of the simulated world into an event with the fields that the printer and
 * the patterns expect for its kind. Record kinds other than the four named here give no event. The
 * order of the Set calls is the order in which the fields are printed.
 */
#include "tool/DeviceEvent.h"

#include "tool/EventPattern.h"
#include "tool/HexDump.h"

namespace cardble::tool {

std::optional<Event> DeviceEvent(const sim::Record& record, const std::vector<std::string>& names) {
  using Kind = sim::Record::Kind;
  // These words must match the keys in EventPattern's table, or a scenario could not describe the
  // event.
  const char* kind = record.kind == Kind::kWrite             ? "write"
                     : record.kind == Kind::kRead            ? "read"
                     : record.kind == Kind::kDescriptorWrite ? "descriptor"
                     : record.kind == Kind::kNotify          ? "notify"
                                                             : nullptr;
  if (kind == nullptr) return std::nullopt;
  Event event(kind);
  event.Set("device", record.device);
  // The sign is tested before the cast to an unsigned type. Without a usable name the field is
  // left out, and the printer falls back to the index.
  if (record.device >= 0 && static_cast<std::size_t>(record.device) < names.size() &&
      !names[record.device].empty())
    event.Set("device_name", names[record.device]);
  event.Set("characteristic", sim::UuidText(record.characteristic));
  if (record.kind == Kind::kDescriptorWrite)
    event.Set("notify", record.notify).Set("indicate", record.indicate);
  else
    event.Set("hex", HexString(record.bytes));
  if (record.kind != Kind::kNotify) event.Set("answer", AnswerText(record.answer));
  return event;
}

}  // namespace cardble::tool
