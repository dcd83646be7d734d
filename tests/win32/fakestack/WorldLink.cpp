#include <cstdlib>

#include "tests/win32/fakestack/FakeKernel32.h"
#include "tests/win32/fakestack/FakeWorld.h"

namespace cardble::fakestack {
namespace {

using WorldFunction = Platform* (*)();

WorldFunction FindWorld() {
  // The host's own world first: the cardble tool drives the one it serves.
  win32::FarProc found = GetProcAddress(GetModuleHandleW(nullptr), "CardbleFakeWorld");
  if (found == nullptr) {
    // Stays loaded for the life of the process, as the world does.
    WinHandle module = LoadLibraryW(L"cardble_fakeworld.dll");
    if (module != nullptr) found = GetProcAddress(module, "CardbleFakeWorld");
  }
  return reinterpret_cast<WorldFunction>(found);
}

}  // namespace

Platform& World() {
  static Platform* const world = [] {
    WorldFunction find = FindWorld();
    if (find == nullptr) {
      ReportLine(
          "fake Bluetooth stack: no world (neither the host nor cardble_fakeworld.dll "
          "exports CardbleFakeWorld)");
      std::abort();
    }
    return find();
  }();
  return *world;
}

void ReportLine(const std::string& line) {
  const std::string text = line + "\n";
  Dword written = 0;
  WriteFile(GetStdHandle(kStdErrorHandle), text.data(), static_cast<Dword>(text.size()), &written,
            nullptr);
}

}  // namespace cardble::fakestack
