# cardble for 32-bit Windows built by clang and lld, with a PDB beside the DLL:
#   cmake -S . -B build-win32-pdb --toolchain cmake/mingw-w64-clang-i686.cmake
set(CARDBLE_MINGW_CLANG ON)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-i686.cmake)
