#include "support/HostExchange.h"

#include <utility>

#include "support/OneForOne.h"

namespace cardble::test {
namespace {

using Kind = HostRecorder::Heard::Kind;

std::string Describe(const HostRecorder::Heard& heard) {
  switch (heard.kind) {
    case Kind::kDelivery:
      return "data [" + BytesText(heard.bytes) + "]";
    case Kind::kEvent:
      return "event " + std::to_string(heard.code) + " \"" + heard.text + "\"";
    case Kind::kDisconnect:
      return "disconnect of " + heard.text;
  }
  return "call";
}

bool Matches(const HostRecorder::Heard& heard, const HostStep& step) {
  if (heard.kind != step.kind) return false;
  if (step.bytes && heard.bytes != *step.bytes) return false;
  if (step.kind == Kind::kEvent && heard.code != step.code) return false;
  return !step.text || heard.text == *step.text;
}

}  // namespace

HostStep HeardData(std::string label, std::optional<std::vector<std::uint8_t>> bytes) {
  return HostStep{std::move(label), Kind::kDelivery, std::move(bytes), 0, std::nullopt};
}
HostStep HeardEvent(std::string label, std::int32_t code, std::string text) {
  return HostStep{std::move(label), Kind::kEvent, std::nullopt, code, std::move(text)};
}
HostStep HeardDisconnect(std::string label, std::optional<std::string> name) {
  return HostStep{std::move(label), Kind::kDisconnect, std::nullopt, 0, std::move(name)};
}

testing::AssertionResult HostHeardIs(const std::vector<HostRecorder::Heard>& heard,
                                     const std::vector<HostStep>& steps) {
  return OneForOne(heard, steps, Matches, Describe);
}

}  // namespace cardble::test
