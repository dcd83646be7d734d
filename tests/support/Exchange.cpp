#include "support/Exchange.h"

#include <cstdio>
#include <sstream>
#include <utility>

#include "base/Uuid.h"
#include "support/OneForOne.h"

namespace cardble::test {
namespace {

using Kind = sim::Record::Kind;

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kWrite:
      return "write";
    case Kind::kRead:
      return "read";
    case Kind::kDescriptorWrite:
      return "descriptor write";
    case Kind::kNotify:
      return "notification";
    case Kind::kRegister:
      return "registration";
    case Kind::kUnregister:
      return "unregistration";
  }
  // Reached only by a value outside the cases above, so a caller still gets printable text.
  return "record";
}

std::string Describe(const sim::Record& record) {
  std::ostringstream text;
  text << KindName(record.kind) << " " << sim::UuidText(record.characteristic);
  if (record.kind == Kind::kDescriptorWrite)
    text << " notify " << record.notify << " indicate " << record.indicate;
  else
    text << " [" << BytesText(record.bytes) << "]";
  return text.str();
}

bool Matches(const sim::Record& record, const ExchangeStep& step) {
  if (record.kind != step.kind) return false;
  // A step without a characteristic accepts a record of the right kind on whichever one it came.
  if (step.characteristic && !UuidMatches(record.characteristic, *step.characteristic))
    return false;
  // Descriptor writes are judged by their two bits alone; bytes set in such a step are not looked
  // at.
  if (step.kind == Kind::kDescriptorWrite)
    return record.notify == step.notify && record.indicate == step.indicate;
  return !step.bytes || record.bytes == *step.bytes;
}

ExchangeStep Step(std::string label, Kind kind, const Guid& characteristic,
                  std::optional<sim::Bytes> bytes) {
  // The step keeps the address of the Guid, not a copy, so the Guid must outlive the step. A named
  // constant does; a temporary would leave the pointer dangling once the full expression ends.
  return ExchangeStep{std::move(label), kind, &characteristic, std::move(bytes)};
}

}  // namespace

ExchangeStep Notified(std::string label, const Guid& characteristic,
                      std::optional<sim::Bytes> bytes) {
  return Step(std::move(label), Kind::kNotify, characteristic, std::move(bytes));
}
ExchangeStep Read(std::string label, const Guid& characteristic, std::optional<sim::Bytes> bytes) {
  return Step(std::move(label), Kind::kRead, characteristic, std::move(bytes));
}
ExchangeStep Written(std::string label, const Guid& characteristic,
                     std::optional<sim::Bytes> bytes) {
  return Step(std::move(label), Kind::kWrite, characteristic, std::move(bytes));
}
ExchangeStep Configured(std::string label, const Guid& characteristic, bool notify, bool indicate) {
  ExchangeStep step = Step(std::move(label), Kind::kDescriptorWrite, characteristic, std::nullopt);
  step.notify = notify;
  step.indicate = indicate;
  return step;
}
ExchangeStep Registered(std::string label, const Guid& characteristic) {
  return Step(std::move(label), Kind::kRegister, characteristic, std::nullopt);
}
ExchangeStep Unregistered(std::string label, const Guid& characteristic) {
  return Step(std::move(label), Kind::kUnregister, characteristic, std::nullopt);
}

testing::AssertionResult ExchangeIs(const std::vector<sim::Record>& records,
                                    const std::vector<ExchangeStep>& steps) {
  return OneForOne(records, steps, Matches, Describe);
}

}  // namespace cardble::test
