// The baseline of the dispatch and message benchmarks: the simulated platform delivering the same
// value changes to a callback registered with it directly, with no connection, no slots and no
// reader in between. The callback does nothing, or, for the block exchange, only the platform
// calls any client must make for a block: the read of the block and the 3-byte acknowledgement,
// into buffers allocated once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gatt/DeviceServices.h"
#include "gatt/GattDeviceContext.h"

namespace cardble::bench {

class BareListener {
 public:
  using Action =
      std::function<void(BareListener& self, const unsigned char* data, std::uint32_t size)>;

  // Opens the device behind the connection name and its Torvex service, registers for value
  // changes of characteristic and switches its notifications on. action may be empty.
  BareListener(const std::string& connectionName, const Guid& characteristic, Action action = {});
  ~BareListener();
  BareListener(const BareListener&) = delete;
  BareListener& operator=(const BareListener&) = delete;

  // The platform's read of a characteristic of the service into the listener's own buffer; the
  // number of bytes the value holds (0 on failure).
  std::uint32_t Read(const Guid& characteristic, std::uint32_t capacity);
  // The platform's write of the bytes to a characteristic of the service.
  void Write(const Guid& characteristic, const unsigned char* bytes, std::uint32_t length);

  int calls = 0;

 private:
  static void OnEvent(std::int32_t eventType, void* event, void* context);
  const BthLeGattCharacteristic* Find(const Guid& characteristic) const;

  UnownedContext context_;
  Handle service_ = kInvalidHandle;
  Handle event_ = kInvalidHandle;
  Action action_;
  std::vector<std::uint32_t> readValue_;   // a value record with room for 8 KB
  std::vector<std::uint32_t> writeValue_;  // a value record with room for 16 bytes
};

}  // namespace cardble::bench
