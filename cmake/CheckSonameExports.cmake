# Fails the build unless the shared library defines exactly EnumDevices, OpenConnection and
# SetGlobalFlag in its dynamic symbol table.
#   cmake -DNM=<nm> -DLIBRARY=<libcardble.so> -P CheckExports.cmake
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
string(REGEX MATCHALL "(^|\n)[^ \n]+ [A-Za-z]" entries "${table}")
set(names)
foreach(entry ${entries})
  string(REGEX REPLACE "^\n?([^ ]+) .*" "\\1" name "${entry}")
  # The version node the map's anonymous version adds is no symbol a host could call.
  if(NOT name MATCHES "^@")
    list(APPEND names ${name})
  endif()
endforeach()
list(SORT names)
if(NOT names STREQUAL "EnumDevices;OpenConnection;SetGlobalFlag")
  message(FATAL_ERROR "${LIBRARY} exports '${names}', want EnumDevices;OpenConnection;SetGlobalFlag")
endif()
