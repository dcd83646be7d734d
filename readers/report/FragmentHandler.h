// The handler of a TorvexC reader's fragments on Char0201Uuid. Byte 0 of a notification is the
// fragment's sequence number (0x00 to 0xFE) and the rest its payload, placed in the connection's
// FragmentAssembly; the end marker 0xFF hands the assembled message to dataCallback when it is
// whole. A message with a fragment missing or one running past the assembly is not handed over: the
// report readers have no listener text for it, so the reason (with the message's length, never its
// bytes) goes to the diagnostics log at error level. An end marker with no fragment since the last
// one hands over nothing. An empty notification is ignored.
//
// Threads: called on the platform's notification thread, one notification at a time. A host that
// closes the connection from inside its callback has the destruction wait until this handler has
// returned, so the assembly may still be cleared after the delivery.
#pragma once

#include <cstdint>

namespace cardble {

class TorvexC;

class FragmentHandler {
 public:
  static constexpr unsigned char kEndMarker = 0xFF;

  explicit FragmentHandler(TorvexC* connection) : connection_(connection) {}

  // The context argument is not used: the handler acts on the connection it captured.
  void operator()(const unsigned char* data, std::int32_t length, void* context) const;

 private:
  TorvexC* connection_;
};

}  // namespace cardble
