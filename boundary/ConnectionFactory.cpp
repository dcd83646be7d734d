#include "boundary/ConnectionFactory.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/DiagnosticLog.h"
#include "base/Uuid.h"
#include "boundary/DeviceInstanceMap.h"
#include "boundary/DeviceRegistry.h"
#include "boundary/FamilyTable.h"
#include "boundary/OpenDeviceServices.h"
#include "gatt/DeviceServices.h"
#include "seam/Platform.h"

namespace cardble {
namespace {

// Which characteristics the reader service has, for the log of a family not recognised.
void LogCharacteristicsSeen(const GattDeviceContext& context) {
  // A list too long for the buffer is cut off, not refused.
  char seen[768] = "";
  std::size_t used = 0;
  for (int i = 0; i < context.characteristicCount && used < sizeof seen; ++i) {
    const BthLeGattCharacteristic& c = context.characteristics[i];
    const Guid uuid = WidenUuid(c.CharacteristicUuid);
    // snprintf returns the length the text would have had, so used can pass the end of the buffer
    // when an entry is cut; the loop condition then stops before sizeof seen - used can wrap
    // around.
    used += static_cast<std::size_t>(std::snprintf(
        seen + used, sizeof seen - used, " %08x-...-%02x%02x%s%s%s%s", uuid.Data1, uuid.Data4[6],
        uuid.Data4[7], c.IsReadable ? " read" : "", c.IsWritable ? " write" : "",
        c.IsNotifiable ? " notify" : "", c.IsIndicatable ? " indicate" : ""));
    // The comma overwrites the terminator. That holds because it is written only when another
    // characteristic follows and at least one byte is left, so the next snprintf terminates the
    // text again.
    if (used < sizeof seen - 1 && i + 1 < context.characteristicCount) seen[used++] = ',';
  }
  LogLine(LogLevel::kError,
          "OpenConnection: null: the reader service's %d characteristic(s) match no reader "
          "family:%s",
          context.characteristicCount, seen);
}

}  // namespace

const Guid* DecidingService(const GattDeviceContext& context, int* index) {
  // The device's own service order decides when it has several reader services. *index is written
  // only on a match, so it means nothing after a null return.
  for (int i = 0; i < context.serviceCount; ++i)
    if (const Guid* reader = MatchReaderService(context.services[i].ServiceUuid)) {
      *index = i;
      return reader;
    }
  return nullptr;
}

UnownedContext OpenDeviceContext(const std::string& path) {
  if (path.size() >= GattDeviceContext::kPathSize) {
    CARDBLE_LOG(LogLevel::kError, "OpenConnection: null: path of %u characters, over %d",
                static_cast<unsigned>(path.size()), GattDeviceContext::kPathSize - 1);
    return nullptr;
  }
  UnownedContext context(new GattDeviceContext);
  std::memcpy(context->path, path.c_str(), path.size() + 1);
  // The connection's own copy, so a later enumeration may rebuild the map.
  context->instanceId = FindInstanceId(context->path);
  if (!OpenDeviceServices(context->path, &context->deviceHandle, context->services,
                          &context->serviceCount, "OpenConnection: null"))
    return nullptr;
  return context;
}

iConnection* BuildConnection(const Guid& readerService, UnownedContext& context) {
  if (const FamilyRow* family = RecogniseFamily(readerService, *context))
    return family->build(context);
  if (LogEnabled(LogLevel::kError)) LogCharacteristicsSeen(*context);
  return nullptr;
}

iConnection* OpenReaderConnection(const char* name) {
  // The lookup also accepts a device path in place of a name, and returns a copy that does not
  // depend on the registry's entries.
  const std::optional<std::string> path = FindDevicePath(name);
  if (!path) {
    CARDBLE_LOG(LogLevel::kError, "OpenConnection(\"%s\"): null: not named by the last EnumDevices",
                name);
    return nullptr;
  }
  CARDBLE_LOG(LogLevel::kInfo, "OpenConnection(\"%s\"): opening %s", name, path->c_str());
  UnownedContext context = OpenDeviceContext(*path);
  if (!context) return nullptr;
  int index = 0;
  const Guid* service = DecidingService(*context, &index);
  if (service == nullptr) {
    CARDBLE_LOG(LogLevel::kError, "OpenConnection: null: no reader service among %d service(s)",
                context->serviceCount);
    return nullptr;
  }
  // Must come before BuildConnection, which tells the Torvex families apart by these
  // characteristics. service stays valid throughout, as it points into the reader service table
  // and not into the context.
  context->DiscoverCharacteristics(context->services[index]);
  iConnection* connection = BuildConnection(*service, context);
  // A null connection is returned as it is, with the context still owned here and released on
  // return. Otherwise the connection is handed out only once Open succeeds.
  if (connection == nullptr || connection->Open()) return connection;
  CARDBLE_LOG(LogLevel::kError, "OpenConnection: null: the reader did not open");
  // The connection took over the context when it was built, so it has to be destroyed itself;
  // context is empty by now.
  connection->DestroyConnection(1);
  return nullptr;
}

}  // namespace cardble
