// The handler of the 4-byte status notifications on Char0202Uuid of TorvexB and TorvexC: it
// selects the characteristic that the host's next Receive reads and then announces the 2-byte
// event through dataCallback, so that a Receive made from inside the callback already reads the
// new characteristic. Other notifications are ignored.
//
// Threads: called on the platform's notification thread; Receive reads the selection on the
// host's thread, which is why readCharacteristic is replaced as one atomic pointer.
#pragma once

#include <cstdint>

#include "readers/report/StatusTable.h"

namespace cardble {

// Reader: the connection class; it befriends StatusHandler<Reader> so that the handler may hand
// events to its protected delivery.
template <class Reader>
class StatusHandler {
 public:
  explicit StatusHandler(Reader* connection) : connection_(connection) {}

  // The context argument is not used: the handler acts on the connection it captured.
  void operator()(const unsigned char* data, std::int32_t length, void* /*context*/) const {
    if (const std::optional<StatusNotification> status = StatusNotification::Parse(data, length))
      Announce(*status);
  }

  // Selects what the status names and tells the host; a status outside the table changes nothing.
  void Announce(const StatusNotification& status) const {
    const auto selection = SelectByStatus(status);
    if (!selection) return;
    connection_->readCharacteristic = selection->readCharacteristic;
    connection_->DeliverStatusEvent(selection->event.data(),
                                    static_cast<std::int32_t>(selection->event.size()));
  }

 private:
  Reader* connection_;
};

}  // namespace cardble
