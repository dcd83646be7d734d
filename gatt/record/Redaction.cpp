#include "gatt/record/Redaction.h"

#include <algorithm>

namespace cardble::record {
namespace {

constexpr const char* kTorvexService = "0508e6f8-ad82-898f-f843-e3410cb60102";
constexpr const char* kOstrandService = "0508e6f8-ad82-898f-f843-e3410cb60103";
constexpr const char* kBrevanService = "0508e6f8-ad82-898f-f843-e3410cb60104";
constexpr const char* kDataCharacteristic = "0508e6f8-ad82-898f-f843-e3410cb60201";
constexpr const char* kFrameCharacteristic = "00002221-0000-1000-8000-00805f9b34fb";
constexpr const char* kAcknowledgeCharacteristic = "0508e6f8-ad82-898f-f843-e3410cb60203";
constexpr unsigned char kRunFiller = 0x58;
constexpr unsigned char kLiteralFillers[] = {0x2a, 0x2b};
constexpr unsigned char kFirstCommandMark = 0x40;
constexpr std::size_t kCommandMarks = 190;

constexpr unsigned char kHeaderPack = 0x00;
constexpr unsigned char kEndPack = 0xff;       // also the fragments' end marker
constexpr std::size_t kHeaderPackFraming = 4;  // 00, coding, decoded length (2 bytes)
constexpr std::size_t kDataPackFraming = 1;    // the pack number
constexpr unsigned char kRunLengthCoding = 0x01;
constexpr std::size_t kFragmentFraming = 1;  // the sequence number
constexpr std::size_t kBlockSize = 512;      // a shorter block ends its message
constexpr std::size_t kMessageHeader = 3;    // type, decoded length (2 bytes)
constexpr unsigned char kPlainMessage = 0x00;
constexpr unsigned char kTypedPlainMessage = 0x02;  // the typed readers' uncoded type

// How the library reads a device's card data, from the services and characteristics it listed.
enum class Family { kOther, kTorvexB, kTorvexC, kTorvexBWriteBack, kTorvexCWriteBack, kTyped };

const RecordedCharacteristic* Find(const RecordedService& service, const char* uuid) {
  for (const RecordedCharacteristic& c : service.characteristics)
    if (c.uuid == uuid) return &c;
  return nullptr;
}

Family FamilyOf(const RecordedDevice& device) {
  for (const RecordedService& service : device.services) {
    if (service.uuid == kOstrandService || service.uuid == kBrevanService) return Family::kTyped;
    if (service.uuid != kTorvexService) continue;
    const RecordedCharacteristic* data = Find(service, kDataCharacteristic);
    if (data == nullptr) return Family::kOther;
    const bool pushes = data->notifiable || data->indicatable;
    if (Find(service, kAcknowledgeCharacteristic) != nullptr)
      return pushes ? Family::kTorvexCWriteBack : Family::kTorvexBWriteBack;
    return pushes ? Family::kTorvexC : Family::kTorvexB;
  }
  return Family::kOther;
}

bool FetchesBlocks(Family family) {
  return family == Family::kTorvexCWriteBack || family == Family::kTyped;
}

// Places of a message's payload bytes across its parts, redacted as one stream.
struct Stream {
  std::vector<std::pair<Bytes*, std::size_t>> places;  // (part, payload start)

  void Redact(bool coded) {
    Bytes joined;
    for (auto [part, from] : places)
      if (from < part->size())
        joined.insert(joined.end(), part->begin() + static_cast<std::ptrdiff_t>(from), part->end());
    if (coded)
      Redaction::FillKeepingRuns(joined, 0);
    else
      Redaction::FillPlain(joined, 0);
    std::size_t at = 0;
    for (auto [part, from] : places)
      for (std::size_t i = from; i < part->size(); ++i) (*part)[i] = joined[at++];
  }
};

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

void Redaction::Notified(int deviceIndex, RecordedDevice& device, std::size_t index) {
  Bytes& value = device.script[index].value;
  const std::string& characteristic = device.script[index].characteristic;
  // The RFduino bridge's frames count by their lengths alone.
  if (characteristic == kFrameCharacteristic) FillPlain(value, 0);
  if (characteristic != kDataCharacteristic || value.empty()) return;
  const Family family = FamilyOf(device);
  if (family == Family::kTorvexC) {
    if (value[0] != kEndPack) FillPlain(value, std::min(kFragmentFraming, value.size()));
    return;
  }
  if (family != Family::kTorvexCWriteBack) {
    FillPlain(value, 0);
    return;
  }
  // Packs: a header pack begins a message, an end pack completes it.
  std::vector<std::size_t>& packs = pending_[deviceIndex].packs;
  if (value[0] == kHeaderPack && !packs.empty()) {
    RedactPacks(device, packs);
    packs.clear();
  }
  if (value[0] != kEndPack) {
    packs.push_back(index);
    return;
  }
  RedactPacks(device, packs);
  packs.clear();
}

void Redaction::Read(int deviceIndex, RecordedDevice& device, std::size_t queue,
                     std::size_t index) {
  Bytes& value = device.reads[queue].values[index];
  if (device.reads[queue].characteristic != kDataCharacteristic ||
      !FetchesBlocks(FamilyOf(device))) {
    FillPlain(value, 0);  // a response, or a report reader's card data
    return;
  }
  std::vector<std::pair<std::size_t, std::size_t>>& blocks = pending_[deviceIndex].blocks;
  blocks.emplace_back(queue, index);
  if (value.size() >= kBlockSize) return;
  RedactBlocks(device, blocks);
  blocks.clear();
}

void Redaction::RedactPending(SessionRecord& copy) const {
  for (const auto& [deviceIndex, pending] : pending_) {
    RecordedDevice& device = copy.devices[static_cast<std::size_t>(deviceIndex)];
    RedactPacks(device, pending.packs);
    RedactBlocks(device, pending.blocks);
  }
}

// Header pack payload first, then the data packs by number; a pack that came again is redacted
// with the others of its number, as the reader's repeat lands on the same place.
void Redaction::RedactPacks(RecordedDevice& device, const std::vector<std::size_t>& packs) {
  std::vector<std::size_t> ordered = packs;
  std::stable_sort(ordered.begin(), ordered.end(), [&](std::size_t a, std::size_t b) {
    return device.script[a].value[0] < device.script[b].value[0];
  });
  bool coded = false;
  Stream stream;
  for (const std::size_t index : ordered) {
    Bytes& pack = device.script[index].value;
    const bool header = pack[0] == kHeaderPack;
    if (header && pack.size() > 1) coded = pack[1] == kRunLengthCoding;
    stream.places.emplace_back(&pack, header ? kHeaderPackFraming : kDataPackFraming);
  }
  stream.Redact(coded);
}

// Blocks in the order they were read; the first one opens with the message's header, whose type
// says whether the payload is coded.
void Redaction::RedactBlocks(RecordedDevice& device,
                             const std::vector<std::pair<std::size_t, std::size_t>>& blocks) {
  if (blocks.empty()) return;
  Stream stream;
  for (const auto& [queue, index] : blocks) {
    Bytes& block = device.reads[queue].values[index];
    stream.places.emplace_back(&block, stream.places.empty() ? kMessageHeader : 0);
  }
  const Bytes& first = *stream.places.front().first;
  const unsigned char type = first.empty() ? kPlainMessage : first[0];
  const bool typed = FamilyOf(device) == Family::kTyped;
  stream.Redact(type != kPlainMessage && !(typed && type == kTypedPlainMessage));
}

Bytes Redaction::RedactedCommand(const Bytes& command) {
  const auto known = std::find_if(commands_.begin(), commands_.end(),
                                  [&](const auto& entry) { return entry.first == command; });
  if (known != commands_.end()) return known->second;
  Bytes redacted = command;
  FillPlain(redacted, 0);
  if (!redacted.empty())
    redacted.back() =
        static_cast<unsigned char>(kFirstCommandMark + commands_.size() % kCommandMarks);
  commands_.emplace_back(command, redacted);
  return redacted;
}

bool Redaction::IsStatusEvent(const Bytes& data) { return data.size() == 2 && data[0] == 0x01; }

}  // namespace cardble::record
