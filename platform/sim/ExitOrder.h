// When the exit handlers of the simulated world run, compared with the end of the process's other
// threads, which decides whether the world's own thread can still be joined there.
#pragma once

namespace cardble::sim {

// True when a handler given to std::atexit by this code runs while the process's other threads
// still run: always on Linux, and on Windows when the world is linked into the program itself
// (the test suites, the tool), whose exit() runs the handlers before ExitProcess ends the
// threads. False inside a DLL, whose handlers the loader runs as it unloads the DLL: at the
// process's end the system has ended every other thread by then.
bool ExitHandlersRunWithThreadsAlive();

}  // namespace cardble::sim
