// The cardble command-line host for the BlueZ build: scan and open real readers, as a host does,
// printing one line per event. The simulated build's tool (tool/) adds worlds, scenarios and
// captures; this one has no world to drive, only the readers BlueZ knows.
#include <cardble/cardble.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tool/Arguments.h"
#include "tool/HexDump.h"
#include "tool/RecordOptions.h"

namespace cardble::tool {
namespace {

constexpr const char* kUsage = R"(usage: cardble scan
       cardble open NAME [--flag N] [--send HEX]... [--receive] [--for SECONDS]
                         [--record FILE [--keep-card-data] [--redact-commands]]

scan   calls EnumDevices and prints one line per reader BlueZ knows: its connection name and
       friendly name, then how many Bluetooth LE device interfaces were examined.
open   opens the reader of connection name NAME (as scan prints it): SetGlobalFlag when asked,
       EnumDevices (printing its count), OpenConnection; sends what it is asked to (the first
       byte is the host's leading byte, e.g. 0056 sends 56) and prints what the host receives
       until SECONDS have passed (default 10), the reader goes away or Ctrl-C; then destroys
       the connection.
       --receive answers every 2-byte status event with Receive.
       --record FILE records the session as a scenario file that the simulated build's
       `cardble run FILE` replays (docs/recording.md); card data is redacted unless
       --keep-card-data, commands are kept unless --redact-commands.

Exit status: 0 done, 1 the reader did not open, 2 a command line that cannot be used.
)";

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUnusable = 2;
constexpr std::int32_t kReceiveCapacity = 4096;

// Callbacks print as well as the main thread, so each line is written and flushed under this lock
// to keep it whole.
std::mutex printLock;
// Set by Ctrl-C or a disconnect and polled by the wait in Open. It is not cleared again, as a
// process runs one command.
std::atomic<bool> stop{false};
// Written in Open before the connection exists and only read afterwards, by OnData.
bool autoReceive = false;

// Does no more than store the flag, because a signal handler may not take the print lock or call
// printf; Open then leaves its wait and closes the connection in the normal way.
extern "C" void OnInterrupt(int) { stop = true; }

void Print(const std::string& line) {
  std::lock_guard<std::mutex> held(printLock);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Two digits make one byte, so "0056" becomes 00 56; empty text gives no bytes.
Bytes ParseHex(const std::string& text) {
  if (text.size() % 2 != 0) throw UsageError("--send takes an even number of hex digits");
  Bytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = text.substr(i, 2);
    const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
    // strtoul stops at the first character it cannot use: for "5g" end points at the g, and the
    // text is refused instead of being sent as 05.
    if (*end != '\0') throw UsageError("--send takes hex digits, not \"" + text + "\"");
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

void CARDBLE_CDECL OnFound(const char* name, const DeviceFoundInfo* info) {
  Print(std::string("found ") + name + "  \"" + (info->friendlyName ? info->friendlyName : "") +
        "\"");
}

void CARDBLE_CDECL OnData(iConnection* connection, const unsigned char* data, std::int32_t length,
                          void*) {
  const Bytes bytes = data == nullptr || length <= 0 ? Bytes() : Bytes(data, data + length);
  Print("data " + HexString(bytes));
  // Only a 2-byte event starting with 01 is answered: 01 20 leads to Receive, while 01 20 00 or 02
  // 20 is just printed.
  if (!autoReceive || bytes.size() != 2 || bytes[0] != 0x01) return;
  Bytes buffer(kReceiveCapacity);
  // Passed as the room in the buffer and read back as the length given.
  std::int32_t size = kReceiveCapacity;
  const std::int32_t result = connection->Receive(buffer.data(), &size);
  // The length is clamped before the resize, so that the line shows only bytes from the buffer: -1
  // gives none and 5000 gives 4096.
  buffer.resize(static_cast<std::size_t>(std::max(0, std::min(size, kReceiveCapacity))));
  Print("receive " + std::to_string(result) + " " + HexString(buffer));
}

void CARDBLE_CDECL OnDisconnect(const char* name, std::int32_t event, void*) {
  Print(std::string("disconnect ") + (name ? name : "") + " " + std::to_string(event));
  // Ends the wait early; the connection is left for Open to destroy, not destroyed inside its own
  // callback.
  stop = true;
}

class Listener final : public ConnectionListener {
 public:
  void CARDBLE_THISCALL OnConnectionEvent(std::int32_t code, const char* text,
                                          std::int32_t value) override {
    Print("listener " + std::to_string(code) + " " + (text ? text : "") + " " +
          std::to_string(value));
  }
};

int Scan(Arguments& arguments) {
  if (!arguments.Positionals().empty()) throw UsageError("scan takes no arguments");
  // EnumDevices runs before Print is entered, so the found lines come out ahead of the count, and
  // OnFound can take the print lock, which is not recursive.
  Print("enumerated " + std::to_string(EnumDevices(&OnFound)));
  return kExitOk;
}

int Open(Arguments& arguments) {
  const auto flag = arguments.Value("--flag");
  std::vector<Bytes> sends;
  // All the hex is parsed before the library is called, so a bad last --send is refused with
  // nothing opened or sent.
  for (const std::string& hex : arguments.Values("--send")) sends.push_back(ParseHex(hex));
  autoReceive = arguments.Flag("--receive");
  const double seconds = std::atof(arguments.Value("--for").value_or("10").c_str());
  TakeRecordOptions(arguments, stderr);
  const std::vector<std::string> names = arguments.Positionals();
  if (names.size() != 1) throw UsageError("open takes one connection name");
  // Base 0 lets the number be written in decimal, hex or octal: 16, 0x10 and 020 all give 16. The
  // flag is set before the readers are enumerated and opened.
  if (flag) SetGlobalFlag(static_cast<std::int32_t>(std::strtol(flag->c_str(), nullptr, 0)));
  Print("enumerated " + std::to_string(EnumDevices(&OnFound)));
  iConnection* connection = OpenConnection(names[0].c_str());
  if (connection == nullptr) {
    Print("open failed " + names[0]);
    return kExitFailed;
  }
  Print("opened " + names[0]);
  // The name field is the host's to fill in; with it the disconnect notice names the reader.
  std::snprintf(connection->name, sizeof connection->name, "%s", names[0].c_str());
  // The connection keeps a pointer to this local object, so DestroyConnection has to run before
  // Open returns.
  Listener listener;
  connection->SetDataCallback(&OnData, nullptr);
  connection->listener = &listener;
  // The presence poll's thread reads the callback as an atomic, and the name after it: stored
  // last, with release order, so that a reader found gone at once is reported with its name.
  std::atomic_ref<DisconnectCallback>(connection->disconnectCallback)
      .store(&OnDisconnect, std::memory_order_release);
  // Messages go out in the order parsed; a result is printed but does not stop the later ones.
  for (const Bytes& bytes : sends) {
    const std::int32_t result =
        connection->Send(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0);
    Print("send " + HexString(bytes) + " " + std::to_string(result));
  }
  // Counted from after the last send, on a clock that changes to the system time do not affect;
  // fractions such as 0.5 work.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The flag is looked at about every 20 ms, which bounds how long Ctrl-C or a disconnect waits to
  // be noticed.
  while (!stop && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  connection->DestroyConnection(1);
  Print("closed " + names[0]);
  return kExitOk;
}

}  // namespace
}  // namespace cardble::tool

int main(int argc, char** argv) {
  using namespace cardble::tool;
  std::signal(SIGINT, OnInterrupt);
  // Why a scan finds nothing or an open fails (no adapter, bluetoothd not running, ...) is the
  // library's diagnostics log's to say, at its error level: on stderr, unless sent elsewhere.
  if (std::getenv("CARDBLE_LOG") == nullptr) {
    ::setenv("CARDBLE_LOG", "stderr", 1);
    ::setenv("CARDBLE_LOG_LEVEL", "error", 1);
  }
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? kExitUnusable : kExitOk;
  }
  Arguments arguments(std::vector<std::string>(argv + 2, argv + argc));
  try {
    const std::string command = argv[1];
    if (command == "scan") return Scan(arguments);
    if (command == "open") return Open(arguments);
    throw UsageError("unknown command " + command);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "cardble: %s\n%s", error.what(), kUsage);
    return kExitUnusable;
  }
}
