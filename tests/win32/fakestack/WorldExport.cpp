#include "tests/win32/fakestack/FakeWorld.h"

extern "C" cardble::Platform* CardbleFakeWorld() { return &cardble::ThePlatform(); }
