# Compiles one-line sources with a target's own include path: each including a header the target
# may use, which must compile, or a header of a layer above it or beside it, which must fail
# because that header is not found.
#   -DCXX=<compiler> -DINCLUDES=<the target's include folders, separated by |>
#   -DALLOWED=<headers, separated by ,> -DFORBIDDEN=<headers, separated by ,>
#   -DWORK=<folder for the probes>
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

string(REPLACE "," ";" allowed "${ALLOWED}")
string(REPLACE "," ";" forbidden "${FORBIDDEN}")
foreach(header ${allowed})
  probe("${header}" status out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${header} should compile with ${INCLUDES}:\n${out}")
  endif()
endforeach()
foreach(header ${forbidden})
  probe("${header}" status out)
  if(status EQUAL 0)
    message(FATAL_ERROR "${header} compiles with ${INCLUDES}: a backward include is possible")
  endif()
  string(FIND "${out}" "${header}" named)
  if(named EQUAL -1 OR NOT out MATCHES "No such file|not found")
    message(FATAL_ERROR "${header} failed, but not because it was not found:\n${out}")
  endif()
endforeach()
