// A host that opens a reader, asks it for its version, closes it and opens it again in the same
// process, twice over, after one EnumDevices: what a long-running host does, over real bluetoothd
// in the test VM. Prints one line per event, as the cardble tool does.
//   usage: cardble_vm_reopening_host NAME
// Exit status 0 when every open answered the version request.
#include <cardble/cardble.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int kOpens = 2;
constexpr auto kAnswerWait = std::chrono::seconds(10);

std::mutex lock;
std::condition_variable answered;
int answers = 0;

std::string Hex(const unsigned char* data, std::int32_t length) {
  std::string text;
  char pair[3];
  for (std::int32_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", data[i]);
    text += pair;
  }
  return text;
}

// Every status event is followed by Receive, as the tool's --receive does.
void CARDBLE_CDECL OnData(iConnection* connection, const unsigned char* data, std::int32_t length,
                          void*) {
  std::printf("data %s\n", Hex(data, length).c_str());
  if (length != 2 || data[0] != 0x01) return;
  unsigned char buffer[4096];
  std::int32_t size = sizeof buffer;
  const std::int32_t result = connection->Receive(buffer, &size);
  std::printf("receive %d %s\n", result, result == 0 ? Hex(buffer, size).c_str() : "");
  std::fflush(stdout);
  if (result != 0 || size <= 0) return;
  std::lock_guard<std::mutex> held(lock);
  ++answers;
  answered.notify_all();
}

void CARDBLE_CDECL OnFound(const char* name, const DeviceFoundInfo*) {
  std::printf("found %s\n", name);
}

bool AnswersItsVersion(const char* name, int open) {
  iConnection* connection = OpenConnection(name);
  if (connection == nullptr) {
    std::printf("open %d failed\n", open);
    return false;
  }
  std::printf("opened %d\n", open);
  connection->SetDataCallback(&OnData, nullptr);
  const unsigned char versionRequest[] = {0x00, 0x56};
  std::printf("send %d\n", connection->Send(versionRequest, sizeof versionRequest, 0));
  std::unique_lock<std::mutex> held(lock);
  const bool ok = answered.wait_for(held, kAnswerWait, [&] { return answers >= open; });
  held.unlock();
  connection->DestroyConnection(1);
  std::printf("closed %d\n", open);
  std::fflush(stdout);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: cardble_vm_reopening_host NAME\n", stderr);
    return 2;
  }
  std::printf("enumerated %d\n", EnumDevices(&OnFound));
  bool ok = true;
  for (int open = 1; open <= kOpens && ok; ++open) ok = AnswersItsVersion(argv[1], open);
  return ok ? 0 : 1;
}
