/* A host written in C against the header's C view: the three exports, the callback types, the
 * connection's fields and its slots called through its table. It runs the host example's world
 * (CARDBLE_WORLD): a reader that answers a command, pushes a card swipe and then a block it cannot
 * decode. Built from the build tree by ctest and from an install prefix with pkg-config by
 * scripts/install-check.sh. Exit status 0 when every check held. */
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#include <cardble/cardble.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* Reached from this file's folder, so that the host builds with the package's flags alone. */
#include "../support/HostCheck.h"

static char foundName[256];
static atomic_int foundCount;
static void CARDBLE_CDECL OnFound(const char* name, const DeviceFoundInfo* info) {
  if (atomic_fetch_add(&foundCount, 1) == 0 && info->size == 36)
    strncpy(foundName, name, sizeof foundName - 1);
}

/* Kept from the callbacks, which run on the library's notification thread. */
static atomic_int statusReady; /* 01 01 seen */
static atomic_int messageLength;
static iConnection* _Atomic dataConnection;
static void* _Atomic dataContext;
static void CARDBLE_CDECL OnData(iConnection* connection, const unsigned char* data, int32_t length,
                                 void* context) {
  atomic_store(&dataConnection, connection);
  atomic_store(&dataContext, context);
  if (length == 2 && data[0] == 0x01 && data[1] == 0x01)
    atomic_store(&statusReady, 1);
  else if (length > 2)
    atomic_store(&messageLength, length);
}

static atomic_int heardCode;
static ConnectionListener* _Atomic heardSelf;
static char heardText[64];
static void CARDBLE_THISCALL OnConnectionEvent(ConnectionListener* self, int32_t code,
                                               const char* text, int32_t value) {
  (void)value;
  strncpy(heardText, text, sizeof heardText - 1);
  atomic_store(&heardSelf, self);
  atomic_store(&heardCode, code);
}
static const ConnectionListenerSlots listenerSlots = {OnConnectionEvent};
static ConnectionListener listener = {&listenerSlots};

/* Up to 10 s of real time for a callback on one of the library's threads. */
static int WaitFor(atomic_int* value) {
  const struct timespec pause = {0, 10 * 1000 * 1000};
  for (int i = 0; i < 1000 && atomic_load(value) == 0; ++i) nanosleep(&pause, NULL);
  return atomic_load(value) != 0;
}

static void CheckFieldsAndPlainSlots(iConnection* reader) {
  CHECK(reader->dataCallback == NULL && reader->listener == NULL);
  CHECK(reader->slots->GetName(reader) == reader->name);
  CHECK(reader->slots->MatchName(reader, reader->name));
  CHECK(!reader->slots->MatchName(reader, "another reader"));
  CHECK(reader->slots->SetDecoderValue(reader, 42));
  CHECK(reader->decoderValue == 42);
  static const DecoderMapEntry entries[2] = {{1, 10}, {2, 20}};
  const DecoderMap map = {entries, 2};
  CHECK(!reader->slots->SetDecoderMap(reader, map));
  int32_t count = 99;
  CHECK(!reader->slots->DecoderFetch(reader, 1, 2, &count, 3, 4));
  CHECK(count == 0);
  CHECK(reader->slots->GetConnectionType(reader, 0) == 7);
}

/* Command out, 01 01 back through the data callback, then the answer through Receive. */
static void CheckCommandExchange(iConnection* reader, int* context) {
  reader->slots->SetDataCallback(reader, OnData, context);
  CHECK(reader->dataCallback == OnData && reader->dataContext == context);
  static const unsigned char command[] = {0x00, 0xc1};
  CHECK(reader->slots->Send(reader, command, 2, 0) == 0);
  CHECK(WaitFor(&statusReady));
  CHECK(atomic_load(&dataConnection) == reader && atomic_load(&dataContext) == context);
  unsigned char response[64];
  int32_t length = sizeof response;
  CHECK(reader->slots->Receive(reader, response, &length) == 0);
  CHECK(length == 4 && memcmp(response, "\xc1\x02\x90\x00", 4) == 0);
}

int main(void) {
  CHECK(EnumDevices(OnFound) == 1);
  CHECK(strcmp(foundName, "BLE://Reader 1") == 0);
  iConnection* reader = OpenConnection(foundName);
  CHECK(reader != NULL);
  if (reader == NULL) return 1;
  CHECK(strcmp(reader->name, "dummy") == 0);
  CheckFieldsAndPlainSlots(reader);
  reader->listener = &listener;
  int context = 7;
  CheckCommandExchange(reader, &context);
  CHECK(WaitFor(&messageLength));
  CHECK(atomic_load(&messageLength) == 60);
  CHECK(WaitFor(&heardCode));
  CHECK(atomic_load(&heardCode) == 17 && atomic_load(&heardSelf) == &listener);
  CHECK(strcmp(heardText, "Decompress data error") == 0);
  reader->slots->DestroyConnection(reader, 1);
  if (failures == 0) printf("C host: exports, fields and slots as the header declares them\n");
  return failures == 0 ? 0 : 1;
}
