# cardble for 32-bit Windows: cmake -S . -B build-win32 --toolchain cmake/mingw-w64-i686.cmake
# Its programs run under Debian's wine32:i386 only.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CARDBLE_MINGW_TRIPLET i686-w64-mingw32)
set(CARDBLE_WINE_LOADER /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
