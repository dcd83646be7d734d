# Windows specifics of cardble.dll, included by the top-level CMakeLists for WIN32 builds.
#
# Exports: the three functions under their plain names, pinned by cardble.def. They are cdecl, which
# mingw-w64 exports undecorated on i686 too (only stdcall names would carry @n and need
# --kill-at). The export table is checked against the .def after linking.
target_sources(cardble PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cardble.def)
add_custom_command(TARGET cardble POST_BUILD
                   COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DDLL=$<TARGET_FILE:cardble>
                           -DDEF=${CMAKE_CURRENT_LIST_DIR}/cardble.def
                           -P ${CMAKE_CURRENT_LIST_DIR}/CheckExports.cmake)
# cardble.lib: the import library for MSVC-compatible linkers (the GNU cardble.dll.a is refused by
# an x86 link with SafeSEH checking on), made from the same .def by llvm-dlltool when it is there.
find_program(CARDBLE_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
if(CARDBLE_LLVM_DLLTOOL)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CARDBLE_COFF_MACHINE i386)
  else()
    set(CARDBLE_COFF_MACHINE i386:x86-64)
  endif()
  add_custom_command(TARGET cardble POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -DDLLTOOL=${CARDBLE_LLVM_DLLTOOL}
                             -DMACHINE=${CARDBLE_COFF_MACHINE}
                             -DDEF=${CMAKE_CURRENT_LIST_DIR}/cardble.def
                             -DOUT=$<TARGET_FILE_DIR:cardble>/cardble.lib
                             -P ${CMAKE_CURRENT_LIST_DIR}/CoffImportLibrary.cmake
                     BYPRODUCTS ${CMAKE_BINARY_DIR}/cardble.lib)
else()
  message(STATUS "llvm-dlltool not found: no cardble.lib for MSVC-compatible linkers")
endif()

# The version resource, from the project's version and the copyright line of LICENSE (the holder
# is also the company the resource names).
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE CARDBLE_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT CARDBLE_COPYRIGHT MATCHES "^Copyright \\([cC]\\) [0-9-]+ (.+)$")
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) <years> <holder>'")
endif()
set(CARDBLE_COPYRIGHT_HOLDER ${CMAKE_MATCH_1})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
enable_language(RC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cardble.rc.in ${CMAKE_BINARY_DIR}/cardble.rc @ONLY)
target_sources(cardble PRIVATE ${CMAKE_BINARY_DIR}/cardble.rc)

# Optimised builds ship the DLL stripped; its debug information goes to cardble.dll.debug beside
# it, which the DLL names (a GNU debug link) for debuggers that find it there.
if(CARDBLE_MINGW_CLANG)
  # clang's CodeView goes to cardble.pdb, which the DLL's debug directory names (GUID and age).
  target_link_options(cardble PRIVATE -Wl,--pdb=$<TARGET_FILE_DIR:cardble>/cardble.pdb)
elseif(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_custom_command(TARGET cardble POST_BUILD
                     COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:cardble>
                             $<TARGET_FILE:cardble>.debug
                     COMMAND ${CMAKE_OBJCOPY} --strip-debug --strip-unneeded
                             --add-gnu-debuglink=$<TARGET_FILE:cardble>.debug
                             $<TARGET_FILE:cardble>
                     BYPRODUCTS ${CMAKE_BINARY_DIR}/cardble.dll.debug)
endif()

# -static: libgcc, libstdc++ and winpthreads are linked in, so that only system DLLs remain in the
# import table (also checked by scripts/windows-build.sh).
target_link_options(cardble PRIVATE -static)

# The host programs that load the DLL under Wine (tests/win32).
option(CARDBLE_BUILD_WINDOWS_HOSTS "Build the host programs that load cardble.dll" ON)
if(CARDBLE_BUILD_WINDOWS_HOSTS)
  enable_testing()
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/win32 ${CMAKE_BINARY_DIR}/tests/win32)
endif()
