/*
 * Parses a status once, then records it and announces it.
 */
#include "readers/report/WriteBackStatusHandler.h"

#include "readers/report/StatusHandler.h"
#include "readers/report/TorvexBWriteBack.h"

namespace cardble {

void WriteBackStatusHandler::operator()(const unsigned char* data, std::int32_t length,
                                        void* /*context*/) const {
  const std::optional<StatusNotification> status = StatusNotification::Parse(data, length);
  if (!status) return;
  // This must precede Announce: a Receive made from inside the host's callback would otherwise
  // echo the previous status.
  connection_->writeBack_.Remember(*status);
  StatusHandler<TorvexBWriteBack>{connection_}.Announce(*status);
}

}  // namespace cardble
