// What the host must hear, stated as an ordered table of labelled steps and held one for one
// against everything a HostRecorder heard (deliveries, listener events and disconnect notices in
// the one order they reached it). Use it where the order between kinds is the behaviour: the
// status events around a swipe's data, a failure reported before the next message is delivered, a
// disconnect notice after everything else.
//
//   EXPECT_TRUE(HostHeardIs(host.HeardInOrder(), {
//       HeardEvent("the block read failed", 255, "receive data failed"),
//       HeardData("the next message", next),
//       HeardDisconnect("the reader went away"),
//   }));
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/HostRecorder.h"

namespace cardble::test {

struct HostStep {
  std::string label;
  HostRecorder::Heard::Kind kind{};
  std::optional<std::vector<std::uint8_t>> bytes;  // nullopt: any bytes
  std::int32_t code = 0;
  std::optional<std::string> text;  // an event's text or a disconnect's name; nullopt: any
};

HostStep HeardData(std::string label, std::optional<std::vector<std::uint8_t>> bytes = {});
HostStep HeardEvent(std::string label, std::int32_t code, std::string text);
HostStep HeardDisconnect(std::string label, std::optional<std::string> name = {});

// What the host heard, one for one and in order, against the steps.
testing::AssertionResult HostHeardIs(const std::vector<HostRecorder::Heard>& heard,
                                     const std::vector<HostStep>& steps);

}  // namespace cardble::test
