# cardble's CMake package in the Windows zip: find_package(cardble) gives the cardble::cardble
# target for the architecture being built (x86/ or x64/ beside this folder), with the include
# folder of cardble/cardble.h. A C++ host compiles the header as C++20.
get_filename_component(_cardble_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_cardble_arch x64)
else()
  set(_cardble_arch x86)
endif()
# MSVC-compatible linkers take cardble.lib; GNU ld takes the mingw-w64 import library.
if(MSVC OR CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC" OR CMAKE_C_SIMULATE_ID STREQUAL "MSVC")
  set(_cardble_implib "${_cardble_root}/${_cardble_arch}/cardble.lib")
else()
  set(_cardble_implib "${_cardble_root}/${_cardble_arch}/libcardble.dll.a")
endif()

if(NOT TARGET cardble::cardble)
  add_library(cardble::cardble SHARED IMPORTED)
  set_target_properties(
    cardble::cardble
    PROPERTIES IMPORTED_LOCATION "${_cardble_root}/${_cardble_arch}/cardble.dll"
               IMPORTED_IMPLIB "${_cardble_implib}"
               INTERFACE_INCLUDE_DIRECTORIES "${_cardble_root}/include")
endif()
set(cardble_FOUND TRUE)
unset(_cardble_root)
unset(_cardble_arch)
unset(_cardble_implib)
