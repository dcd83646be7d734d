// The host's side of a recorded session: its steps, with the pauses between them, and what the
// library handed it, as the expectations of the replay.
#include <algorithm>

#include "gatt/record/RecordingPlatform.h"

namespace cardble::record {
namespace {

Bytes BytesOf(const unsigned char* data, std::int32_t length) {
  if (data == nullptr || length <= 0) return {};
  return Bytes(data, data + length);
}

}  // namespace

std::uint32_t RecordingPlatform::Now() { return inner_.GetTickCount(); }

// The replay takes a step only after the events handed to the host since its previous step: the
// pause before it counts from the last of them.
std::optional<AwaitedEvents> RecordingPlatform::AwaitedSinceLastStep() const {
  if (record_.events.size() <= eventsBeforeStep_) return std::nullopt;
  return AwaitedEvents{eventsBeforeStep_, record_.events.size() - 1};
}

void RecordingPlatform::AddStep(RecordedStep step, std::uint32_t started, std::uint32_t now) {
  step.awaited = AwaitedSinceLastStep();
  const std::uint32_t since =
      step.awaited ? record_.events[step.awaited->last].tick : lastStepEnd_.value_or(started);
  step.waitBeforeMs = started > since ? started - since : 0;
  record_.steps.push_back(std::move(step));
  lastStepEnd_ = now;
  lastActivity_ = now;
  eventsBeforeStep_ = record_.events.size();
}

void RecordingPlatform::AddEvent(RecordedEvent event, std::uint32_t now) {
  event.tick = now;
  lastActivity_ = event.tick;
  record_.events.push_back(std::move(event));
}

void RecordingPlatform::Enumerated(std::uint32_t started, std::int32_t count) {
  const std::uint32_t now = inner_.GetTickCount();
  std::lock_guard held(lock_);
  AddStep(RecordedStep{RecordedStep::Kind::kEnumerate}, started, now);
  AddEvent(RecordedEvent{RecordedEvent::Kind::kEnumerated, "", count}, now);
  eventsBeforeStep_ = record_.events.size();  // the step's own answer is no event to await
}

void RecordingPlatform::GlobalFlagSet(std::uint32_t started, std::int32_t value) {
  const std::uint32_t now = inner_.GetTickCount();
  std::lock_guard held(lock_);
  RecordedStep step{RecordedStep::Kind::kSetGlobalFlag};
  step.number = value;
  AddStep(std::move(step), started, now);
}

void RecordingPlatform::Opened(std::uint32_t started, const char* name, bool ok) {
  const std::uint32_t now = inner_.GetTickCount();
  std::lock_guard held(lock_);
  RecordedStep step{RecordedStep::Kind::kOpen};
  step.name = name;
  AddStep(std::move(step), started, now);
  if (ok && !openTick_) openTick_ = now;
  RecordedEvent event{RecordedEvent::Kind::kOpened, name};
  event.ok = ok;
  AddEvent(std::move(event), now);
  eventsBeforeStep_ = record_.events.size();
}

void RecordingPlatform::Sent(std::uint32_t started, const unsigned char* data,
                             std::int32_t length) {
  const std::uint32_t now = inner_.GetTickCount();
  std::lock_guard held(lock_);
  RecordedStep step{RecordedStep::Kind::kSend};
  step.bytes = BytesOf(data, length);
  if (settings_.redactCommands && !step.bytes.empty()) {
    const Bytes command =
        redaction_.RedactedCommand(Bytes(step.bytes.begin() + 1, step.bytes.end()));
    std::copy(command.begin(), command.end(), step.bytes.begin() + 1);
  }
  AddStep(std::move(step), started, now);
}

// A Receive from inside the data callback is the host answering a status event: the replay's
// host does the same with auto_receive.
void RecordingPlatform::Received(std::uint32_t started, std::int32_t capacity, std::int32_t result,
                                 const unsigned char* data, std::int32_t length) {
  const std::uint32_t now = inner_.GetTickCount();
  std::lock_guard held(lock_);
  if (DataCallbackScope::Inside()) {
    record_.autoReceive = true;
  } else {
    RecordedStep step{RecordedStep::Kind::kReceive};
    step.number = capacity;
    AddStep(std::move(step), started, now);
  }
  RecordedEvent event{RecordedEvent::Kind::kReceive, "", result};
  event.bytes = BytesOf(data, length);
  event.cardData = !event.bytes.empty();
  AddEvent(std::move(event), now);
  if (!DataCallbackScope::Inside()) eventsBeforeStep_ = record_.events.size();
}

void RecordingPlatform::Closed(std::uint32_t started) {
  const std::uint32_t now = inner_.GetTickCount();
  {
    std::lock_guard held(lock_);
    AddStep(RecordedStep{RecordedStep::Kind::kClose}, started, now);
  }
  WriteRecording();
}

void RecordingPlatform::Delivered(const unsigned char* data, std::int32_t length, bool cardData) {
  const std::uint32_t now = inner_.GetTickCount();
  std::lock_guard held(lock_);
  RecordedEvent event{RecordedEvent::Kind::kData};
  event.bytes = BytesOf(data, length);
  event.cardData = cardData;
  AddEvent(std::move(event), now);
}

void RecordingPlatform::Reported(std::int32_t code, const char* text) {
  const std::uint32_t now = inner_.GetTickCount();
  std::lock_guard held(lock_);
  AddEvent(RecordedEvent{RecordedEvent::Kind::kListener, text == nullptr ? "" : text, code}, now);
}

void RecordingPlatform::Disconnected(const char* name) {
  const std::uint32_t now = inner_.GetTickCount();
  std::lock_guard held(lock_);
  // The name is the host's field, which a replay's host fills in with the name it opened; any
  // other (the library's own, left by a host that did not write the field) is not expected.
  const std::string given = name == nullptr ? "" : name;
  const bool opened = std::any_of(record_.steps.begin(), record_.steps.end(), [&](const auto& s) {
    return s.kind == RecordedStep::Kind::kOpen && s.name == given;
  });
  AddEvent(RecordedEvent{RecordedEvent::Kind::kDisconnect, opened ? given : ""}, now);
}

}  // namespace cardble::record
