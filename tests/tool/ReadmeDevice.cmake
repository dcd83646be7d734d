# The simulator README's example device, taken from the README itself, opens and answers: its
# card swipe is read and its command answered.
#   -DTOOL=<cardble> -DREADME=<platform/sim/README.md> -DWORKDIR=<scratch folder>
file(READ "${README}" readme)
string(FIND "${readme}" "## Devices" devices)
string(SUBSTRING "${readme}" ${devices} -1 readme)
string(REGEX MATCH "```json\n([^`]*)```" found "${readme}")
if(NOT found)
  message(FATAL_ERROR "${README}: no json block under \"## Devices\"")
endif()
file(MAKE_DIRECTORY "${WORKDIR}")
file(WRITE "${WORKDIR}/world.json" "{\"devices\": [${CMAKE_MATCH_1}]}")
execute_process(COMMAND "${TOOL}" open "BLE://Reader 1" --world "${WORKDIR}/world.json"
                        --send 00c1 --receive --for 2
                WORKING_DIRECTORY "${WORKDIR}" RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err TIMEOUT 60)
message("${out}${err}")
if(NOT status EQUAL 0 OR NOT out MATCHES "opened      BLE://Reader 1\n.*receive     result 0, 10 bytes.*receive     result 0, 2 bytes")
  message(FATAL_ERROR "the README's device did not open and answer (exit status ${status})")
endif()
