# Runs one Windows program under Wine over the fake Bluetooth stack and checks how it ended.
#   -DEMULATOR=<loader command, | separated> -DARGS=<program and arguments, | separated; %WORLD%
#   stands for the world file> -DWORLD=<world or scenario file> -DWORKDIR=<folder, emptied first>
#   [-DMATCH=<regular expression the output must match>] [-DENDS_OPEN=ON: the program ends with
#   its connection open] [-DREPLAY=<the simulated platform's cardble tool>
#   -DRECORDED=<regular expression>: the program records its session (CARDBLE_RECORD)]
# Time is real under Wine (the library sleeps in kernel32), so the world runs at time scale 1: a
# copy of the file with that scale is what the program reads, also through CARDBLE_WORLD. The run
# fails when the program fails, or when the fake stack reports device lists never destroyed,
# registrations never ended or device files never closed, which a program that ends with its
# connection open leaves to the process's end. A recording must be there whole (no temporary file
# left, JSON that parses), match RECORDED, and replay on the simulated platform with its
# expectations met.
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
file(READ "${WORLD}" text)
string(REGEX REPLACE "\"time_scale\": *[0-9.]+" "\"time_scale\": 1" text "${text}")
get_filename_component(name "${WORLD}" NAME)
set(world "${WORKDIR}/${name}")
file(WRITE "${world}" "${text}")
set(ENV{CARDBLE_WORLD} "${world}")

if(REPLAY)
  set(ENV{CARDBLE_RECORD} "recording.json")
endif()

string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "%WORLD%" "${world}" arguments "${ARGS}")
string(REPLACE "|" ";" arguments "${arguments}")
execute_process(COMMAND ${emulator} ${arguments} WORKING_DIRECTORY "${WORKDIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 100)
message("${out}${err}")
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "exit status ${status}")
endif()
if(NOT ENDS_OPEN AND "${out}${err}" MATCHES "never destroyed|never ended|never closed")
  message(FATAL_ERROR "the fake stack was left with live device lists, registrations or files")
endif()
if(MATCH AND NOT "${out}${err}" MATCHES "${MATCH}")
  message(FATAL_ERROR "the output does not match \"${MATCH}\"")
endif()

if(NOT REPLAY)
  return()
endif()
set(recording "${WORKDIR}/recording.json")
if(NOT EXISTS "${recording}" OR EXISTS "${recording}.partial")
  message(FATAL_ERROR "no whole recording: ${recording}")
endif()
file(READ "${recording}" recorded)
string(JSON expected ERROR_VARIABLE unusable LENGTH "${recorded}" expect)
if(unusable)
  message(FATAL_ERROR "the recording is no scenario: ${unusable}\n${recorded}")
endif()
if(NOT recorded MATCHES "${RECORDED}")
  message(FATAL_ERROR "the recording does not match \"${RECORDED}\":\n${recorded}")
endif()
unset(ENV{CARDBLE_RECORD})
unset(ENV{CARDBLE_WORLD})
execute_process(COMMAND "${REPLAY}" run recording.json WORKING_DIRECTORY "${WORKDIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 100)
string(REGEX MATCH "PASS [^\n]*" verdict "${out}")
message("replayed: ${verdict}${err}")
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the replay failed (exit status ${status}):\n${out}${err}")
endif()
