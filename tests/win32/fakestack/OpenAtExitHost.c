/* A host that ends its process with its connection still open, as a field application may: it
 * opens a reader, sends it a command, waits for the card's data and returns from main without
 * deleting the connection. A recording it switched on (CARDBLE_RECORD) is then written only as
 * the process ends, by cardble.dll while it is unloaded, after Windows has stopped the library's
 * threads wherever they were.
 *   cardble_open_at_exit_host NAME COMMAND
 * COMMAND in hex. Prints "data LENGTH" for each delivery; exit status 0 when the card's data (a
 * delivery longer than a status event) came within 10 s. */
#include <cardble/cardble.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

enum { kMostDeliveries = 16, kStatusLength = 2 };

static int32_t lengths[kMostDeliveries];
static atomic_int deliveries;
static atomic_int cardData;

static void CARDBLE_CDECL OnFound(const char* name, const DeviceFoundInfo* info) {
  (void)name;
  (void)info;
}

static void CARDBLE_CDECL OnData(iConnection* connection, const unsigned char* data, int32_t length,
                                 void* context) {
  (void)connection;
  (void)data;
  (void)context;
  const int index = atomic_load(&deliveries);
  if (index < kMostDeliveries) {
    lengths[index] = length;
    atomic_store(&deliveries, index + 1);
  }
  if (length > kStatusLength) atomic_store(&cardData, 1);
}

static int32_t HexBytes(const char* text, unsigned char* out, int32_t capacity) {
  int32_t count = 0;
  for (; text[0] != '\0' && text[1] != '\0' && count < capacity; text += 2) {
    const char pair[3] = {text[0], text[1], '\0'};
    out[count++] = (unsigned char)strtoul(pair, NULL, 16);
  }
  return count;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: cardble_open_at_exit_host NAME COMMAND\n");
    return 2;
  }
  EnumDevices(OnFound);
  iConnection* connection = OpenConnection(argv[1]);
  if (connection == NULL) {
    fprintf(stderr, "%s did not open\n", argv[1]);
    return 1;
  }
  connection->slots->SetDataCallback(connection, OnData, NULL);
  unsigned char command[64];
  const int32_t length = HexBytes(argv[2], command, sizeof command);
  if (connection->slots->Send(connection, command, length, 0) != 0) {
    fprintf(stderr, "the command was not sent\n");
    return 1;
  }
  for (int i = 0; i < 1000 && !atomic_load(&cardData); ++i) Sleep(10);
  const int seen = atomic_load(&deliveries);
  for (int i = 0; i < seen; ++i) printf("data %d\n", (int)lengths[i]);
  return atomic_load(&cardData) ? 0 : 1;
}
