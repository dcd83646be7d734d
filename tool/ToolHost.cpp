#include "tool/ToolHost.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace cardble::tool {

namespace {

// EnumDevices hands its callback no context; the host that called it is the one enumerating,
// on this same thread, for the length of the call.
EventLog*& EnumeratingLog() {
  thread_local EventLog* enumeratingLog = nullptr;
  return enumeratingLog;
}

bool IsStatusEvent(const unsigned char* data, std::int32_t length) {
  return length == 2 && data[0] == 0x01;
}

Bytes Copy(const unsigned char* data, std::int32_t length) {
  if (data == nullptr || length <= 0) return {};
  return Bytes(data, data + length);
}

}  // namespace

ToolHost::ToolHost(EventLog& log) : log_(log) {}

ToolHost::~ToolHost() { Close(); }

std::int32_t ToolHost::Enumerate() {
  EnumeratingLog() = &log_;
  const std::int32_t count = EnumDevices(&ToolHost::OnFound);
  EnumeratingLog() = nullptr;
  log_.Emit(Event("enumerated").Set("count", count));
  return count;
}

void ToolHost::OnFound(const char* name, const DeviceFoundInfo* info) {
  if (EnumeratingLog() == nullptr || info == nullptr) return;
  // The record is packed to 4 bytes: its pointers may be misaligned, so they are copied out by
  // value before anything takes a reference to them.
  const char* prefix = info->prefix;
  const char* friendlyName = info->friendlyName;
  const CardbleGuid service = info->serviceUuid;
  const std::uint32_t size = info->size;
  EnumeratingLog()->Emit(
      Event("found")
          .Set("name", name ? name : "")
          .Set("prefix", prefix ? prefix : "")
          .Set("friendly_name", friendlyName ? Json(friendlyName) : Json(nullptr))
          .Set("service", GuidText(service))
          .Set("size", size));
}

void ToolHost::SetGlobalFlag(std::int32_t value) {
  ::SetGlobalFlag(value);
  log_.Emit(Event("set_global_flag").Set("value", value));
}

bool ToolHost::Open(const std::string& name) {
  Close();
  disconnected_ = false;
  iConnection* connection = OpenConnection(name.c_str());
  if (connection != nullptr) {
    connection->SetDataCallback(&ToolHost::OnData, this);
    connection->disconnectCallback = &ToolHost::OnDisconnect;
    connection->disconnectContext = this;
    connection->listener = this;
    // The name field is the host's to fill in; with it the disconnect notice names the reader.
    std::snprintf(connection->name, sizeof connection->name, "%s", name.c_str());
    connection_ = connection;
    name_ = name;
  }
  log_.Emit(Event("opened").Set("name", name).Set("ok", connection != nullptr));
  return connection != nullptr;
}

void ToolHost::Send(const Bytes& bytes) {
  if (connection_ == nullptr) return;
  // Told before the call: the reader's answer may come before Send returns.
  log_.Emit(Event("send").Set("hex", HexString(bytes)));
  const std::int32_t result = connection_->Send(bytes.data(), std::int32_t(bytes.size()), 0);
  log_.Emit(Event("sent").Set("result", result));
}

void ToolHost::Receive(std::int32_t capacity) {
  if (connection_ != nullptr) ReceiveOn(connection_, capacity);
}

void ToolHost::ReceiveOn(iConnection* connection, std::int32_t capacity) {
  std::vector<unsigned char> buffer(static_cast<std::size_t>(capacity));
  std::int32_t length = capacity;
  const std::int32_t result = connection->Receive(buffer.data(), &length);
  // The library says how much it gave; never trust it past the buffer.
  const std::int32_t given = std::max(0, std::min(length, capacity));
  log_.Emit(Event("receive")
                .Set("result", result)
                .Set("length", length)
                .Set("hex", HexString(Copy(buffer.data(), given))));
}

void ToolHost::Close() {
  if (connection_ == nullptr) return;
  connection_->DestroyConnection(1);  // slot 0 with "free the memory", as delete calls it
  connection_ = nullptr;
  log_.Emit(Event("closed").Set("name", name_));
}

void ToolHost::OnData(iConnection* connection, const unsigned char* data, std::int32_t length,
                      void* context) {
  auto* host = static_cast<ToolHost*>(context);
  host->log_.Emit(Event("data").Set("hex", HexString(Copy(data, length))).Set("length", length));
  if (host->autoReceive_ && data != nullptr && IsStatusEvent(data, length) && connection)
    host->ReceiveOn(connection, kAutoReceiveCapacity);
}

void ToolHost::OnDisconnect(const char* name, std::int32_t event, void* context) {
  auto* host = static_cast<ToolHost*>(context);
  host->disconnected_ = true;
  host->log_.Emit(Event("disconnect").Set("name", name ? name : "").Set("code", event));
}

void ToolHost::OnConnectionEvent(std::int32_t code, const char* text, std::int32_t value) {
  log_.Emit(Event("listener").Set("code", code).Set("text", text ? text : "").Set("value", value));
}

}  // namespace cardble::tool
