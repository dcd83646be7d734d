// The tool as a host application: it calls the library's three exports and the connection
// object's slots exactly as a customer's host would, and turns every call's result and every
// callback into an event. It may hold several connections at once: each goes by the number of
// the Open that made it (from 1; a failed Open counts too), which its events carry as
// "connection".
#pragma once

#include <cardble/cardble.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tool/EventLog.h"
#include "tool/HexDump.h"

namespace cardble::tool {

class ToolHost final {
 public:
  // The capacity the host offers when it answers a status event by itself.
  static constexpr std::int32_t kAutoReceiveCapacity = 512;
  // The connection of the latest Open, wherever a connection's number is asked for.
  static constexpr int kLatest = 0;

  explicit ToolHost(EventLog& log);
  ~ToolHost();
  ToolHost(const ToolHost&) = delete;
  ToolHost& operator=(const ToolHost&) = delete;

  // Answer every 2-byte status event with Receive(512) from inside the data callback.
  void SetAutoReceive(bool on) { autoReceive_ = on; }

  std::int32_t Enumerate();
  void SetGlobalFlag(std::int32_t value);
  // OpenConnection; on success sets the data callback, the disconnect callback and the listener.
  // Connections opened before stay open.
  bool Open(const std::string& name);
  bool IsOpen(int connection = kLatest) const;
  // Whether any connection heard that its device has gone.
  bool Disconnected() const;
  void Send(const Bytes& bytes, int connection = kLatest);
  void Receive(std::int32_t capacity, int connection = kLatest);
  // Destroys the connection, if it is open.
  void Close(int connection = kLatest);
  // Destroys every open connection, the oldest first.
  void CloseAll();

 private:
  class Connection;

  static void CARDBLE_CDECL OnFound(const char* name, const DeviceFoundInfo* info);

  Connection* Find(int connection) const;

  EventLog& log_;
  std::map<int, std::unique_ptr<Connection>> open_;  // by number
  int opens_ = 0;
  std::atomic<bool> autoReceive_{false};
};

}  // namespace cardble::tool
