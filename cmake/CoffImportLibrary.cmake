# Makes a COFF import library (the .lib an MSVC-compatible linker takes) from a .def file with
# llvm-dlltool. Names in the .def may carry their stdcall argument size (Name@8): that is how x86
# code refers to them; the DLL exports them undecorated, and x64 has no decoration at all.
#   cmake -DDLLTOOL=<llvm-dlltool> -DMACHINE=<i386|i386:x86-64> -DDEF=<file.def> -DOUT=<file.lib>
#         -P CoffImportLibrary.cmake
file(READ "${DEF}" text)
if(NOT MACHINE STREQUAL "i386")
  string(REGEX REPLACE "@[0-9]+" "" text "${text}")
endif()
set(def "${OUT}.def")
file(WRITE "${def}" "${text}")
execute_process(COMMAND "${DLLTOOL}" -m ${MACHINE} -k -d "${def}" -l "${OUT}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} could not make ${OUT} from ${DEF}")
endif()
