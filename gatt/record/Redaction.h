// Card data out of a recording. The values a reader sends (notifications and the values of reads)
// are written down as they came and redacted as soon as their message is complete: the payload
// bytes are replaced by a filler that keeps every length and the framing the library reads
// (docs/recording.md), so that a replay goes through the same paths. A run-length coded payload
// is redacted as one stream across its blocks or packs, so that runs crossing them stay runs.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "gatt/record/SessionRecord.h"

namespace cardble::record {

class Redaction {
 public:
  static constexpr const char* kCommandCharacteristic = "0508e6f8-ad82-898f-f843-e3410cb60200";

  // After the device's notification script[index] was written down.
  void Notified(int deviceIndex, RecordedDevice& device, std::size_t index);
  // After the value reads[queue].values[index] was written down.
  void Read(int deviceIndex, RecordedDevice& device, std::size_t queue, std::size_t index);
  // Redacts the messages still in progress, in a copy of the record about to be written.
  void RedactPending(SessionRecord& copy) const;

  // The bytes a command is written down as: a filler of its length, the same for the same
  // command and, for the first 190 distinct ones, different for different commands (their last
  // byte tells them apart), so that the device's answers to each stay tied to it.
  Bytes RedactedCommand(const Bytes& command);
  // A status event (01 xx) carries no card data.
  static bool IsStatusEvent(const Bytes& data);
  // Replaces the bytes from `from` on, keeping the run-length code's pairs and counts where they
  // are: a pair stays a pair of one filler, its count stays, and every other byte becomes a
  // filler that equals neither its neighbours nor the pairs' filler.
  static void FillKeepingRuns(Bytes& value, std::size_t from);
  // Replaces the bytes from `from` on by a filler, for values the library does not decode.
  static void FillPlain(Bytes& value, std::size_t from);

 private:
  // The parts of a device's message in progress.
  struct Pending {
    std::vector<std::size_t> packs;                           // into script
    std::vector<std::pair<std::size_t, std::size_t>> blocks;  // (queue, value) into reads
  };
  static void RedactPacks(RecordedDevice& device, const std::vector<std::size_t>& packs);
  static void RedactBlocks(RecordedDevice& device,
                           const std::vector<std::pair<std::size_t, std::size_t>>& blocks);

  std::map<int, Pending> pending_;
  std::vector<std::pair<Bytes, Bytes>> commands_;  // each distinct command and its filler
};

}  // namespace cardble::record
