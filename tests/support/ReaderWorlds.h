// Simulated readers of every family, shaped the way the factory recognises them, for the suites
// that need a device to talk to. Each builder gives the service (or a whole device with a friendly
// name) with its characteristics in the reader's order:
//   Torvex:  Char0200 (read, write), Char0201 (read; notifies for the C shapes), Char0202 (notify),
//            and Char0203 (write) for the write-back shapes
//   RFDuino: 16-bit 0x2220 with the notifying 16-bit 0x2221
//   Ostrand, Brevan: Char0200 (read, write), Char0201 (read), Char0202 (notify), Char0203 (write)
#pragma once

#include <string>
#include <vector>

#include "platform/sim/SimWorld.h"

namespace cardble::test {

enum class TorvexShape { kB, kC, kBWriteBack, kCWriteBack };

sim::CharacteristicSpec Characteristic(const Guid& uuid, bool readable, bool writable,
                                       bool notifiable);

sim::ServiceSpec TorvexService(TorvexShape shape);
sim::ServiceSpec RFDuinoService();
sim::ServiceSpec OstrandService();
sim::ServiceSpec BrevanService();

// A present, openable device with one service.
sim::DeviceSpec ReaderDevice(const std::string& friendlyName, sim::ServiceSpec service);
sim::DeviceSpec TorvexDevice(const std::string& friendlyName, TorvexShape shape);
sim::DeviceSpec RFDuinoDevice(const std::string& friendlyName);
sim::DeviceSpec OstrandDevice(const std::string& friendlyName);
sim::DeviceSpec BrevanDevice(const std::string& friendlyName);

// Runs EnumDevices and returns the connection names it reported, in order.
std::vector<std::string> EnumerateConnectionNames();

}  // namespace cardble::test
