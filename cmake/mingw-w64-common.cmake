# Shared part of the mingw-w64 toolchain files; CARDBLE_MINGW_TRIPLET and CARDBLE_WINE_LOADER are
# set by the file of each architecture.
set(CMAKE_SYSTEM_NAME Windows)
# The -posix compilers: std::thread, std::mutex and friends need winpthreads.
set(CMAKE_C_COMPILER ${CARDBLE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CARDBLE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CARDBLE_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CARDBLE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and the DLL carry their own libgcc, libstdc++ and winpthreads, so that only DLLs
# of Windows itself remain to be found when they load.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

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
