// The test's side of fake_bluez.py: loads a world into it, scripts BlueZ's errors, plays
// notifications and disconnects, and reads back every call the library made, in order. It talks
// over a connection of its own to the bus the library uses as its system bus.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cardble::test {

struct FakeCall {
  std::string path;
  std::string method;  // WriteValue as "WriteValue:<type>"
  std::string hex;     // the bytes written, if any
  bool operator==(const FakeCall&) const = default;
};

class FakeBluez {
 public:
  FakeBluez();

  // The world as JSON text (the simulated platform's world format, see fake_bluez.py).
  void Load(const std::string& world);
  std::vector<FakeCall> Calls();
  void ClearCalls();
  // The calls whose method is one of methods, in order.
  std::vector<FakeCall> CallsOf(const std::vector<std::string>& methods);
  // The next call of method on the object at path answers the D-Bus error ("name" or
  // "name message").
  void Fail(const std::string& path, const std::string& method, const std::string& error);
  void Notify(int device, const std::string& uuid, const std::string& hex);
  void Disconnect(int device);
  // As bluetoothd restarting: every object and session goes, and the world comes back anew.
  void Restart();
  void StartScripts();
  // As bluetoothctl power on/off of the adapter ("hci0").
  void SetPowered(const std::string& adapter, bool powered);
  std::string DevicePath(int device);
  // The most Connects the fake held at once (devices with "connect_together").
  std::uint32_t MostConnectsAtOnce();
  // How many match rules the library's bus connection holds.
  std::uint32_t ClientMatchRules();

 private:
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> control_;
};

// Whether condition became true within timeout (real time), asked every few milliseconds: the
// library learns the fake's changes through signals it handles on its own thread.
bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace cardble::test
