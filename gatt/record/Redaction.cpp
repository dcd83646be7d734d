#include "gatt/record/Redaction.h"

#include <algorithm>

namespace cardble::record {
namespace {

constexpr const char* kDataCharacteristic = "0508e6f8-ad82-898f-f843-e3410cb60201";
constexpr const char* kAcknowledgeCharacteristic = "0508e6f8-ad82-898f-f843-e3410cb60203";
constexpr unsigned char kRunFiller = 0x58;
constexpr unsigned char kLiteralFillers[] = {0x2a, 0x2b};
constexpr unsigned char kHeaderPack = 0x00;
constexpr unsigned char kEndPack = 0xff;
constexpr std::size_t kHeaderPackFraming = 4;  // 00, coding, decoded length (2 bytes)
constexpr std::size_t kDataPackFraming = 1;    // the pack number
constexpr std::size_t kBlockHeader = 3;        // coding, length (2 bytes)

bool HasCharacteristic(const RecordedDevice& device, const char* uuid) {
  for (const RecordedService& service : device.services)
    for (const RecordedCharacteristic& c : service.characteristics)
      if (c.uuid == uuid) return true;
  return false;
}

}  // namespace

void Redaction::FillPlain(Bytes& value, std::size_t from) {
  for (std::size_t i = from; i < value.size(); ++i) value[i] = kLiteralFillers[(i - from) % 2];
}

void Redaction::FillKeepingRuns(Bytes& value, std::size_t from) {
  std::size_t literal = 0;
  for (std::size_t i = from; i < value.size();) {
    if (i + 1 < value.size() && value[i] == value[i + 1]) {
      value[i] = value[i + 1] = kRunFiller;
      i += 3;  // the count byte stays
      continue;
    }
    value[i++] = kLiteralFillers[literal++ % 2];
  }
}

void Redaction::RedactRead(const RecordedDevice& device, const std::string& characteristic,
                           Bytes& value) const {
  // Blocks of the block-fetching readers open with their header; responses and the report
  // readers' card data are payload from the first byte.
  const bool block = characteristic == kDataCharacteristic &&
                     HasCharacteristic(device, kAcknowledgeCharacteristic);
  if (block)
    FillKeepingRuns(value, std::min(kBlockHeader, value.size()));
  else
    FillPlain(value, 0);
}

void Redaction::RedactNotification(const RecordedDevice& /*device*/,
                                   const std::string& characteristic, Bytes& value) const {
  // Status notifications are framing only; packs keep their number and the header pack its
  // coding and length.
  if (characteristic != kDataCharacteristic || value.empty() || value[0] == kEndPack) return;
  const std::size_t framing = value[0] == kHeaderPack ? kHeaderPackFraming : kDataPackFraming;
  FillKeepingRuns(value, std::min(framing, value.size()));
}

void Redaction::RedactCommand(Bytes& command) { FillPlain(command, 1); }

bool Redaction::IsStatusEvent(const Bytes& data) { return data.size() == 2 && data[0] == 0x01; }

}  // namespace cardble::record
