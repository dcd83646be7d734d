#include "support/HostRecorder.h"

namespace cardble::test {

// The connection receives this recorder's plain address, so the recorder must stay alive for as
// long as callbacks can still come.
void HostRecorder::Attach(iConnection* connection) {
  connection->SetDataCallback(&HostRecorder::OnData, this);
  connection->disconnectCallback = &HostRecorder::OnDisconnect;
  connection->disconnectContext = this;
  connection->listener = this;
}

void HostRecorder::SetDataAction(std::function<void(iConnection*)> action) {
  std::lock_guard lock(mutex_);
  dataAction_ = std::move(action);
}

void HostRecorder::SetDisconnectAction(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  disconnectAction_ = std::move(action);
}

// Returns a copy, so a test can walk it while further deliveries arrive.
std::vector<HostRecorder::Delivery> HostRecorder::Deliveries() const {
  std::lock_guard lock(mutex_);
  return deliveries_;
}

std::vector<HostRecorder::Event> HostRecorder::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<HostRecorder::Disconnect> HostRecorder::Disconnects() const {
  std::lock_guard lock(mutex_);
  return disconnects_;
}

std::vector<HostRecorder::Heard> HostRecorder::HeardInOrder() const {
  std::lock_guard lock(mutex_);
  return heard_;
}

bool HostRecorder::WaitForDeliveries(std::size_t count, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return deliveries_.size() >= count; }, timeout);
}

bool HostRecorder::WaitForEvents(std::size_t count, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return events_.size() >= count; }, timeout);
}

bool HostRecorder::WaitForDisconnects(std::size_t count, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return disconnects_.size() >= count; }, timeout);
}

bool HostRecorder::WaitUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The condition runs with mutex_ held, so it must read the lists directly; calling Deliveries()
  // from it would lock the mutex twice. A condition that already holds returns without waiting.
  return changed_.wait_for(lock, timeout, condition);
}

void HostRecorder::OnData(iConnection* connection, const unsigned char* data, std::int32_t length,
                          void* context) {
  auto* self = static_cast<HostRecorder*>(context);
  std::function<void(iConnection*)> action;
  {
    std::lock_guard lock(self->mutex_);
    Delivery delivery{connection, {}, context};
    if (data != nullptr && length > 0) delivery.bytes.assign(data, data + length);
    self->heard_.push_back({Heard::Kind::kDelivery, delivery.bytes, 0, {}});
    self->deliveries_.push_back(std::move(delivery));
    action = self->dataAction_;
    self->changed_.notify_all();
  }
  if (action) action(connection);
}

void HostRecorder::OnDisconnect(const char* name, std::int32_t event, void* context) {
  auto* self = static_cast<HostRecorder*>(context);
  std::function<void()> action;
  {
    std::lock_guard lock(self->mutex_);
    self->disconnects_.push_back({name != nullptr ? name : "", event, context});
    self->heard_.push_back({Heard::Kind::kDisconnect, {}, 0, self->disconnects_.back().name});
    action = self->disconnectAction_;
    self->changed_.notify_all();
  }
  if (action) action();
}

void HostRecorder::OnConnectionEvent(std::int32_t code, const char* text, std::int32_t value) {
  std::lock_guard lock(mutex_);
  events_.push_back({code, text != nullptr ? text : "", value});
  heard_.push_back({Heard::Kind::kEvent, {}, code, events_.back().text});
  changed_.notify_all();
}

}  // namespace cardble::test
