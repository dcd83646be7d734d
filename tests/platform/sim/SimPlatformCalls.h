// Calls on the simulated platform the way the library makes them, for the platform's own tests.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/SimWorld.h"
#include "seam/Platform.h"

namespace cardble::sim::test {

// One device node of a device list: its instance id, parent and interface path.
struct NodeInfo {
  std::wstring instanceId;
  std::wstring parent;
  std::string path;
};

// Lists the nodes of the class (instanceId may be null), with the two-call detail protocol.
std::vector<NodeInfo> ListNodes(const Guid& classGuid, const wchar_t* instanceId);

// Opens the first interface of the class for that device (a service handle for a service class).
Handle OpenInterface(const Guid& classGuid, const std::wstring& instanceId);

std::vector<BthLeGattService> Services(Handle device);
std::vector<BthLeGattCharacteristic> Characteristics(Handle device,
                                                     const BthLeGattService& service);

// Switches the characteristic's client configuration with the library's calls.
HResult Configure(Handle service, const BthLeGattCharacteristic& characteristic, bool notify);

HResult Write(Handle service, const BthLeGattCharacteristic& characteristic, const Bytes& bytes,
              std::uint32_t flags = 0);
// Reads into a buffer of capacity + header bytes; the bytes read, or nullopt with answer set.
std::optional<Bytes> Read(Handle service, const BthLeGattCharacteristic& characteristic,
                          std::uint32_t capacity, HResult* answer = nullptr);

}  // namespace cardble::sim::test
