/* A C host built from the unpacked Windows zip alone (scripts/windows-dist.sh): the header, the
 * generated version header and an import library are enough to compile and link it, and the DLL to
 * run it. Arguments: the version the zip was made for. Exit status 0 when every check held. */
#include <cardble/cardble.h>
#include <stdio.h>
#include <string.h>

static int found;
static void CARDBLE_CDECL OnFound(const char* name, const DeviceFoundInfo* info) {
  (void)name;
  (void)info;
  ++found;
}

int main(int argc, char** argv) {
  if (argc != 2 || strcmp(argv[1], CARDBLE_VERSION_STRING) != 0) {
    fprintf(stderr, "host.c: the header says %s, the zip %s\n", CARDBLE_VERSION_STRING,
            argc == 2 ? argv[1] : "(not given)");
    return 1;
  }
  const int32_t listed = EnumDevices(OnFound);
  printf("host.c: cardble %s, EnumDevices gave %d, %d reader(s)\n", CARDBLE_VERSION_STRING,
         (int)listed, found);
  /* No reader of that name was listed: the library answers with no connection. */
  if (OpenConnection("no such reader") != NULL) {
    fprintf(stderr, "host.c: a connection to a reader never listed\n");
    return 1;
  }
  return 0;
}
