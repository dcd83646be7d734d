#include "readers/report/WriteBackStatusHandler.h"

#include "readers/report/StatusHandler.h"
#include "readers/report/StatusTable.h"
#include "readers/report/TorvexBWriteBack.h"

namespace cardble {

void WriteBackStatusHandler::operator()(const unsigned char* data, std::int32_t length,
                                        void* context) const {
  if (data == nullptr || !IsStatusNotification(length)) return;
  connection_->RememberStatus(data[0], data[1]);
  const StatusHandler<TorvexBWriteBack> announce{connection_};
  announce(data, length, context);
}

}  // namespace cardble
