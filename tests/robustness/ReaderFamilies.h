// Every reader family as the robustness suites (and the soak) play it: the simulated device, the
// global flag it subscribes with, and one good message of the family, numbered so that messages
// differ, played on the reader's side with what the host must be handed for it. RFduino bridges
// hand the host nothing; their frames go to the frame log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/SimWorld.h"

namespace cardble::test {

enum class Family {
  kTorvexB,
  kTorvexC,
  kTorvexBWriteBack,
  kTorvexCWriteBack,
  kTorvexCWriteBackPacks,
  kOstrand,
  kBrevan,
  kRFDuino,
};

inline constexpr Family kEveryFamily[] = {Family::kTorvexB,
                                          Family::kTorvexC,
                                          Family::kTorvexBWriteBack,
                                          Family::kTorvexCWriteBack,
                                          Family::kTorvexCWriteBackPacks,
                                          Family::kOstrand,
                                          Family::kBrevan,
                                          Family::kRFDuino};

std::string FamilyName(Family family);
sim::DeviceSpec FamilyDevice(Family family, const std::string& friendlyName);
std::int32_t FamilyGlobalFlag(Family family);

// Plays message number n of the family on device (queued reads first, then the notifications)
// and answers the bytes the host's data callback must receive for it; nullopt for a family that
// hands the host nothing.
std::optional<sim::Bytes> PlayGoodMessage(Family family, int device, std::uint32_t n);

// A message the reader must refuse, played on device, with the listener text it earns; nullopt
// for a family whose readers report nothing (the report readers and RFduino bridges).
struct BadMessage {
  std::string text;
  std::int32_t code = 0;
};
std::optional<BadMessage> PlayBadMessage(Family family, int device, std::uint32_t n);

// The connection name EnumDevices gives the device of that friendly name; empty when none.
std::string FamilyConnectionName(const std::string& friendlyName);
// OpenConnection of that name with the family's global flag; null when the open fails.
iConnection* OpenFamilyNamed(Family family, const std::string& name);
// Adds the device of the family, enumerates and opens it (with the family's global flag); null
// when the open fails.
iConnection* OpenFamily(Family family, const std::string& friendlyName, int* device = nullptr);

}  // namespace cardble::test
