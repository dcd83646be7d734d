// The status handler of a TorvexBWriteBack reader on Char0202Uuid. Every 4-byte status, also one
// outside the status table, first replaces the connection's write-back record with its bytes 0
// and 1; the notification then goes on as with the StatusHandler of TorvexB (selection of the
// characteristic to read, 2-byte event to dataCallback). Other lengths change nothing.
//
// Threads: called on the platform's notification thread; the host's thread reads the record in
// Receive.
#pragma once

#include <cstdint>

namespace cardble {

class TorvexBWriteBack;

class WriteBackStatusHandler {
 public:
  explicit WriteBackStatusHandler(TorvexBWriteBack* connection) : connection_(connection) {}

  // The context argument is not used: the handler acts on the connection it captured.
  void operator()(const unsigned char* data, std::int32_t length, void* context) const;

 private:
  TorvexBWriteBack* connection_;
};

}  // namespace cardble
