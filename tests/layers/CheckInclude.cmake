# Compiles two one-line sources with a target's own include path: one including a header the
# target may use, which must compile, and one including a header of a layer above it, which must
# fail because that header is not found.
#   -DCXX=<compiler> -DINCLUDES=<the target's include folders, separated by |>
#   -DALLOWED=<header> -DFORBIDDEN=<header> -DWORK=<folder for the probes>
string(REPLACE "|" ";" folders "${INCLUDES}")
set(flags -std=c++20 -fsyntax-only -DCARDBLE_LIBRARY)
foreach(folder ${folders})
  list(APPEND flags "-I${folder}")
endforeach()
file(MAKE_DIRECTORY "${WORK}")

function(probe header result output)
  string(MAKE_C_IDENTIFIER "${header}" name)
  set(source "${WORK}/${name}.cpp")
  file(WRITE "${source}" "#include \"${header}\"\n")
  execute_process(COMMAND "${CXX}" ${flags} "${source}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 120)
  set(${result} ${status} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

probe("${ALLOWED}" status out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${ALLOWED} should compile with ${INCLUDES}:\n${out}")
endif()
probe("${FORBIDDEN}" status out)
if(status EQUAL 0)
  message(FATAL_ERROR "${FORBIDDEN} compiles with ${INCLUDES}: a backward include is possible")
endif()
string(FIND "${out}" "${FORBIDDEN}" named)
if(named EQUAL -1 OR NOT out MATCHES "No such file|not found")
  message(FATAL_ERROR "${FORBIDDEN} failed, but not because it was not found:\n${out}")
endif()
