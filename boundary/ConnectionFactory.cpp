#include "boundary/ConnectionFactory.h"

#include <cstring>
#include <string>

#include "boundary/DeviceInstanceMap.h"
#include "boundary/DeviceRegistry.h"
#include "boundary/OpenDeviceServices.h"
#include "boundary/ReaderFamily.h"
#include "boundary/ReaderServices.h"
#include "gatt/DeviceServices.h"
#include "readers/packet/BrevanOverGatt.h"
#include "readers/packet/OstrandOverGatt.h"
#include "readers/packet/RFDuino.h"
#include "readers/packet/TorvexCWriteBack.h"
#include "readers/report/TorvexB.h"
#include "readers/report/TorvexBWriteBack.h"
#include "readers/report/TorvexC.h"

namespace cardble {
namespace {

// The allocation of `new` comes before its argument, so a failed allocation leaves the context
// with its owner here; from the constructor on, the connection owns it.
template <typename Connection>
iConnection* Build(UnownedContext& context) {
  return new Connection(context.release());
}

iConnection* BuildTorvex(UnownedContext& context) {
  switch (DetectReaderFamily(*context)) {
    case kTorvexB:
      return Build<TorvexB>(context);
    case kTorvexC:
      return Build<TorvexC>(context);
    case kTorvexBWriteBack:
      return Build<TorvexBWriteBack>(context);
    case kTorvexCWriteBack:
      return Build<TorvexCWriteBack>(context);
    case kNoFamily:
      break;
  }
  return nullptr;
}

}  // namespace

const Guid* DecidingService(const GattDeviceContext& context, int* index) {
  for (int i = 0; i < context.serviceCount; ++i)
    if (const Guid* reader = MatchReaderService(context.services[i].ServiceUuid)) {
      *index = i;
      return reader;
    }
  return nullptr;
}

UnownedContext OpenDeviceContext(const std::string& path) {
  if (path.size() >= GattDeviceContext::kPathSize) return nullptr;
  UnownedContext context(new GattDeviceContext);
  std::memcpy(context->path, path.c_str(), path.size() + 1);
  // The connection's own copy, so a later enumeration may rebuild the map.
  context->instanceId = FindInstanceId(context->path);
  if (!OpenDeviceServices(context->path, &context->deviceHandle, context->services,
                          &context->serviceCount))
    return nullptr;
  return context;
}

iConnection* BuildConnection(const Guid& readerService, UnownedContext& context) {
  if (readerService == TorvexServiceUuid) return BuildTorvex(context);
  if (readerService == RFDuinoServiceUuid) return Build<RFDuino>(context);
  if (readerService == OstrandServiceUuid) return Build<OstrandOverGatt>(context);
  if (readerService == BrevanServiceUuid) return Build<BrevanOverGatt>(context);
  return nullptr;
}

iConnection* OpenReaderConnection(const char* name) {
  const std::optional<std::string> path = FindDevicePath(name);
  if (!path) return nullptr;
  UnownedContext context = OpenDeviceContext(*path);
  if (!context) return nullptr;
  int index = 0;
  const Guid* service = DecidingService(*context, &index);
  if (service == nullptr) return nullptr;
  context->DiscoverCharacteristics(context->services[index]);
  iConnection* connection = BuildConnection(*service, context);
  if (connection == nullptr || connection->Open()) return connection;
  connection->DestroyConnection(1);
  return nullptr;
}

}  // namespace cardble
