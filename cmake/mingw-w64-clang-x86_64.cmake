# cardble for 64-bit Windows built by clang and lld, with a PDB beside the DLL:
#   cmake -S . -B build-win64-pdb --toolchain cmake/mingw-w64-clang-x86_64.cmake
set(CARDBLE_MINGW_CLANG ON)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
