/* A host written in C that drives a connection the way a host built by MSVC does: every virtual
 * operation is called by its slot number through the object's virtual table (thiscall on 32-bit
 * x86, the one convention on x64), and the public fields are read and written at the offsets MSVC
 * gives them from the host header, not at the ones this compiler would compute.
 *
 * The library is built with the simulated platform; CARDBLE_WORLD names the world (AbiWorld.json):
 * a report reader that answers a command with a status notification and goes away on another,
 * and a write-back reader whose block cannot be decoded. ZELKOVA_DefaultTimeOut is set by the
 * test. Exit status 0 when every check held. */
#include <cardble/cardble.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "MsvcLayout.h"
#include "support/HostCheck.h"

/* The member functions of the virtual table; `self` travels in ECX on x86 (thiscall). bool
 * results are MSVC's one-byte bool. */
typedef struct HostDecoderMap {
  const int32_t* entries;
  int32_t count;
} HostDecoderMap;
typedef void* object;
typedef void*(CARDBLE_THISCALL* DestroySlot)(object self, unsigned int flags);
typedef unsigned char(CARDBLE_THISCALL* SetDecoderValueSlot)(object self, int32_t value);
typedef unsigned char(CARDBLE_THISCALL* SetDecoderMapSlot)(object self, HostDecoderMap map);
typedef unsigned char(CARDBLE_THISCALL* DecoderQuerySlot)(object self, int32_t a, int32_t b,
                                                          int32_t c, int32_t d);
typedef unsigned char(CARDBLE_THISCALL* DecoderFetchSlot)(object self, int32_t a, int32_t b,
                                                          int32_t* count, int32_t c, int32_t d);
typedef void(CARDBLE_THISCALL* IdleSlot)(object self);
typedef const char*(CARDBLE_THISCALL* GetNameSlot)(object self);
typedef unsigned char(CARDBLE_THISCALL* MatchNameSlot)(object self, const char* text);
typedef int32_t(CARDBLE_THISCALL* SendSlot)(object self, const unsigned char* data, int32_t length,
                                            int32_t unused);
typedef int32_t(CARDBLE_THISCALL* ReceiveSlot)(object self, unsigned char* buffer, int32_t* length);
typedef void(CARDBLE_CDECL* HostDataCallback)(object connection, const unsigned char* data,
                                              int32_t length, void* context);
typedef void(CARDBLE_THISCALL* SetDataCallbackSlot)(object self, HostDataCallback callback,
                                                    void* context);
typedef int32_t(CARDBLE_THISCALL* GetConnectionTypeSlot)(object self, int32_t unused);
typedef int32_t(CARDBLE_THISCALL* GetDefaultTimeoutSlot)(object self);
typedef unsigned char(CARDBLE_THISCALL* SubscribeSlot)(object self, void* context);

typedef void(CARDBLE_CDECL* HostFoundCallback)(const char* name, const DeviceFoundInfo* info);
typedef int32_t(CARDBLE_CDECL* HostEnumDevices)(HostFoundCallback callback);
typedef object(CARDBLE_CDECL* HostOpenConnection)(const char* name);

static void* Slot(object connection, int index) { return (*(void***)connection)[index]; }
static char* Field(object connection, int offset) { return (char*)connection + offset; }
static void* PointerField(object connection, int offset) {
  void* value;
  memcpy(&value, Field(connection, offset), sizeof value);
  return value;
}
static void SetPointerField(object connection, int offset, void* value) {
  memcpy(Field(connection, offset), &value, sizeof value);
}

static char foundNames[2][256];
static int foundCount = 0;
static void CARDBLE_CDECL OnFound(const char* name, const DeviceFoundInfo* info) {
  if (foundCount < 2 && info->size == 36) strncpy(foundNames[foundCount++], name, 255);
}

/* What the host's callbacks saw, each kept from its first call. */
static struct {
  atomic_int calls;
  object connection;
  void* context;
  int32_t length;
  unsigned char bytes[16];
} delivered;
static void CARDBLE_CDECL OnData(object connection, const unsigned char* data, int32_t length,
                                 void* context) {
  if (atomic_load(&delivered.calls) == 0) {
    delivered.connection = connection;
    delivered.context = context;
    delivered.length = length;
    memcpy(delivered.bytes, data, length < 16 ? (size_t)length : 16);
  }
  atomic_fetch_add(&delivered.calls, 1);
}

static struct {
  atomic_int calls;
  char name[256];
  int32_t event;
  void* context;
} disconnected;
static void CARDBLE_CDECL OnDisconnect(const char* name, int32_t event, void* context) {
  if (atomic_load(&disconnected.calls) == 0) {
    strncpy(disconnected.name, name, 255);
    disconnected.event = event;
    disconnected.context = context;
  }
  atomic_fetch_add(&disconnected.calls, 1);
}

/* A listener as an MSVC host lays one out: a pointer to a table whose slot 0 is the handler. */
typedef struct HostListener {
  void** table;
} HostListener;
static struct {
  atomic_int calls;
  void* self;
  int32_t code;
  char text[64];
  int32_t value;
} heard;
static void CARDBLE_THISCALL OnConnectionEvent(void* self, int32_t code, const char* text,
                                               int32_t value) {
  if (atomic_load(&heard.calls) == 0) {
    heard.self = self;
    heard.code = code;
    strncpy(heard.text, text, sizeof heard.text - 1);
    heard.value = value;
  }
  atomic_fetch_add(&heard.calls, 1);
}
static void* listenerTable[1] = {(void*)OnConnectionEvent};
static HostListener listener = {listenerTable};

/* Up to 10 s of real time for a callback on one of the library's threads. */
static int WaitFor(atomic_int* calls) {
  for (int i = 0; i < 1000 && atomic_load(calls) == 0; ++i) Sleep(10);
  return atomic_load(calls) > 0;
}

static void CheckFreshFields(object connection) {
  int32_t decoderValue;
  memcpy(&decoderValue, Field(connection, kDecoderValue), sizeof decoderValue);
  CHECK(decoderValue == 0);
  CHECK(strcmp(Field(connection, kName), "dummy") == 0);
  CHECK(PointerField(connection, kDataCallback) == NULL);
  CHECK(PointerField(connection, kDataContext) == NULL);
  CHECK(PointerField(connection, kDisconnectCallback) == NULL);
  CHECK(PointerField(connection, kDisconnectContext) == NULL);
  CHECK(PointerField(connection, kListener) == NULL);
}

static void CheckDecoderSlots(object connection) {
  CHECK(((SetDecoderValueSlot)Slot(connection, 1))(connection, 42) == 1);
  int32_t decoderValue;
  memcpy(&decoderValue, Field(connection, kDecoderValue), sizeof decoderValue);
  CHECK(decoderValue == 42);
  static const int32_t entries[4] = {1, 10, 2, 20};
  HostDecoderMap map = {entries, 2};
  CHECK(((SetDecoderMapSlot)Slot(connection, 2))(connection, map) == 0);
  CHECK(((DecoderQuerySlot)Slot(connection, 3))(connection, 1, 2, 3, 4) == 0);
  int32_t count = 99;
  CHECK(((DecoderFetchSlot)Slot(connection, 4))(connection, 1, 2, &count, 3, 4) == 0);
  CHECK(count == 0);
}

static void CheckNameAndTypeSlots(object connection) {
  ((IdleSlot)Slot(connection, 5))(connection);
  CHECK(((GetNameSlot)Slot(connection, 6))(connection) == Field(connection, kName));
  CHECK(((MatchNameSlot)Slot(connection, 7))(connection, "DUMMY") == 1);
  CHECK(((MatchNameSlot)Slot(connection, 7))(connection, "dumm") == 0);
  CHECK(((GetConnectionTypeSlot)Slot(connection, 11))(connection, 5) == 7);
  CHECK(((GetDefaultTimeoutSlot)Slot(connection, 12))(connection) == 1500);
}

static void WriteHostFields(object connection, int* context) {
  ((SetDataCallbackSlot)Slot(connection, 10))(connection, OnData, context);
  CHECK(PointerField(connection, kDataCallback) == (void*)OnData);
  CHECK(PointerField(connection, kDataContext) == context);
  SetPointerField(connection, kDisconnectCallback, (void*)OnDisconnect);
  SetPointerField(connection, kDisconnectContext, context);
  /* Writing the host's fields left the library's neighbours alone. */
  CHECK(strcmp(((GetNameSlot)Slot(connection, 6))(connection), "dummy") == 0);
  CHECK(PointerField(connection, kDataCallback) == (void*)OnData);
}

/* A command out through slot 8; the reader's status notification comes back as a status event
 * through dataCallback, and slot 9 then reads the response the status announced. */
static void CheckCommandExchange(object connection, int* context) {
  static const unsigned char command[] = {0x00, 0xA1, 0xB2};
  CHECK(((SendSlot)Slot(connection, 8))(connection, command, 3, 0) == 0);
  CHECK(WaitFor(&delivered.calls));
  CHECK(delivered.connection == connection);
  CHECK(delivered.context == context);
  CHECK(delivered.length == 2);
  CHECK(delivered.bytes[0] == 0x01 && delivered.bytes[1] == 0x01);
  unsigned char response[64];
  int32_t length = sizeof response;
  CHECK(((ReceiveSlot)Slot(connection, 9))(connection, response, &length) == 0);
  CHECK(length == 2 && response[0] == 0x90 && response[1] == 0x00);
}

/* A command that makes the reader go away: the presence poll notices, and the worker thread calls
 * the host's disconnectCallback with the name and context read from the host's fields. */
static void CheckDisconnect(object connection, int* context) {
  static const unsigned char command[] = {0x00, 0xDD};
  CHECK(((SendSlot)Slot(connection, 8))(connection, command, 2, 0) == 0);
  CHECK(WaitFor(&disconnected.calls));
  CHECK(strcmp(disconnected.name, "dummy") == 0);
  CHECK(disconnected.event == 1);
  CHECK(disconnected.context == context);
}

/* A block that cannot be decoded: the library calls slot 0 of the listener the host wrote into
 * the object, with code 17. */
static void CheckListener(object connection) {
  SetPointerField(connection, kListener, &listener);
  static const unsigned char command[] = {0x00, 0xC3};
  CHECK(((SendSlot)Slot(connection, 8))(connection, command, 2, 0) == 0);
  CHECK(WaitFor(&heard.calls));
  CHECK(heard.self == &listener);
  CHECK(heard.code == 17);
  CHECK(strcmp(heard.text, "Decompress data error") == 0);
  CHECK(heard.value == 0);
}

/* Slot 0 with flag 1, as MSVC's `delete` calls the scalar deleting destructor (whose result
 * `delete` ignores). */
static void Delete(object connection) { ((DestroySlot)Slot(connection, 0))(connection, 1); }

int main(void) {
  HMODULE library = LoadLibraryA("cardble.dll");
  if (library == NULL) {
    fprintf(stderr, "LoadLibrary(cardble.dll) failed: %lu\n", GetLastError());
    return 1;
  }
  HostEnumDevices enumDevices = (HostEnumDevices)(void*)GetProcAddress(library, "EnumDevices");
  HostOpenConnection openConnection =
      (HostOpenConnection)(void*)GetProcAddress(library, "OpenConnection");
  CHECK(enumDevices != NULL && openConnection != NULL);
  if (enumDevices == NULL || openConnection == NULL) return 1;

  CHECK(enumDevices(OnFound) == 2);
  CHECK(strcmp(foundNames[0], "BLE://AbiReader") == 0);
  CHECK(strcmp(foundNames[1], "BLE://AbiWriteBack") == 0);

  object reader = openConnection("BLE://AbiReader");
  CHECK(reader != NULL);
  if (reader == NULL) return 1;
  int context = 7;
  CheckFreshFields(reader);
  CheckDecoderSlots(reader);
  CheckNameAndTypeSlots(reader);
  WriteHostFields(reader, &context);
  CheckCommandExchange(reader, &context);
  /* Slot 14: this reader's Subscribe does not use its argument and registers once more. Slot 13,
   * Open, is the factory's alone: it starts the connection's worker thread, once. */
  CHECK(((SubscribeSlot)Slot(reader, 14))(reader, NULL) == 1);
  CheckDisconnect(reader, &context);
  Delete(reader);

  object writeBack = openConnection("BLE://AbiWriteBack");
  CHECK(writeBack != NULL);
  if (writeBack == NULL) return 1;
  CheckListener(writeBack);
  Delete(writeBack);

  CHECK(FreeLibrary(library));
  if (failures == 0) printf("ABI host: every slot and field as MSVC lays them out\n");
  return failures == 0 ? 0 : 1;
}
