// An expected exchange with a simulated device, stated as an ordered table of labelled steps and
// held against the world's records one for one: a record that differs from its step, a step
// without its record and a record beyond the last step all fail, named by the step's label. Use
// it where order is the behaviour (which read an acknowledgement follows, what destruction
// switches off first); filtering records by kind and characteristic would let a wrong order
// between two characteristics pass.
//
//   EXPECT_TRUE(ExchangeIs(world.Records(), {
//       Notified("status: block 0 of 2, 512 bytes", Char0202Uuid, {0x01, 0x00, 0x00, 0x02}),
//       Read("read 0201", Char0201Uuid, block0),
//       Written("ack 01 00 00", Char0203Uuid, {0x01, 0x00, 0x00}),
//   }));
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/SimWorld.h"

namespace cardble::test {

struct ExchangeStep {
  std::string label;
  sim::Record::Kind kind{};
  const Guid* characteristic = nullptr;
  std::optional<sim::Bytes> bytes;  // nullopt: any bytes
  // Descriptor writes: the client configuration's notify and indicate bits.
  bool notify = false;
  bool indicate = false;
};

ExchangeStep Notified(std::string label, const Guid& characteristic,
                      std::optional<sim::Bytes> bytes = std::nullopt);
ExchangeStep Read(std::string label, const Guid& characteristic,
                  std::optional<sim::Bytes> bytes = std::nullopt);
ExchangeStep Written(std::string label, const Guid& characteristic,
                     std::optional<sim::Bytes> bytes = std::nullopt);
ExchangeStep Configured(std::string label, const Guid& characteristic, bool notify,
                        bool indicate = false);
ExchangeStep Registered(std::string label, const Guid& characteristic);
ExchangeStep Unregistered(std::string label, const Guid& characteristic);

// The records, one for one and in order, against the steps.
testing::AssertionResult ExchangeIs(const std::vector<sim::Record>& records,
                                    const std::vector<ExchangeStep>& steps);

}  // namespace cardble::test
