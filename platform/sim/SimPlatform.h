// The simulated platform: the simulated clock (SimKernel) paired with the simulated reader world
// (SimDevices). Both halves share the world's lock and its one table of handles.
#pragma once

#include "platform/sim/SimDevices.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimWorld.h"
#include "seam/Platform.h"

namespace cardble::sim {

class SimPlatform final : public Platform, public SimKernel, public SimDevices {
 public:
  using State = SimWorld::State;

  static State& WorldState() { return *SimWorld::Instance().state_; }
  static void SetLastError(std::uint32_t error);
};

// Win32 errors and answers the simulated platform gives besides those of BluetoothLeTypes.h.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorNotFound = 1168;
inline constexpr std::uint32_t kErrorInvalidUserBuffer = 1784;
inline constexpr std::uint32_t kErrorEnvvarNotFound = 203;
inline constexpr HResult kInvalidHandleAnswer = static_cast<HResult>(0x80070006u);
inline constexpr HResult kDeviceNotConnected = static_cast<HResult>(0x8007048Fu);
inline constexpr HResult kReadNotPermitted = static_cast<HResult>(0x80650002u);
inline constexpr HResult kWriteNotPermitted = static_cast<HResult>(0x80650003u);
inline constexpr std::uint32_t kDevNodeStarted = 0x0000000Au;  // DN_DRIVER_LOADED | DN_STARTED

}  // namespace cardble::sim
