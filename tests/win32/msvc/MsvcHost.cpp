// A host written the way an MSVC user writes one: it includes the host header, links cardble.lib,
// calls the connection's operations as member functions, reads and writes its fields by name,
// hands it a ConnectionListener subclass, and ends connections with `delete`, once from inside
// the data callback. Built by clang in MSVC mode (clang-cl, lld-link), so the calls, the layout
// and `delete` (the scalar deleting destructor in slot 0, flag 1) are MSVC's, thiscall on x86.
//
// There is no MSVC C runtime here: the program has its own entry point and reaches kernel32
// through an import library made from kernel32.def. The world (MsvcWorld.json, named by
// CARDBLE_WORLD): a report reader that answers a command with a status notification and goes away
// on another, a write-back reader whose block cannot be decoded, and a second report reader whose
// connection the host deletes from its data callback. Exit status 0 when every check held.
#include <cardble/cardble.h>

#include "../MsvcLayout.h"

// --- kernel32, as documented ---
extern "C" {
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
// What the C runtime would provide: the handler of a call to a pure virtual function (the
// listener base's table names it).
int __cdecl _purecall() {
  ExitProcess(3);
  return 0;
}
}

namespace {

// The layout MSVC gives the header's classes is the one the library is built for.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(iConnection, decoderValue) == kDecoderValue, "decoderValue");
static_assert(offsetof(iConnection, dataCallback) == kDataCallback, "dataCallback");
static_assert(offsetof(iConnection, dataContext) == kDataContext, "dataContext");
static_assert(offsetof(iConnection, disconnectCallback) == kDisconnectCallback, "callback");
static_assert(offsetof(iConnection, disconnectContext) == kDisconnectContext, "context");
static_assert(offsetof(iConnection, name) == kName, "name");
static_assert(offsetof(iConnection, listener) == kListener, "listener");
#pragma clang diagnostic pop
// Packed to 4; its size field says 36 on x64 too, where the record itself is 44 bytes.
static_assert(sizeof(DeviceFoundInfo) == (sizeof(void*) == 8 ? 44 : 36), "DeviceFoundInfo");

void Print(const char* text) {
  unsigned long length = 0;
  while (text[length] != '\0') ++length;
  unsigned long written = 0;
  WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text, length, &written, nullptr);
}

int failures = 0;
void Check(bool condition, const char* what) {
  if (condition) return;
  Print("MSVC host: check failed: ");
  Print(what);
  Print("\n");
  ++failures;
}
#define CHECK(condition) Check(condition, #condition)

bool Same(const char* a, const char* b) {
  for (; *a == *b; ++a, ++b)
    if (*a == '\0') return true;
  return false;
}

// Counters written on the library's threads, read here (the compiler's atomics: no runtime).
int Load(const int& value) { return __atomic_load_n(&value, __ATOMIC_SEQ_CST); }
void Increment(int& value) { __atomic_fetch_add(&value, 1, __ATOMIC_SEQ_CST); }

// Up to 10 s of real time for a callback on one of the library's threads.
bool WaitFor(const int& calls) {
  for (int i = 0; i < 1000 && Load(calls) == 0; ++i) Sleep(10);
  return Load(calls) > 0;
}

char foundNames[3][64];
int foundCount = 0;
void __cdecl OnFound(const char* name, const DeviceFoundInfo* info) {
  if (foundCount >= 3 || info->size != 36) return;
  char* copy = foundNames[foundCount++];
  for (int i = 0; i < 63 && name[i] != '\0'; ++i) copy[i] = name[i];
}

struct Delivery {
  int calls = 0;
  iConnection* connection = nullptr;
  void* context = nullptr;
  int32_t length = 0;
  unsigned char first[2] = {};
  bool deleteConnection = false;
  int deleted = 0;
};

void __cdecl OnData(iConnection* connection, const unsigned char* data, int32_t length,
                    void* context) {
  auto* delivery = static_cast<Delivery*>(context);
  if (Load(delivery->calls) == 0) {
    delivery->connection = connection;
    delivery->context = context;
    delivery->length = length;
    for (int i = 0; i < 2 && i < length; ++i) delivery->first[i] = data[i];
  }
  if (delivery->deleteConnection && Load(delivery->deleted) == 0) {
    delete connection;
    Increment(delivery->deleted);
  }
  Increment(delivery->calls);
}

struct Disconnection {
  int calls = 0;
  bool nameWasDummy = false;
  int32_t event = 0;
  void* context = nullptr;
};

void __cdecl OnDisconnect(const char* name, int32_t event, void* context) {
  auto* disconnection = static_cast<Disconnection*>(context);
  if (Load(disconnection->calls) == 0) {
    disconnection->nameWasDummy = Same(name, "dummy");
    disconnection->event = event;
    disconnection->context = context;
  }
  Increment(disconnection->calls);
}

class Listener : public ConnectionListener {
 public:
  void OnConnectionEvent(int32_t code, const char* text, int32_t value) override {
    if (Load(calls) == 0) {
      heardCode = code;
      textWasDecodeError = Same(text, "Decompress data error");
      heardValue = value;
    }
    Increment(calls);
  }
  int calls = 0;
  int32_t heardCode = 0;
  bool textWasDecodeError = false;
  int32_t heardValue = -1;
};

void CheckFreshFields(iConnection* connection) {
  CHECK(connection->decoderValue == 0);
  CHECK(Same(connection->name, "dummy"));
  CHECK(connection->dataCallback == nullptr && connection->dataContext == nullptr);
  CHECK(connection->disconnectCallback == nullptr && connection->disconnectContext == nullptr);
  CHECK(connection->listener == nullptr);
}

void CheckDecoderAndNameOperations(iConnection* connection) {
  CHECK(connection->SetDecoderValue(42));
  CHECK(connection->decoderValue == 42);
  static const DecoderMapEntry entries[2] = {{1, 10}, {2, 20}};
  CHECK(!connection->SetDecoderMap(DecoderMap{entries, 2}));
  CHECK(!connection->DecoderQuery(1, 2, 3, 4));
  int32_t count = 99;
  CHECK(!connection->DecoderFetch(1, 2, &count, 3, 4));
  CHECK(count == 0);
  connection->Idle();
  CHECK(connection->GetName() == connection->name);
  CHECK(connection->MatchName("DUMMY"));
  CHECK(!connection->MatchName("dumm"));
  CHECK(connection->GetConnectionType(5) == 7);
  CHECK(connection->GetDefaultTimeout() == 1500);
}

// A command out; the reader's status notification comes back through dataCallback, and Receive
// then reads the response the status announced. Another command makes the reader go away: the
// presence poll calls disconnectCallback once, with the name and context from the host's fields.
void CheckExchangeAndDisconnect(iConnection* reader) {
  Delivery delivery;
  reader->SetDataCallback(OnData, &delivery);
  CHECK(reader->dataCallback == OnData && reader->dataContext == &delivery);
  Disconnection disconnection;
  reader->disconnectCallback = OnDisconnect;
  reader->disconnectContext = &disconnection;
  CHECK(Same(reader->GetName(), "dummy"));

  static const unsigned char command[] = {0x00, 0xA1, 0xB2};
  CHECK(reader->Send(command, 3, 0) == 0);
  CHECK(WaitFor(delivery.calls));
  CHECK(delivery.connection == reader && delivery.context == &delivery);
  CHECK(delivery.length == 2 && delivery.first[0] == 0x01 && delivery.first[1] == 0x01);
  unsigned char response[64];
  int32_t length = sizeof response;
  CHECK(reader->Receive(response, &length) == 0);
  CHECK(length == 2 && response[0] == 0x90 && response[1] == 0x00);

  static const unsigned char goAway[] = {0x00, 0xDD};
  CHECK(reader->Send(goAway, 2, 0) == 0);
  CHECK(WaitFor(disconnection.calls));
  CHECK(disconnection.nameWasDummy && disconnection.event == 1);
  CHECK(disconnection.context == &disconnection);
  Sleep(300);
  CHECK(Load(disconnection.calls) == 1);
  delete reader;
}

// A block that cannot be decoded: the library calls the host's listener with code 17.
void CheckListener(iConnection* writeBack) {
  Listener listener;
  writeBack->listener = &listener;
  static const unsigned char command[] = {0x00, 0xC3};
  CHECK(writeBack->Send(command, 2, 0) == 0);
  CHECK(WaitFor(listener.calls));
  CHECK(listener.heardCode == 17 && listener.textWasDecodeError && listener.heardValue == 0);
  delete writeBack;
}

// `delete` from inside the data callback, on the library's thread: the callback returns into a
// library whose connection is gone, and nothing more arrives.
void CheckDeleteFromTheDataCallback(iConnection* deleter) {
  Delivery delivery;
  delivery.deleteConnection = true;
  deleter->SetDataCallback(OnData, &delivery);
  static const unsigned char command[] = {0x00, 0xA1, 0xB2};
  CHECK(deleter->Send(command, 3, 0) == 0);
  CHECK(WaitFor(delivery.deleted));
  Sleep(300);
  CHECK(Load(delivery.calls) == 1);
}

}  // namespace

extern "C" void HostMain() {
  CHECK(EnumDevices(OnFound) == 3);
  CHECK(Same(foundNames[0], "BLE://MsvcReader"));
  CHECK(Same(foundNames[1], "BLE://MsvcWriteBack"));
  CHECK(Same(foundNames[2], "BLE://MsvcDeleter"));

  iConnection* reader = OpenConnection("BLE://MsvcReader");
  CHECK(reader != nullptr);
  if (reader != nullptr) {
    CheckFreshFields(reader);
    CheckDecoderAndNameOperations(reader);
    CheckExchangeAndDisconnect(reader);
  }
  iConnection* writeBack = OpenConnection("BLE://MsvcWriteBack");
  CHECK(writeBack != nullptr);
  if (writeBack != nullptr) CheckListener(writeBack);
  iConnection* deleter = OpenConnection("BLE://MsvcDeleter");
  CHECK(deleter != nullptr);
  if (deleter != nullptr) CheckDeleteFromTheDataCallback(deleter);

  if (failures == 0) Print("MSVC host: every operation, field and delete as MSVC compiles them\n");
  ExitProcess(failures == 0 ? 0 : 1);
}
