// A host that keeps its reader: when the reader goes away (the disconnect callback), it destroys
// that connection and opens the reader again once it is back, then takes a card swipe on the new
// connection. Run it against the simulated world, where the reader goes and comes back:
//   CARDBLE_WORLD=examples/reconnecting-host/world.json ./cardble_reconnecting_host_example
// It prints lengths, never card data, as a real host's log should.
#include <cardble/cardble.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

// What the library's threads tell the main thread. The disconnect callback runs on the
// connection's own worker thread, which destroying the connection waits for: the connection is
// therefore destroyed on the main thread, never inside the callback.
class Events {
 public:
  void ReaderGone() {
    Set([this] { gone_ = true; });
  }
  void CardSwipe(std::size_t length) {
    Set([&] { swipeLength_ = length; });
  }

  // Whether the reader went away within the time.
  bool WaitForGone(std::chrono::seconds time) {
    return Wait(time, [this] { return gone_; });
  }
  // The length of a card swipe that came within the time; 0 when none did.
  std::size_t WaitForSwipe(std::chrono::seconds time) {
    return Wait(time, [this] { return swipeLength_ != 0; }) ? swipeLength_ : 0;
  }

 private:
  template <typename Change>
  void Set(Change change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }
  template <typename Ready>
  bool Wait(std::chrono::seconds time, Ready ready) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, time, ready);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool gone_ = false;
  std::size_t swipeLength_ = 0;
};

Events events;
std::string readerName;

void CARDBLE_CDECL OnReaderFound(const char* name, const DeviceFoundInfo*) {
  if (readerName.empty()) readerName = name;
}

// Two bytes are a status event; anything longer is a whole card-data message.
void CARDBLE_CDECL OnData(iConnection*, const unsigned char*, int32_t length, void*) {
  if (length > 2) events.CardSwipe(std::size_t(length));
}

void CARDBLE_CDECL OnGone(const char*, int32_t, void*) { events.ReaderGone(); }

iConnection* Open(const std::string& name) {
  iConnection* reader = OpenConnection(name.c_str());
  if (reader == nullptr) return nullptr;
  reader->SetDataCallback(OnData, nullptr);
  reader->disconnectCallback = OnGone;
  return reader;
}

// A reader that has just gone does not open until it is back in range: tries again every fifth
// of a second, for at most a minute.
iConnection* Reopen(const std::string& name) {
  for (int attempt = 0; attempt < 300; ++attempt) {
    if (iConnection* reader = Open(name)) return reader;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return nullptr;
}

}  // namespace

int main() {
  EnumDevices(OnReaderFound);
  if (readerName.empty()) {
    std::printf("no reader found (is CARDBLE_WORLD set to a world file?)\n");
    return 1;
  }
  iConnection* reader = Open(readerName);
  if (reader == nullptr) {
    std::printf("%s did not open\n", readerName.c_str());
    return 1;
  }
  std::printf("opened %s\n", readerName.c_str());

  if (!events.WaitForGone(std::chrono::seconds(30))) {
    std::printf("%s did not go away\n", readerName.c_str());
    delete reader;
    return 1;
  }
  std::printf("%s went away\n", readerName.c_str());
  delete reader;  // the worker thread has ended after its callback: this returns at once

  reader = Reopen(readerName);
  if (reader == nullptr) {
    std::printf("%s did not come back\n", readerName.c_str());
    return 1;
  }
  std::printf("reopened %s\n", readerName.c_str());

  const std::size_t swipe = events.WaitForSwipe(std::chrono::seconds(30));
  if (swipe != 0) std::printf("card swipe: %zu bytes\n", swipe);
  delete reader;
  std::printf("closed\n");
  return swipe != 0 ? 0 : 1;
}
