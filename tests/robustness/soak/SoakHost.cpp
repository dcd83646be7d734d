#include "robustness/soak/SoakHost.h"

#include <chrono>

namespace cardble::test {
namespace {
constexpr std::chrono::seconds kStalled{10};
}  // namespace

void SoakHost::Attach(iConnection* connection) {
  connection->SetDataCallback(&SoakHost::OnData, this);
  connection->disconnectCallback = &SoakHost::OnDisconnect;
  connection->disconnectContext = this;
  connection->listener = this;
}

void SoakHost::ExpectDelivery(std::vector<std::uint8_t> bytes) {
  std::lock_guard hold(mutex_);
  expected_.push_back({false, std::move(bytes), {}, 0});
}

void SoakHost::ExpectText(std::string text, std::int32_t code) {
  std::lock_guard hold(mutex_);
  expected_.push_back({true, {}, std::move(text), code});
}

bool SoakHost::WaitUntilPendingAtMost(std::size_t pending) {
  std::unique_lock hold(mutex_);
  while (expected_.size() > pending) {
    const std::size_t before = expected_.size();
    if (!changed_.wait_for(hold, kStalled, [&] { return expected_.size() < before; })) return false;
  }
  return true;
}

std::uint64_t SoakHost::Matched() const {
  std::lock_guard hold(mutex_);
  return matched_;
}
std::uint64_t SoakHost::Mismatched() const {
  std::lock_guard hold(mutex_);
  return mismatched_ + expected_.size();
}
std::uint64_t SoakHost::Disconnects() const {
  std::lock_guard hold(mutex_);
  return disconnects_;
}

void SoakHost::Arrived(const Expected& arrived) {
  std::lock_guard hold(mutex_);
  const bool match = !expected_.empty() && expected_.front().text == arrived.text &&
                     expected_.front().bytes == arrived.bytes &&
                     expected_.front().message == arrived.message &&
                     expected_.front().code == arrived.code;
  if (match) {
    ++matched_;
    expected_.pop_front();
  } else {
    ++mismatched_;
  }
  changed_.notify_all();
}

void SoakHost::OnData(iConnection*, const unsigned char* data, std::int32_t length, void* context) {
  Expected arrived;
  if (data != nullptr && length > 0) arrived.bytes.assign(data, data + length);
  static_cast<SoakHost*>(context)->Arrived(arrived);
}

void SoakHost::OnDisconnect(const char*, std::int32_t, void* context) {
  auto* self = static_cast<SoakHost*>(context);
  std::lock_guard hold(self->mutex_);
  ++self->disconnects_;
}

void SoakHost::OnConnectionEvent(std::int32_t code, const char* text, std::int32_t) {
  Arrived({true, {}, text != nullptr ? text : "", code});
}

}  // namespace cardble::test
