#include "tool/ToolHost.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace cardble::tool {

namespace {

// EnumDevices hands its callback no context; the host that called it is the one enumerating,
// on this same thread, for the length of the call.
thread_local EventLog* enumeratingLog = nullptr;

bool IsStatusEvent(const unsigned char* data, std::int32_t length) {
  return length == 2 && data[0] == 0x01;
}

Bytes Copy(const unsigned char* data, std::int32_t length) {
  if (data == nullptr || length <= 0) return {};
  return Bytes(data, data + length);
}

}  // namespace

// One connection the host holds: the context of its callbacks and its listener, so that each
// callback's event names its connection.
class ToolHost::Connection final : public ConnectionListener {
 public:
  Connection(EventLog& log, const std::atomic<bool>& autoReceive, int number, std::string name)
      : log_(log), autoReceive_(autoReceive), number_(number), name_(std::move(name)) {}
  ~Connection() { Destroy(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Takes the opened connection and sets its callbacks and listener.
  void Attach(iConnection* connection) {
    connection_ = connection;
    connection->SetDataCallback(&Connection::OnData, this);
    connection->disconnectCallback = &Connection::OnDisconnect;
    connection->disconnectContext = this;
    connection->listener = this;
    // The name field is the host's to fill in; with it the disconnect notice names the reader.
    std::snprintf(connection->name, sizeof connection->name, "%s", name_.c_str());
  }

  bool Disconnected() const { return disconnected_; }
  // An event of this connection: its number first after the kind, as scenario files write it.
  Event Named(const char* kind) const { return Event(kind).Set("connection", number_); }

  void Send(const Bytes& bytes) {
    // Told before the call: the reader's answer may come before Send returns.
    log_.Emit(Named("send").Set("hex", HexString(bytes)));
    const std::int32_t result = connection_->Send(bytes.data(), std::int32_t(bytes.size()), 0);
    log_.Emit(Named("sent").Set("result", result));
  }

  void Receive(std::int32_t capacity) { ReceiveOn(connection_, capacity); }

  void Destroy() {
    if (connection_ == nullptr) return;
    connection_->DestroyConnection(1);  // slot 0 with "free the memory", as delete calls it
    connection_ = nullptr;
    log_.Emit(Named("closed").Set("name", name_));
  }

  void CARDBLE_THISCALL OnConnectionEvent(std::int32_t code, const char* text,
                                          std::int32_t value) override {
    log_.Emit(
        Named("listener").Set("code", code).Set("text", text ? text : "").Set("value", value));
  }

 private:
  void ReceiveOn(iConnection* connection, std::int32_t capacity) {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(capacity));
    std::int32_t length = capacity;
    const std::int32_t result = connection->Receive(buffer.data(), &length);
    // The library says how much it gave; never trust it past the buffer.
    const std::int32_t given = std::max(0, std::min(length, capacity));
    log_.Emit(Named("receive")
                  .Set("result", result)
                  .Set("length", length)
                  .Set("hex", HexString(Copy(buffer.data(), given))));
  }

  static void CARDBLE_CDECL OnData(iConnection* connection, const unsigned char* data,
                                   std::int32_t length, void* context) {
    auto* self = static_cast<Connection*>(context);
    self->log_.Emit(
        self->Named("data").Set("hex", HexString(Copy(data, length))).Set("length", length));
    if (self->autoReceive_ && data != nullptr && IsStatusEvent(data, length) && connection)
      self->ReceiveOn(connection, kAutoReceiveCapacity);
  }

  static void CARDBLE_CDECL OnDisconnect(const char* name, std::int32_t event, void* context) {
    auto* self = static_cast<Connection*>(context);
    self->disconnected_ = true;
    self->log_.Emit(self->Named("disconnect").Set("name", name ? name : "").Set("code", event));
  }

  EventLog& log_;
  const std::atomic<bool>& autoReceive_;
  const int number_;
  const std::string name_;
  iConnection* connection_ = nullptr;
  std::atomic<bool> disconnected_{false};
};

ToolHost::ToolHost(EventLog& log) : log_(log) {}

ToolHost::~ToolHost() { CloseAll(); }

std::int32_t ToolHost::Enumerate() {
  enumeratingLog = &log_;
  const std::int32_t count = EnumDevices(&ToolHost::OnFound);
  enumeratingLog = nullptr;
  log_.Emit(Event("enumerated").Set("count", count));
  return count;
}

void ToolHost::OnFound(const char* name, const DeviceFoundInfo* info) {
  if (enumeratingLog == nullptr || info == nullptr) return;
  // The record is packed to 4 bytes: its pointers may be misaligned, so they are copied out by
  // value before anything takes a reference to them.
  const char* prefix = info->prefix;
  const char* friendlyName = info->friendlyName;
  const CardbleGuid service = info->serviceUuid;
  const std::uint32_t size = info->size;
  enumeratingLog->Emit(Event("found")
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
  const int number = ++opens_;
  auto held = std::make_unique<Connection>(log_, autoReceive_, number, name);
  iConnection* connection = OpenConnection(name.c_str());
  if (connection != nullptr) held->Attach(connection);
  log_.Emit(held->Named("opened").Set("name", name).Set("ok", connection != nullptr));
  if (connection != nullptr) open_[number] = std::move(held);
  return connection != nullptr;
}

ToolHost::Connection* ToolHost::Find(int connection) const {
  const auto found = open_.find(connection == kLatest ? opens_ : connection);
  return found == open_.end() ? nullptr : found->second.get();
}

bool ToolHost::IsOpen(int connection) const { return Find(connection) != nullptr; }

bool ToolHost::Disconnected() const {
  return std::any_of(open_.begin(), open_.end(),
                     [](const auto& entry) { return entry.second->Disconnected(); });
}

void ToolHost::Send(const Bytes& bytes, int connection) {
  if (Connection* target = Find(connection)) target->Send(bytes);
}

void ToolHost::Receive(std::int32_t capacity, int connection) {
  if (Connection* target = Find(connection)) target->Receive(capacity);
}

void ToolHost::Close(int connection) {
  const auto found = open_.find(connection == kLatest ? opens_ : connection);
  if (found == open_.end()) return;
  found->second->Destroy();
  open_.erase(found);
}

void ToolHost::CloseAll() {
  while (!open_.empty()) Close(open_.begin()->first);
}

}  // namespace cardble::tool
