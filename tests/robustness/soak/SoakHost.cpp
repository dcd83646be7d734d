#include "robustness/soak/SoakHost.h"

#include <algorithm>
#include <chrono>

namespace cardble::test {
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

bool SoakHost::WaitUntilPendingAtMost(std::size_t pending,
                                      std::chrono::steady_clock::duration stalled) {
  std::unique_lock hold(mutex_);
  while (expected_.size() > pending) {
    const std::size_t before = expected_.size();
    if (!changed_.wait_for(hold, stalled, [&] { return expected_.size() < before; })) return false;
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

// An arrival that is not the next one expected may still be a later one: what it passed by was
// lost (each counted once), and checking goes on from there, so that one fault (a failure text
// gone missing, say) is not also counted against every message after it. An arrival expected
// nowhere is one wrong callback.
void SoakHost::Arrived(const Expected& arrived) {
  std::lock_guard hold(mutex_);
  const auto found = std::find_if(expected_.begin(), expected_.end(), [&](const Expected& e) {
    return e.text == arrived.text && e.bytes == arrived.bytes && e.message == arrived.message &&
           e.code == arrived.code;
  });
  if (found == expected_.end()) {
    ++mismatched_;
  } else {
    mismatched_ += static_cast<std::uint64_t>(found - expected_.begin());
    expected_.erase(expected_.begin(), found + 1);
    ++matched_;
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
