/*
 * Exports the process's platform under the undecorated name that FindWorld looks up.
 */
#include "tests/win32/fakestack/FakeWorld.h"

extern "C" __declspec(dllexport) cardble::Platform* CardbleFakeWorld() {
  return &cardble::ThePlatform();
}
