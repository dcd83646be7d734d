// A C++ host built from the unpacked Windows zip alone with find_package(cardble) (see
// CMakeLists.txt beside it), as a Windows host project would. Arguments: the version the zip was
// made for. Exit status 0 when every check held.
#include <cardble/cardble.h>

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]) != CARDBLE_VERSION_STRING) {
    std::fprintf(stderr, "host.cpp: the header says %s, the zip %s\n", CARDBLE_VERSION_STRING,
                 argc == 2 ? argv[1] : "(not given)");
    return 1;
  }
  static int found = 0;
  const int32_t listed = EnumDevices([](const char*, const DeviceFoundInfo*) { ++found; });
  std::printf("host.cpp: cardble %s, EnumDevices gave %d, %d reader(s)\n", CARDBLE_VERSION_STRING,
              static_cast<int>(listed), found);
  // No reader of that name was listed: the library answers with no connection.
  if (OpenConnection("no such reader") != nullptr) {
    std::fprintf(stderr, "host.cpp: a connection to a reader never listed\n");
    return 1;
  }
  return 0;
}
