#include "robustness/ReaderFamilies.h"

#include <cardble/cardble.h>

#include "gatt/CharacteristicUuids.h"
#include "support/ReaderWorlds.h"

namespace cardble::test {
namespace {

using sim::Bytes;

sim::SimWorld& World() { return sim::SimWorld::Instance(); }

void Notify(int device, const Guid& characteristic, Bytes value) {
  World().Notify(device, sim::LongUuid(characteristic), std::move(value));
}
void QueueRead(int device, const Guid& characteristic, Bytes value) {
  World().QueueRead(device, sim::LongUuid(characteristic), std::move(value));
}

// count bytes from n on that no run-length pair can form: neighbours always differ.
Bytes Distinct(std::uint32_t n, std::size_t count) {
  // Neighbours sit 2 apart, modulo 256: n = 0 gives 1, 3, 5 and n = 1 gives 2, 4, 6. Values come
  // round again after 128 bytes.
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(n + 2 * i + 1);
  for (std::size_t i = 1; i < count; ++i)
    if (bytes[i] == bytes[i - 1]) bytes[i] ^= 0x80;
  return bytes;
}

// One block message of content, announced as block 0.
void PlayBlock(int device, const Bytes& content) {
  // The read must be queued before the notification, whose handling on another thread may fetch
  // the block at once. The announced size is one byte, so content may hold at most 255 bytes.
  QueueRead(device, Char0201Uuid, content);
  Notify(device, Char0202Uuid, {0x01, 0x00, static_cast<std::uint8_t>(content.size()), 0x00});
}

Bytes Concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

// These names also become test name suffixes through FamilyTestName, so gtest needs them unique
// and made of letters, digits or underscores.
std::string FamilyName(Family family) {
  switch (family) {
    case Family::kTorvexB:
      return "TorvexB";
    case Family::kTorvexC:
      return "TorvexC";
    case Family::kTorvexBWriteBack:
      return "TorvexBWriteBack";
    case Family::kTorvexCWriteBack:
      return "TorvexCWriteBack";
    case Family::kTorvexCWriteBackPacks:
      return "TorvexCWriteBackPacks";
    case Family::kOstrand:
      return "Ostrand";
    case Family::kBrevan:
      return "Brevan";
    case Family::kRFDuino:
      return "RFDuino";
  }
  return "?";
}

sim::DeviceSpec FamilyDevice(Family family, const std::string& friendlyName) {
  switch (family) {
    case Family::kTorvexB:
      return TorvexDevice(friendlyName, TorvexShape::kB);
    case Family::kTorvexC:
      return TorvexDevice(friendlyName, TorvexShape::kC);
    case Family::kTorvexBWriteBack:
      return TorvexDevice(friendlyName, TorvexShape::kBWriteBack);
    case Family::kTorvexCWriteBack:
    // Same device as the family above; only the global flag set during the open tells the two
    // apart.
    case Family::kTorvexCWriteBackPacks:
      return TorvexDevice(friendlyName, TorvexShape::kCWriteBack);
    case Family::kOstrand:
      return OstrandDevice(friendlyName);
    case Family::kBrevan:
      return BrevanDevice(friendlyName);
    case Family::kRFDuino:
      return RFDuinoDevice(friendlyName);
  }
  return {};
}

std::int32_t FamilyGlobalFlag(Family family) {
  return family == Family::kTorvexCWriteBackPacks ? 1 : 0;
}

std::optional<Bytes> PlayGoodMessage(Family family, int device, std::uint32_t n) {
  switch (family) {
    case Family::kTorvexB:
    case Family::kTorvexBWriteBack: {
      // The status events are the whole message: which one alternates with n.
      const bool detail = n % 2 == 1;
      // An even n sends 01 00 00 00 and expects 01 02; an odd n sends 01 01 00 00 and expects 01
      // 03. No read is queued.
      Notify(device, Char0202Uuid, {0x01, static_cast<std::uint8_t>(detail), 0x00, 0x00});
      return Bytes{0x01, static_cast<std::uint8_t>(detail ? 0x03 : 0x02)};
    }
    case Family::kTorvexC: {
      // The report is 19 to 37 bytes long. Pack 1 goes out before pack 0, so the host gets the
      // right bytes only if packs are ordered by their index byte. For n = 0 pack 1 is its index
      // alone; for n = 20 it carries one byte.
      const Bytes report = Distinct(n, 19 + n % 19);
      Notify(device, Char0201Uuid, Concat({0x01}, Bytes(report.begin() + 19, report.end())));
      Notify(device, Char0201Uuid, Concat({0x00}, Bytes(report.begin(), report.begin() + 19)));
      Notify(device, Char0201Uuid, {0xFF});
      return report;
    }
    case Family::kTorvexCWriteBack: {
      // Plain: the whole message as it came, header included.
      const Bytes message = Concat({0x00, 0x00, 0x06}, Distinct(n, 6));
      PlayBlock(device, message);
      return message;
    }
    case Family::kTorvexCWriteBackPacks: {
      const Bytes payload = Distinct(n, 16 + 19);
      // The header's 35 is the payload length, 16 bytes here and 19 in pack 1, which makes both
      // frames 20 bytes long. The closing FF 02 gives the number of packs.
      Notify(device, Char0201Uuid,
             Concat({0x00, 0x00, 0x00, 35}, Bytes(payload.begin(), payload.begin() + 16)));
      Notify(device, Char0201Uuid, Concat({0x01}, Bytes(payload.begin() + 16, payload.end())));
      Notify(device, Char0201Uuid, {0xFF, 0x02});
      return payload;
    }
    case Family::kOstrand:
    case Family::kBrevan: {
      // Coded: {b b c} stands for c copies of b; the host gets the type byte first.
      const std::uint8_t b = static_cast<std::uint8_t>(n);
      // Copies run from 1 to 40. For n = 41, b is 0x29 and copies is 2: the block is 03 00 03 29
      // 29 02 2A, its third byte the decoded length, and the host gets 03 29 29 2A.
      const std::uint8_t copies = static_cast<std::uint8_t>(1 + n % 40);
      PlayBlock(device, {0x03, 0x00, static_cast<std::uint8_t>(copies + 1), b, b, copies,
                         static_cast<std::uint8_t>(b + 1)});
      Bytes decoded(copies, b);
      decoded.push_back(static_cast<std::uint8_t>(b + 1));
      return Concat({0x03}, decoded);
    }
    case Family::kRFDuino:
      // The frame is still sent; the empty answer only means that no delivery is to be expected.
      Notify(device, RFDuinoChar2221Uuid, Distinct(n, 3));
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<BadMessage> PlayBadMessage(Family family, int device, std::uint32_t n) {
  switch (family) {
    case Family::kTorvexCWriteBack:
    case Family::kOstrand:
    case Family::kBrevan: {
      // A coded message whose last pair has lost its count, or one that decodes short.
      const bool truncated = n % 2 == 0;
      const std::uint8_t type = family == Family::kTorvexCWriteBack ? 0x01 : 0x03;
      // The first form ends after 41 41 with no count. The second is well formed but decodes to
      // three bytes where its header promises 9.
      PlayBlock(device, truncated ? Bytes{type, 0x00, 0x02, 0x41, 0x41}
                                  : Bytes{type, 0x00, 0x09, 0x41, 0x41, 0x03});
      return BadMessage{truncated ? "Decompress data error" : "Decompress data length error", 17};
    }
    case Family::kTorvexCWriteBackPacks: {
      // Pack 1 of 3 never arrives.
      Notify(device, Char0201Uuid, Concat({0x00, 0x00, 0x00, 54}, Distinct(n, 16)));
      Notify(device, Char0201Uuid, Concat({0x02}, Distinct(n, 19)));
      Notify(device, Char0201Uuid, {0xFF, 0x03});
      return BadMessage{"Failed to get all packs", 17};
    }
    default:
      // Nothing has been played here, so a caller can play a good message under the same n
      // instead.
      return std::nullopt;
  }
}

std::string FamilyConnectionName(const std::string& friendlyName) {
  std::string name;
  for (const std::string& found : EnumerateConnectionNames()) {
    const std::size_t prefix = found.find("://");
    if (prefix != std::string::npos && found.substr(prefix + 3) == friendlyName) name = found;
  }
  return name;
}

iConnection* OpenFamilyNamed(Family family, const std::string& name) {
  SetGlobalFlag(FamilyGlobalFlag(family));
  iConnection* connection = OpenConnection(name.c_str());
  SetGlobalFlag(0);
  return connection;
}

iConnection* OpenFamily(Family family, const std::string& friendlyName, int* device) {
  const int added = World().AddDevice(FamilyDevice(family, friendlyName));
  if (device != nullptr) *device = added;
  return OpenFamilyNamed(family, FamilyConnectionName(friendlyName));
}

}  // namespace cardble::test
