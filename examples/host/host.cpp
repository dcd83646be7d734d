// A host application: finds the readers, opens the first, sends a command and reads its answer,
// takes a card swipe, hears of a failed message, and closes. Run it against the simulated world:
//   CARDBLE_WORLD=examples/host/world.json ./cardble_host_example
// It prints lengths, never card data, as a real host's log should.
#include <cardble/cardble.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What the library's threads hand the host, queued for the main thread: the data callback and the
// listener run on the library's notification thread and should return quickly.
struct Happening {
  enum Kind { kStatus, kMessage, kFailure } kind;
  std::vector<unsigned char> bytes;  // the status bytes; for a message only its length is used
  int32_t code = 0;
  std::string text{};  // an initialiser of its own: {kind, bytes} is then complete for -Wextra
};

class Inbox {
 public:
  void Post(Happening happening) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(happening));
    }
    posted_.notify_one();
  }

  // The next happening of the kind asked for, others before it being dropped; false after
  // `seconds` without one.
  bool WaitFor(Happening::Kind kind, Happening* out, int seconds = 10) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      while (!queue_.empty()) {
        Happening next = std::move(queue_.front());
        queue_.pop_front();
        if (next.kind == kind) {
          *out = std::move(next);
          return true;
        }
      }
      if (posted_.wait_until(lock, deadline) == std::cv_status::timeout && queue_.empty())
        return false;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Happening> queue_;
};

Inbox inbox;
std::vector<std::string> readerNames;

void CARDBLE_CDECL OnReaderFound(const char* name, const DeviceFoundInfo* info) {
  std::printf("found %s (friendly name \"%s\")\n", name, info->friendlyName);
  readerNames.emplace_back(name);  // `name` itself stays valid until the next EnumDevices
}

// Two bytes are a status event: 01 01 a response is ready, 01 02 or 01 03 card data is ready to
// be read with Receive. Anything longer is a whole card-data message the library decoded.
void CARDBLE_CDECL OnData(iConnection*, const unsigned char* data, int32_t length, void*) {
  if (length == 2)
    inbox.Post({Happening::kStatus, {data[0], data[1]}, 0, {}});
  else
    inbox.Post({Happening::kMessage, std::vector<unsigned char>(data, data + length), 0, {}});
}

// On the connection's worker thread, once, when the reader has gone away.
void CARDBLE_CDECL OnGone(const char* name, int32_t, void*) { std::printf("%s went away\n", name); }

// The library calls it for a message or block that failed (code 17 or 255).
struct Listener : ConnectionListener {
  void CARDBLE_THISCALL OnConnectionEvent(int32_t code, const char* text, int32_t) override {
    inbox.Post({Happening::kFailure, {}, code, text});
  }
};

bool IsStatus(const Happening& happening, unsigned char second) {
  return happening.bytes.size() == 2 && happening.bytes[0] == 0x01 && happening.bytes[1] == second;
}

// A command, then its answer: the answer may be read once the reader said 01 01.
bool ExchangeCommand(iConnection* reader) {
  const unsigned char command[] = {0x00, 0xc1};  // the first byte is the host's and is not sent
  if (reader->Send(command, sizeof command, 0) != 0) return false;
  Happening status;
  while (inbox.WaitFor(Happening::kStatus, &status) && !IsStatus(status, 0x01)) {
  }
  if (!IsStatus(status, 0x01)) return false;
  unsigned char response[512];
  int32_t length = sizeof response;  // the buffer's capacity in, the bytes given out
  if (reader->Receive(response, &length) != 0) return false;
  std::printf("response: %d bytes\n", length);
  return true;
}

// Readers that push whole messages hand the card data to the data callback; readers that
// announce it with 01 02 / 01 03 leave it to Receive. This one pushes.
bool TakeCardSwipe() {
  Happening message;
  if (!inbox.WaitFor(Happening::kMessage, &message)) return false;
  std::printf("card swipe: %zu bytes\n", message.bytes.size());
  return true;
}

bool HearFailure() {
  Happening failure;
  if (!inbox.WaitFor(Happening::kFailure, &failure)) return false;
  std::printf("reader failure %d: %s\n", failure.code, failure.text.c_str());
  return true;
}

}  // namespace

int main() {
  EnumDevices(OnReaderFound);
  if (readerNames.empty()) {
    std::printf("no reader found (is CARDBLE_WORLD set to a world file?)\n");
    return 1;
  }
  iConnection* reader = OpenConnection(readerNames.front().c_str());
  if (reader == nullptr) {
    std::printf("%s did not open (CARDBLE_LOG=stderr says why)\n", readerNames.front().c_str());
    return 1;
  }
  std::printf("opened %s\n", readerNames.front().c_str());

  Listener listener;
  reader->SetDataCallback(OnData, nullptr);
  reader->disconnectCallback = OnGone;  // public fields the host fills in
  reader->listener = &listener;

  const bool ok = ExchangeCommand(reader) && TakeCardSwipe() && HearFailure();
  if (!ok) std::printf("the reader did not answer as expected\n");

  delete reader;  // ends the connection; no callback comes after this returns
  std::printf("closed\n");
  return ok ? 0 : 1;
}
