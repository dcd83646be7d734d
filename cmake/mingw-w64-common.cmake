# Shared part of the mingw-w64 toolchain files; CARDBLE_MINGW_TRIPLET and CARDBLE_WINE_LOADER are
# set by the file of each architecture.
set(CMAKE_SYSTEM_NAME Windows)
# The -posix compilers: std::thread, std::mutex and friends need winpthreads.
if(CARDBLE_MINGW_CLANG)
  # clang and lld over mingw-w64's runtime, which write the debug information as a PDB for Windows
  # debuggers (WindowsDll.cmake). clang does not recognise Debian's gcc folders (12-posix), so the
  # posix thread model's C++ headers and libraries are named here.
  file(GLOB CARDBLE_MINGW_GCC_DIR LIST_DIRECTORIES true /usr/lib/gcc/${CARDBLE_MINGW_TRIPLET}/*-posix)
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET ${CARDBLE_MINGW_TRIPLET})
  set(CMAKE_CXX_COMPILER_TARGET ${CARDBLE_MINGW_TRIPLET})
  # --sysroot: mingw-w64's headers and libraries only; clang would otherwise also search the build
  # machine's /usr/include. -femulated-tls: thread_local as gcc has it on mingw-w64 (emutls), which
  # libstdc++ was built with: its own thread-local variables (those of std::call_once) are otherwise
  # not found. clang 14's CodeView of a namespace-scope or static-member thread_local under
  # emulated TLS does not link: the code keeps such variables in functions. None is of class type:
  # at a thread's end emutls may free a variable's storage before its destructor runs.
  set(CARDBLE_MINGW_COMPILE_INIT "-gcodeview --sysroot=/usr/${CARDBLE_MINGW_TRIPLET} -femulated-tls")
  set(CMAKE_C_FLAGS_INIT "${CARDBLE_MINGW_COMPILE_INIT}")
  set(CMAKE_CXX_FLAGS_INIT
      "${CARDBLE_MINGW_COMPILE_INIT} -nostdinc++ -isystem ${CARDBLE_MINGW_GCC_DIR}/include/c++ -isystem ${CARDBLE_MINGW_GCC_DIR}/include/c++/${CARDBLE_MINGW_TRIPLET} -isystem ${CARDBLE_MINGW_GCC_DIR}/include/c++/backward"
  )
  # -B: gcc's crtbegin.o and crtend.o, not mingw-w64's empty ones (made for LLVM's unwinder). They
  # register the program's DWARF unwind tables with libgcc's unwinder, which on i686 (no SEH)
  # finds no frame without them: every throw there would end in std::terminate.
  set(CARDBLE_MINGW_LINK_INIT "-fuse-ld=lld -B${CARDBLE_MINGW_GCC_DIR} -L${CARDBLE_MINGW_GCC_DIR}")
  set(CMAKE_C_STANDARD_LIBRARIES "-lpthread")
  set(CMAKE_CXX_STANDARD_LIBRARIES "-lpthread")
  # The checks of the DLL's tables read GNU objdump's listing.
  set(CMAKE_OBJDUMP ${CARDBLE_MINGW_TRIPLET}-objdump CACHE FILEPATH "")
else()
  set(CMAKE_C_COMPILER ${CARDBLE_MINGW_TRIPLET}-gcc-posix)
  set(CMAKE_CXX_COMPILER ${CARDBLE_MINGW_TRIPLET}-g++-posix)
  set(CARDBLE_MINGW_LINK_INIT "")
endif()
set(CMAKE_RC_COMPILER ${CARDBLE_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CARDBLE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and the DLL carry their own libgcc, libstdc++ and winpthreads, so that only DLLs
# of Windows itself remain to be found when they load.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static ${CARDBLE_MINGW_LINK_INIT}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static ${CARDBLE_MINGW_LINK_INIT}")

# GoogleTest and nlohmann-json for the Windows side, built or staged from the build machine's
# sources (cmake/windows/Find*.cmake).
set(CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/windows)
# nlohmann-json is header-only and, as on Linux, on every compile's include path: the folder that
# Findnlohmann_json.cmake stages holds nlohmann/ alone, so /usr/include itself never is.
set(CARDBLE_NLOHMANN_JSON_STAGED ${CMAKE_BINARY_DIR}/nlohmann-json-include)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${CARDBLE_NLOHMANN_JSON_STAGED})

# ctest runs the Windows programs under Wine; tests are listed when ctest runs, not while building,
# so that a build needs no Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CARDBLE_WINE_LOADER})
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
