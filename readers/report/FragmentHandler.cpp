#include "readers/report/FragmentHandler.h"

#include "base/DiagnosticLog.h"
#include "base/FramingObserver.h"
#include "readers/report/TorvexC.h"

namespace cardble {

void FragmentHandler::operator()(const unsigned char* data, std::int32_t length,
                                 void* /*context*/) const {
  if (data == nullptr || length <= 0) return;
  const unsigned char sequence = data[0];
  MarkFraming(data, 1);
  if (sequence != kEndMarker) {
    connection_->assembly_.Place(sequence, data + 1, static_cast<std::size_t>(length - 1));
    return;
  }
  FragmentAssembly& assembly = connection_->assembly_;
  if (const char* fault = assembly.Fault())
    CARDBLE_LOG(LogLevel::kError, "TorvexC: a report of %u bytes is not delivered: %s",
                static_cast<unsigned>(assembly.Length()), fault);
  else if (assembly.Length() > 0)
    connection_->Deliver(assembly.Data(), static_cast<std::int32_t>(assembly.Length()));
  assembly.Clear();
}

}  // namespace cardble
