// The host boundary, written once. Every entry from the host (each slot of a connection, each
// export) runs through EnterFromHost, and every call out to the host (the data callback, the
// listener, the disconnect callback, the device-found callback) through CallHost. Each of them:
//  - finds the calling thread holding no library lock (in builds with lock checks: LibraryMutex);
//  - lets no exception through: an entry answers its own failure, and an exception of the host's
//    own code ends where the host threw it;
//  - is recorded, when the session is recorded, as the step or the event it is (host_step::*).
// Nothing below the boundary calls the host or the recorder's host side: the GATT core and the
// readers reach the host through gatt/HostCallouts.h only, and the slots are wrapped by
// boundary/HostFacing.h around the reader classes.
#pragma once

#include <cardble/cardble.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/LibraryMutex.h"
#include "record/SessionRecorder.h"

namespace cardble {

// The answer of an entry that has none.
struct NoAnswer {};

// What a step or event records: Before(recorder, started) before the body runs, After(recorder,
// started, answer) once it has answered, Record(recorder) for an event. All are optional.
namespace host_step {

struct NotRecorded {};

struct Enumerate {
  void After(record::SessionRecorder& r, std::uint32_t started, std::int32_t count) const {
    r.Enumerated(started, count);
  }
};

struct SetGlobalFlag {
  std::int32_t value;
  void After(record::SessionRecorder& r, std::uint32_t started, NoAnswer) const {
    r.GlobalFlagSet(started, value);
  }
};

struct Open {
  const char* name;
  void After(record::SessionRecorder& r, std::uint32_t started, iConnection* opened) const {
    r.Opened(started, name, opened);
  }
};

// Recorded before the command goes out, so that what the device answers follows the step.
struct Send {
  const iConnection* connection;
  const unsigned char* data;
  std::int32_t length;
  void Before(record::SessionRecorder& r, std::uint32_t started) const {
    if (data != nullptr && length > 1) r.Sent(started, connection, data, length);
  }
};

struct Receive {
  const iConnection* connection;
  const unsigned char* buffer;
  const std::int32_t* length;
  std::int32_t capacity;  // *length on entry
  Receive(const iConnection* c, const unsigned char* b, const std::int32_t* l)
      : connection(c),
        buffer(b),
        length(l),
        capacity(l != nullptr ? std::max<std::int32_t>(*l, 0) : 0) {}
  void After(record::SessionRecorder& r, std::uint32_t started, std::int32_t result) const {
    if (buffer == nullptr || length == nullptr) return;
    r.Received(started, connection, capacity, result, buffer, result == 0 ? *length : 0);
  }
};

struct Close {
  const iConnection* connection;
  void After(record::SessionRecorder& r, std::uint32_t started, void*) const {
    r.Closed(started, connection);
  }
};

struct Delivery {
  const iConnection* connection;
  const unsigned char* data;
  std::int32_t length;
  bool cardData;
  using During = record::DataCallbackScope;  // a Receive from inside the callback is no step
  void Record(record::SessionRecorder& r) const { r.Delivered(connection, data, length, cardData); }
};

struct Report {
  const iConnection* connection;
  std::int32_t code;
  const char* text;
  void Record(record::SessionRecorder& r) const { r.Reported(connection, code, text); }
};

struct Disconnect {
  const iConnection* connection;
  const char* name;
  void Record(record::SessionRecorder& r) const { r.Disconnected(connection, name); }
};

}  // namespace host_step

namespace boundary_detail {

// The recorder when the session is recorded. Reaching it may be the process's first reach of the
// platform; should that fail, the step goes unrecorded and the body meets the failure itself.
inline record::SessionRecorder* RecorderOrNone() noexcept {
  try {
    return record::ActiveRecorder();
  } catch (...) {
    return nullptr;
  }
}

template <typename Body>
void Contained(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

}  // namespace boundary_detail

// An entry from the host: body's answer, or failure when anything on the way throws. A step whose
// record cannot be made before the body is not taken at all (it answers failure, and nothing of
// it happened); a record that fails after the body leaves the answer as it is.
template <typename Step, typename Result, typename Body>
Result EnterFromHost(const char* place, const Step& step, Result failure, Body&& body) noexcept {
  CheckNoLibraryLockHeld(place);
  try {
    record::SessionRecorder* const recorder = boundary_detail::RecorderOrNone();
    const std::uint32_t started = recorder != nullptr ? recorder->Now() : 0;
    if constexpr (requires(record::SessionRecorder & r) { step.Before(r, started); })
      if (recorder != nullptr) step.Before(*recorder, started);
    Result answer = std::forward<Body>(body)();
    if constexpr (requires(record::SessionRecorder & r, const Result& a) {
                    step.After(r, started, a);
                  })
      if (recorder != nullptr)
        boundary_detail::Contained([&] { step.After(*recorder, started, answer); });
    return answer;
  } catch (...) {
    return failure;
  }
}

// The same for an entry without an answer.
template <typename Step, typename Body>
void EnterFromHost(const char* place, const Step& step, Body&& body) noexcept {
  EnterFromHost(place, step, NoAnswer{}, [&] {
    std::forward<Body>(body)();
    return NoAnswer{};
  });
}

// A call out to the host: recorded as its event, then made; whatever the host's code throws
// stays there.
template <typename Event, typename Call>
void CallHost(const char* place, const Event& event, Call&& call) noexcept {
  CheckNoLibraryLockHeld(place);
  if constexpr (requires(record::SessionRecorder & r) { event.Record(r); })
    if (record::SessionRecorder* const recorder = boundary_detail::RecorderOrNone())
      boundary_detail::Contained([&] { event.Record(*recorder); });
  boundary_detail::Contained([&] {
    if constexpr (requires { typename Event::During; }) {
      const typename Event::During during;
      std::forward<Call>(call)();
    } else {
      std::forward<Call>(call)();
    }
  });
}

}  // namespace cardble
