// Card data out of a recording: the payload bytes of the values a reader sends are replaced by a
// filler that keeps every length and the framing the library reads (docs/recording.md), so that a
// replay goes through the same paths.
#pragma once

#include <string>

#include "gatt/record/SessionRecord.h"

namespace cardble::record {

class Redaction {
 public:
  // A value the device answered to a read of the characteristic.
  void RedactRead(const RecordedDevice& device, const std::string& characteristic,
                  Bytes& value) const;
  // A value change the device sent.
  void RedactNotification(const RecordedDevice& device, const std::string& characteristic,
                          Bytes& value) const;
  // A command the host sent, after its leading byte.
  static void RedactCommand(Bytes& command);
  // A status event (01 xx) carries no card data.
  static bool IsStatusEvent(const Bytes& data);
  // Replaces the bytes from `from` on, keeping the run-length code's pairs and counts where they
  // are: a pair stays a pair of one filler, its count stays, and every other byte becomes a
  // filler that equals neither its neighbours nor the pairs' filler.
  static void FillKeepingRuns(Bytes& value, std::size_t from);
  // Replaces the bytes from `from` on by a filler, for values the library does not decode.
  static void FillPlain(Bytes& value, std::size_t from);
};

}  // namespace cardble::record
