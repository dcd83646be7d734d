// The host's side of a recorded session: its steps, with the pauses between them, and what the
// library handed it, as the expectations of the replay.
#include "record/RecordingPlatform.h"
#include "record/ScenarioParts.h"

namespace cardble::record {
namespace {

std::span<const unsigned char> BytesOf(const unsigned char* data, std::int32_t length) {
  if (data == nullptr || length <= 0) return {};
  return {data, static_cast<std::size_t>(length)};
}

}  // namespace

std::uint32_t RecordingPlatform::Now() { return inner_.GetTickCount(); }

void RecordingPlatform::AddWaitsForEvents() {
  if (stretch_.empty()) return;
  Journal({"H", WaitForText(lastEvent_), std::to_string(stretch_[lastEvent_])});
}

void RecordingPlatform::EndStretch() { stretch_.clear(); }

// The replay takes a step only after the events handed to the host since its previous step: the
// pause before it counts from the last of them.
void RecordingPlatform::AddStep(RecordedStep step, std::uint32_t started, std::uint32_t now) {
  WriteNotedEvents();
  AddWaitsForEvents();
  const std::uint32_t since = !stretch_.empty() ? lastEventTick_ : lastStepEnd_.value_or(started);
  if (started > since) Journal({"H", WaitMsText(started - since)});
  Journal({"H", StepText(step)});
  closedLast_ = step.kind == RecordedStep::Kind::kClose;
  if (step.kind == RecordedStep::Kind::kOpen) openedNames_.insert(step.name);
  lastStepEnd_ = now;
  lastActivity_ = now;
  EndStretch();
}

// A session that ends with its connection open ends, as a step is taken, once its last event has
// been handed over: else the replay could close while that event is on its way. Then it goes on
// for as long as it went on here.
std::string RecordingPlatform::TailText() const {
  if (closedLast_) return JournalLine({"T", "0", "", ""});
  const std::uint32_t since =
      !stretch_.empty() ? lastEventTick_ : lastStepEnd_.value_or(lastActivity_);
  const std::string pause = lastActivity_ > since ? WaitMsText(lastActivity_ - since) : "";
  if (stretch_.empty()) return JournalLine({"T", "0", "", pause});
  return JournalLine(
      {"T", std::to_string(stretch_.at(lastEvent_)), WaitForText(lastEvent_), pause});
}

// A host that holds one connection at a time is written as before, without names: a step that
// names none acts on the latest open step's connection. Any other step or event names its own.
int RecordingPlatform::ConnectionNumber(const void* connection) const {
  const auto found = connections_.find(connection);
  if (found == connections_.end()) return 0;
  return connections_.size() == 1 && found->second == opens_ ? 0 : found->second;
}

void RecordingPlatform::AddEvent(const RecordedEvent& event, std::uint32_t now) {
  WriteNotedEvents();
  WriteEvent(event, now);
  lastActivity_ = now;
}

// Kept for their capacity, the buffers of a status event's bytes cost no allocation. A redacted
// recording's card data is noted by its length alone: its bytes are never copied.
void RecordingPlatform::NoteEvent(const RecordedEvent& event, std::uint32_t now) {
  if (noted_ == notedEvents_.size()) notedEvents_.emplace_back();
  NotedEvent& noted = notedEvents_[noted_];
  noted.kind = event.kind;
  noted.text.assign(event.text);
  noted.number = event.number;
  noted.length = event.bytes.size();
  if (record_.redacted && event.cardData)
    noted.bytes.clear();
  else
    noted.bytes.assign(event.bytes.begin(), event.bytes.end());
  noted.cardData = event.cardData;
  noted.connection = event.connection;
  noted.tick = now;
  ++noted_;
  unjournaledBytes_ += noted.bytes.size();
  lastActivity_ = now;
  Waiting();
}

// An event that cannot be written down (out of memory) is dropped, as one that could not be added
// as it came would have been; those after it stay noted. The buffers of long messages kept as
// they came are given back, so that the events noted between two batches do not hold on to them.
void RecordingPlatform::WriteNotedEvents() {
  constexpr std::size_t kKeptEventBytes = 1024;
  auto done = [&](NotedEvent& noted) {
    unjournaledBytes_ -= std::min(unjournaledBytes_, noted.bytes.size());
    // Card data kept as it came is wiped all the same once its event is written down.
    if (noted.cardData) std::fill(noted.bytes.begin(), noted.bytes.end(), 0);
    if (noted.bytes.capacity() > kKeptEventBytes) Bytes().swap(noted.bytes);
  };
  while (firstNoted_ < noted_) {
    NotedEvent& noted = notedEvents_[firstNoted_++];
    RecordedEvent event{noted.kind};
    event.number = noted.number;
    event.bytes = noted.bytes;
    if (noted.bytes.size() != noted.length) event.withheld = noted.length;
    event.cardData = noted.cardData;
    event.connection = noted.connection;
    event.text.swap(noted.text);
    try {
      WriteEvent(event, noted.tick);
    } catch (...) {
      done(noted);
      throw;
    }
    event.text.swap(noted.text);
    done(noted);
  }
  firstNoted_ = noted_ = 0;
}

// Written into buffers kept for their capacity, and counted without a copy of the text when an
// event like it came before: a status event costs no allocation.
void RecordingPlatform::WriteEvent(const RecordedEvent& event, std::uint32_t now) {
  eventText_.clear();
  AppendEventText(eventText_, event, record_.redacted);
  lastEvent_.swap(eventText_);
  Journal({"E", lastEvent_});
  auto counted = stretch_.find(std::string_view(lastEvent_));
  if (counted == stretch_.end()) counted = stretch_.emplace(lastEvent_, 0).first;
  ++counted->second;
  lastEventTick_ = now;
}

void RecordingPlatform::Enumerated(std::uint32_t started, std::int32_t count) {
  const std::uint32_t now = inner_.GetTickCount();
  std::lock_guard held(lock_);
  AddStep(RecordedStep{RecordedStep::Kind::kEnumerate}, started, now);
  AddEvent(RecordedEvent{RecordedEvent::Kind::kEnumerated, "", count}, now);
  EndStretch();  // the step's own answer is no event to await
}

void RecordingPlatform::GlobalFlagSet(std::uint32_t started, std::int32_t value) {
  const std::uint32_t now = inner_.GetTickCount();
  std::lock_guard held(lock_);
  RecordedStep step{RecordedStep::Kind::kSetGlobalFlag};
  step.number = value;
  AddStep(std::move(step), started, now);
}

void RecordingPlatform::Opened(std::uint32_t started, const char* name, const void* connection) {
  const std::uint32_t now = inner_.GetTickCount();
  const bool ok = connection != nullptr;
  std::unique_lock held(lock_);
  RecordedStep step{RecordedStep::Kind::kOpen};
  step.name = name;
  AddStep(std::move(step), started, now);
  ++opens_;
  if (ok) connections_[connection] = opens_;
  if (ok && !openTick_) openTick_ = now;
  RecordedEvent event{RecordedEvent::Kind::kOpened, name};
  event.ok = ok;
  event.connection = ConnectionNumber(connection);
  AddEvent(event, now);
  EndStretch();
  held.unlock();
  if (ok) ConnectionOpened();
}

void RecordingPlatform::Sent(std::uint32_t started, const void* connection,
                             const unsigned char* data, std::int32_t length) {
  const std::uint32_t now = inner_.GetTickCount();
  std::lock_guard held(lock_);
  RecordedStep step{RecordedStep::Kind::kSend};
  if (data != nullptr && length > 0) step.bytes.assign(data, data + length);
  step.connection = ConnectionNumber(connection);
  if (settings_.redactCommands && !step.bytes.empty()) {
    const Bytes command =
        redaction_.RedactedCommand(Bytes(step.bytes.begin() + 1, step.bytes.end()));
    std::copy(command.begin(), command.end(), step.bytes.begin() + 1);
  }
  AddStep(std::move(step), started, now);
}

// A Receive from inside the data callback is the host answering a status event: the replay's
// host does the same with auto_receive.
void RecordingPlatform::Received(std::uint32_t started, const void* connection,
                                 std::int32_t capacity, std::int32_t result,
                                 const unsigned char* data, std::int32_t length) {
  const std::uint32_t now = inner_.GetTickCount();
  std::lock_guard held(lock_);
  if (DataCallbackScope::Inside()) {
    record_.autoReceive = true;
  } else {
    RecordedStep step{RecordedStep::Kind::kReceive};
    step.number = capacity;
    step.connection = ConnectionNumber(connection);
    AddStep(std::move(step), started, now);
  }
  RecordedEvent event{RecordedEvent::Kind::kReceive, "", result};
  event.bytes = BytesOf(data, length);
  event.cardData = !event.bytes.empty();
  event.connection = ConnectionNumber(connection);
  AddEvent(event, now);
  if (!DataCallbackScope::Inside()) EndStretch();
}

void RecordingPlatform::Closed(std::uint32_t started, const void* connection) {
  const std::uint32_t now = inner_.GetTickCount();
  {
    std::lock_guard held(lock_);
    // An open that fails destroys the connection it made before handing it over: that is no
    // step of the host's, nor a connection that was open.
    if (connections_.count(connection) == 0) return;
    RecordedStep step{RecordedStep::Kind::kClose};
    step.connection = ConnectionNumber(connection);
    AddStep(std::move(step), started, now);
    connections_.erase(connection);
  }
  ConnectionClosed();
  WriteRecording();
}

void RecordingPlatform::Delivered(const void* connection, const unsigned char* data,
                                  std::int32_t length, bool cardData) {
  const std::uint32_t now = TimeNow();
  {
    std::lock_guard held(lock_);
    RecordedEvent event{RecordedEvent::Kind::kData};
    event.bytes = BytesOf(data, length);
    event.cardData = cardData;
    event.connection = ConnectionNumber(connection);
    NoteEvent(event, now);
  }
  KeepBounded();
}

void RecordingPlatform::Reported(const void* connection, std::int32_t code, const char* text) {
  const std::uint32_t now = TimeNow();
  std::lock_guard held(lock_);
  RecordedEvent event{RecordedEvent::Kind::kListener, text == nullptr ? "" : text, code};
  event.connection = ConnectionNumber(connection);
  NoteEvent(event, now);
}

void RecordingPlatform::Disconnected(const void* connection, const char* name) {
  const std::uint32_t now = inner_.GetTickCount();
  std::lock_guard held(lock_);
  // The name is the host's field, which a replay's host fills in with the name it opened; any
  // other (the library's own, left by a host that did not write the field) is not expected.
  const std::string given = name == nullptr ? "" : name;
  const bool opened = openedNames_.count(given) != 0;
  RecordedEvent event{RecordedEvent::Kind::kDisconnect, opened ? given : ""};
  event.connection = ConnectionNumber(connection);
  AddEvent(std::move(event), now);
}

}  // namespace cardble::record
