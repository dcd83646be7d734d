// What a reader's handler has to tell the host about one notification: at most one message and a
// few reports, in the order they are to be heard. A handler works out its notices while it holds
// its path's lock and hands them to the host once it has let go of it, so that no lock is held
// while the host runs (the host may call back into the connection, destroy it or take its time).
//
// The message bytes are a copy of their own: the path's buffers may be reused or wiped by another
// thread the moment the lock is released. The copy is wiped when the notices go.
#pragma once

#include <array>
#include <cstdint>

#include "readers/packet/BlockAssembly.h"

namespace cardble {

class HostNotices {
 public:
  // Room for the largest message a reader hands over: a whole assembly.
  static constexpr std::int32_t kMessageCapacity = BlockAssembly::kSize;

  HostNotices() = default;
  ~HostNotices();
  HostNotices(const HostNotices&) = delete;
  HostNotices& operator=(const HostNotices&) = delete;

  // Where the message is written before Deliver(length) hands it on: room for extent bytes
  // (at most kMessageCapacity), all of which are wiped with the notices, delivered or not.
  unsigned char* MessageArea(std::int32_t extent);
  // The first length bytes of the message area go to the host (clamped to the area).
  void Deliver(std::int32_t length);
  // Copies length bytes into the message area and delivers them.
  void Deliver(const unsigned char* bytes, std::int32_t length);
  // The same for a status event, which carries no card data.
  void DeliverStatusEvent(const unsigned char* bytes, std::int32_t length);
  // text must outlive the notices (the readers' texts are literals).
  void Report(std::int32_t code, const char* text);

  // Calls deliver(bytes, length, statusEvent) and report(code, text) in the order the notices
  // were made.
  template <class DeliverTo, class ReportTo>
  void HandTo(DeliverTo&& deliver, ReportTo&& report) const {
    for (int i = 0; i < count_; ++i) {
      const Notice& notice = notices_[static_cast<std::size_t>(i)];
      if (notice.text == nullptr)
        deliver(message_.data(), length_, statusEvent_);
      else
        report(notice.code, notice.text);
    }
  }

 private:
  struct Notice {
    std::int32_t code = 0;
    const char* text = nullptr;  // null: the message
  };
  void Add(const Notice& notice);

  // A block refused for its size is the most a notification causes: two reports.
  std::array<Notice, 3> notices_{};
  int count_ = 0;
  std::int32_t length_ = 0;
  bool statusEvent_ = false;
  std::int32_t written_ = 0;  // how much of the area may hold card data
  std::array<unsigned char, kMessageCapacity> message_;
};

}  // namespace cardble
