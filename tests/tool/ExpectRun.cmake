# Runs the cardble tool once and checks how it ended.
#   -DTOOL=<path> -DARGS=<arguments separated by |> -DEXIT=<expected exit status>
#   [-DMATCH=<regular expression that stdout and stderr together must match>]
#   [-DWORKDIR=<directory to run in, emptied first: the RFDuino frame log accumulates there>]
#   [-DBLOCK=<name of a folder made in WORKDIR first, where the tool would write a file>]
#   [-DTWICE=ON: runs it again, and the second output must be the first, every time stamp too]
string(REPLACE "|" ";" arguments "${ARGS}")
if(WORKDIR)
  file(REMOVE_RECURSE "${WORKDIR}")
  file(MAKE_DIRECTORY "${WORKDIR}")
  if(BLOCK)
    file(MAKE_DIRECTORY "${WORKDIR}/${BLOCK}")
  endif()
else()
  set(WORKDIR ".")
endif()
execute_process(COMMAND "${TOOL}" ${arguments} WORKING_DIRECTORY "${WORKDIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
message("${out}${err}")
if(NOT status STREQUAL "${EXIT}")
  message(FATAL_ERROR "cardble ${arguments}: exit status ${status}, expected ${EXIT}")
endif()
if(DEFINED MATCH AND NOT "${out}${err}" MATCHES "${MATCH}")
  message(FATAL_ERROR "cardble ${arguments}: the output does not match \"${MATCH}\"")
endif()
if(TWICE)
  execute_process(COMMAND "${TOOL}" ${arguments} WORKING_DIRECTORY "${WORKDIR}"
                  RESULT_VARIABLE again_status OUTPUT_VARIABLE again_out ERROR_VARIABLE again_err
                  TIMEOUT 120)
  if(NOT "${again_status}:${again_out}${again_err}" STREQUAL "${status}:${out}${err}")
    message(FATAL_ERROR "cardble ${arguments}: a second run said otherwise:\n${again_out}${again_err}")
  endif()
endif()
