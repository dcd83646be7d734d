// The tool as a host application: it calls the library's three exports and the connection
// object's slots exactly as a customer's host would, and turns every call's result and every
// callback into an event. One connection is open at a time.
#pragma once

#include <cardble/cardble.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "tool/EventLog.h"
#include "tool/HexDump.h"

namespace cardble::tool {

class ToolHost final : public ConnectionListener {
 public:
  // The capacity the host offers when it answers a status event by itself.
  static constexpr std::int32_t kAutoReceiveCapacity = 512;

  explicit ToolHost(EventLog& log);
  ~ToolHost();
  ToolHost(const ToolHost&) = delete;
  ToolHost& operator=(const ToolHost&) = delete;

  // Answer every 2-byte status event with Receive(512) from inside the data callback.
  void SetAutoReceive(bool on) { autoReceive_ = on; }

  std::int32_t Enumerate();
  void SetGlobalFlag(std::int32_t value);
  // OpenConnection; on success sets the data callback, the disconnect callback and the listener.
  bool Open(const std::string& name);
  bool IsOpen() const { return connection_ != nullptr; }
  bool Disconnected() const { return disconnected_; }
  void Send(const Bytes& bytes);
  void Receive(std::int32_t capacity);
  // Destroys the connection, if one is open.
  void Close();

  void CARDBLE_THISCALL OnConnectionEvent(std::int32_t code, const char* text,
                                          std::int32_t value) override;

 private:
  static void CARDBLE_CDECL OnFound(const char* name, const DeviceFoundInfo* info);
  static void CARDBLE_CDECL OnData(iConnection* connection, const unsigned char* data,
                                   std::int32_t length, void* context);
  static void CARDBLE_CDECL OnDisconnect(const char* name, std::int32_t event, void* context);

  void ReceiveOn(iConnection* connection, std::int32_t capacity);

  EventLog& log_;
  iConnection* connection_ = nullptr;
  std::string name_;
  std::atomic<bool> autoReceive_{false};
  std::atomic<bool> disconnected_{false};
};

}  // namespace cardble::tool
