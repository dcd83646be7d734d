// The soak's host: it holds what each connection must hand it next, in order, and checks every
// delivery and listener text against it as it arrives, so that memory stays flat however many
// messages pass (nothing is recorded, only counted).
#pragma once

#include <cardble/cardble.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace cardble::test {

class SoakHost final : public ConnectionListener {
 public:
  void Attach(iConnection* connection);
  void ExpectDelivery(std::vector<std::uint8_t> bytes);
  void ExpectText(std::string text, std::int32_t code);
  // Waits until at most pending expectations are left; false when nothing arrived for stalled.
  bool WaitUntilPendingAtMost(
      std::size_t pending, std::chrono::steady_clock::duration stalled = std::chrono::seconds(10));

  std::uint64_t Matched() const;
  std::uint64_t Mismatched() const;
  std::uint64_t Disconnects() const;

  static void CARDBLE_CDECL OnData(iConnection* connection, const unsigned char* data,
                                   std::int32_t length, void* context);
  static void CARDBLE_CDECL OnDisconnect(const char* name, std::int32_t event, void* context);
  void CARDBLE_THISCALL OnConnectionEvent(std::int32_t code, const char* text,
                                          std::int32_t value) override;

 private:
  struct Expected {
    bool text = false;
    std::vector<std::uint8_t> bytes;
    std::string message;
    std::int32_t code = 0;
  };
  void Arrived(const Expected& arrived);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Expected> expected_;
  std::uint64_t matched_ = 0;
  std::uint64_t mismatched_ = 0;
  std::uint64_t disconnects_ = 0;
};

}  // namespace cardble::test
