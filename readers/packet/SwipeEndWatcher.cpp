#include "readers/packet/SwipeEndWatcher.h"

#include <algorithm>
#include <utility>

#include "seam/Platform.h"

namespace cardble {
namespace {

// Without a wake event (none could be created) the watcher still times messages, looking at this
// interval instead of being woken.
constexpr std::uint32_t kLookWithoutEventMs = 10;

}  // namespace

struct SwipeEndWatcher::Shared {
  explicit Shared(Look how)
      : look(std::move(how)), wake(SeamPlatform().CreateEvent(false, false)) {}
  ~Shared() {
    if (wake != kInvalidHandle) SeamPlatform().CloseHandle(wake);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  const Look look;
  const Handle wake;  // auto-reset
  std::atomic<bool> stopping{false};
  std::atomic<bool> abandoned{false};  // destroyed from inside look(), on the thread itself
};

SwipeEndWatcher::SwipeEndWatcher(Look look) : shared_(std::make_shared<Shared>(std::move(look))) {}

SwipeEndWatcher::~SwipeEndWatcher() {
  shared_->stopping = true;
  const Handle thread = thread_.exchange(kInvalidHandle);
  if (thread == kInvalidHandle) return;
  Platform& platform = SeamPlatform();
  if (platform.IsCurrentThread(thread)) {
    shared_->abandoned = true;
    platform.DetachThread(thread);
    return;
  }
  if (shared_->wake != kInvalidHandle) platform.SetEvent(shared_->wake);
  platform.JoinThread(thread);
}

void SwipeEndWatcher::Wake() {
  Platform& platform = SeamPlatform();
  if (thread_ == kInvalidHandle) {
    try {
      thread_ = platform.StartThread([shared = shared_] { Run(shared); });
    } catch (...) {
      // No watcher: the message is not timed, and the next one tries again.
    }
  }
  if (shared_->wake != kInvalidHandle) platform.SetEvent(shared_->wake);
}

void SwipeEndWatcher::Run(const std::shared_ptr<Shared>& shared) {
  try {
    Platform& platform = SeamPlatform();
    std::uint32_t wait = kInfinite;
    while (!shared->stopping) {
      if (shared->wake == kInvalidHandle ||
          platform.WaitForSingleObjectEx(shared->wake, wait, false) == kWaitFailed)
        platform.Sleep(std::min(wait, kLookWithoutEventMs));
      if (shared->stopping) return;
      wait = shared->look();
      if (shared->abandoned) return;
    }
  } catch (...) {
    // Nothing may leave a thread body; messages are no longer timed.
  }
}

}  // namespace cardble
