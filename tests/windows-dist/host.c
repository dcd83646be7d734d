/* A C host built from the unpacked Windows zip alone (scripts/windows-dist.sh): the header, the
 * generated version header and an import library are enough to compile and link it, and the DLL to
 * run it. Exit status 0 when every check held.
 *   host.exe VERSION                  the version the zip was made for; no reader is expected
 *   host.exe VERSION READER COMMAND   (the simulated DLL) READER must be listed; the host opens it,
 *                                     sends COMMAND (hex), which makes the reader read a card, and
 *                                     waits for the card's data */
#include <cardble/cardble.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static int found;
static const char* wanted;
static int wantedFound;
static void CARDBLE_CDECL OnFound(const char* name, const DeviceFoundInfo* info) {
  (void)info;
  printf("host.c: listed %s\n", name);
  ++found;
  if (wanted != NULL && strcmp(name, wanted) == 0) wantedFound = 1;
}

/* Status events are a few bytes; a card's data is longer. Only its length is kept: card data is
 * not printed. */
enum { kShortestCard = 16 };
static atomic_int cardLength;
static void CARDBLE_CDECL OnData(iConnection* connection, const unsigned char* data, int32_t length,
                                 void* context) {
  (void)connection;
  (void)data;
  (void)context;
  if (length >= kShortestCard) atomic_store(&cardLength, (int)length);
}

static int HexToBytes(const char* hex, unsigned char* out, int room) {
  const int length = (int)strlen(hex) / 2;
  if (length == 0 || length > room || strlen(hex) % 2 != 0) return -1;
  for (int i = 0; i < length; ++i) {
    char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
    char* end = NULL;
    out[i] = (unsigned char)strtoul(pair, &end, 16);
    if (*end != 0) return -1;
  }
  return length;
}

/* Opens the reader, sends the command and waits up to 10 s for a card's data. */
static int ReadOneCard(const char* reader, const char* commandHex) {
  unsigned char command[64];
  const int commandLength = HexToBytes(commandHex, command, (int)sizeof command);
  if (commandLength < 0) {
    fprintf(stderr, "host.c: %s is not a command in hex\n", commandHex);
    return 1;
  }
  iConnection* connection = OpenConnection(reader);
  if (connection == NULL) {
    fprintf(stderr, "host.c: %s did not open\n", reader);
    return 1;
  }
  connection->slots->SetDataCallback(connection, OnData, NULL);
  const int32_t sent = connection->slots->Send(connection, command, commandLength, 0);
  for (int waited = 0; sent == 0 && atomic_load(&cardLength) == 0 && waited < 1000; ++waited)
    Sleep(10);
  connection->slots->DestroyConnection(connection, 1);
  if (sent != 0 || atomic_load(&cardLength) == 0) {
    fprintf(stderr, "host.c: %s: Send answered %d, and no card's data came\n", reader, (int)sent);
    return 1;
  }
  printf("host.c: %s: a card's data, %d bytes\n", reader, atomic_load(&cardLength));
  return 0;
}

int main(int argc, char** argv) {
  if ((argc != 2 && argc != 4) || strcmp(argv[1], CARDBLE_VERSION_STRING) != 0) {
    fprintf(stderr, "host.c: the header says %s, the zip %s\n", CARDBLE_VERSION_STRING,
            argc >= 2 ? argv[1] : "(not given)");
    return 1;
  }
  wanted = argc == 4 ? argv[2] : NULL;
  const int32_t listed = EnumDevices(OnFound);
  printf("host.c: cardble %s, EnumDevices gave %d, %d reader(s)\n", CARDBLE_VERSION_STRING,
         (int)listed, found);
  if (wanted != NULL) {
    if (!wantedFound) {
      fprintf(stderr, "host.c: %s was not listed\n", wanted);
      return 1;
    }
    return ReadOneCard(wanted, argv[3]);
  }
  /* No reader of that name was listed: the library answers with no connection. */
  if (OpenConnection("no such reader") != NULL) {
    fprintf(stderr, "host.c: a connection to a reader never listed\n");
    return 1;
  }
  return 0;
}
