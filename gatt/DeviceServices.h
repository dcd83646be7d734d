// Single GATT services of an opened device: each is a device interface of its own class (the
// service UUID) whose parent is the device. Handles opened for them are cached in the context
// and closed, with the device, by CloseDevice.
#pragma once

#include <memory>

#include "gatt/GattDeviceContext.h"
#include "seam/BluetoothLeTypes.h"

namespace cardble {

// Opens the first service in service order whose UUID matches; kInvalidHandle when none opens.
Handle OpenService(GattDeviceContext* context, const Guid& service);
// Opens the service at index of context->services (or answers the cached handle);
// kInvalidHandle on every failure.
Handle OpenServiceAt(GattDeviceContext* context, int index);
// Ends every registration, closes the service handles and then the device, with the pauses the
// platform needs after each; the counts end at 0 and deviceHandle at kInvalidHandle.
void CloseDevice(GattDeviceContext* context);
// Closes the device of a context that no connection has opened and frees the context.
void DiscardContext(GattDeviceContext* context);
// Frees a closed context, unless the platform may still call back with it (MayBeReleased).
void ReleaseContext(GattDeviceContext* context);

struct ContextDiscarder {
  void operator()(GattDeviceContext* context) const { DiscardContext(context); }
};
// A context not yet owned by a connection.
using UnownedContext = std::unique_ptr<GattDeviceContext, ContextDiscarder>;

}  // namespace cardble
