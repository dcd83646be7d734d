# The cardble tool's tests that run it as a user would: every example scenario passes, the demo
# passes, bad scenario files end with exit status 2 and a message naming the place, and a
# capture decodes as Bluetooth ATT. Included from tool/CMakeLists.txt.
enable_testing()
set(tool_tests ${PROJECT_SOURCE_DIR}/tests/tool)
set(tool_work ${CMAKE_CURRENT_BINARY_DIR}/tool-tests)

function(cardble_tool_test name exit match)
  string(REPLACE ";" "|" arguments "${ARGN}")
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:cardble_cli> "-DARGS=${arguments}"
                   -DEXIT=${exit} "-DMATCH=${match}" -DWORKDIR=${tool_work}/${name}
                   -P ${tool_tests}/ExpectRun.cmake)
  set_tests_properties(${name} PROPERTIES TIMEOUT 120)
endfunction()

file(GLOB examples CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.json)
# On the virtual clock an example says the same, at the same times, in every run.
foreach(example ${examples})
  get_filename_component(name ${example} NAME_WE)
  add_test(NAME ToolExample.${name}
           COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:cardble_cli> "-DARGS=run|${example}"
                   -DEXIT=0 "-DMATCH=PASS .*\\(virtual clock\\)" -DTWICE=ON
                   -DWORKDIR=${tool_work}/ToolExample.${name} -P ${tool_tests}/ExpectRun.cmake)
  set_tests_properties(ToolExample.${name} PROPERTIES TIMEOUT 240)
endforeach()

cardble_tool_test(ToolDemo 0 "TorvexB v1\\.0.*%B41111111111111.*RFDUINO\\.log; its last line: Total : 1   Drop Frame : 0.*PASS demo" demo)
# A frame log that cannot be written (a folder has its name) is said so, with the reason.
add_test(NAME ToolDemoFrameLogUnwritable
         COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:cardble_cli> -DARGS=demo -DEXIT=0
                 "-DMATCH=== RFDuino frames could not be written to [^\n]*RFDUINO\\.log: Is a directory"
                 -DWORKDIR=${tool_work}/ToolDemoFrameLogUnwritable -DBLOCK=RFDUINO.log
                 -P ${tool_tests}/ExpectRun.cmake)
cardble_tool_test(ToolDemoJsonTimes 0 "{\"event\":\"frame_log\",\"path\":\"[^\"]*RFDUINO\\.log\",\"written\":true,\"counts\":\"Total : 1 [^\"]*\",\"time_ms\":[0-9]+}\n{\"event\":\"result\",\"passed\":true,\"message\":\"\",\"time_ms\":[0-9]+,\"clock\":\"virtual\"}"
                  demo --json)
cardble_tool_test(ToolScan 0 "BLE://RFDuino  friendly name \"RFDuino\".*BLEEMV://Ostrand.*BLEEMVT://Brevan.*enumerated  8 " scan)
# The send is printed when it is issued, before the reader's answer; its result when Send returns.
cardble_tool_test(ToolOpen 0 "send        0056\n.*Ostrand v1\\.0.*closed      BLEEMV://Ostrand"
                  open BLEEMV://Ostrand --send 0056 --receive --for 2)
cardble_tool_test(ToolOpenUnknownName 1 "BLE://Nobody did not open" open BLE://Nobody --for 0)
cardble_tool_test(ToolRunJson 0 "{\"event\":\"send\",\"hex\":\"0056\",\"time_ms\":[0-9]+}\n{\"event\":\"write\",\"device\":0,\"device_name\":\"TorvexB\",\"characteristic\":\"[-0-9a-f]+\",\"hex\":\"56\",.*{\"event\":\"data\",\"hex\":\"0101\",\"length\":2,\"time_ms\":[0-9]+}.*{\"event\":\"result\",\"passed\":true"
                  run ${PROJECT_SOURCE_DIR}/examples/torvex-b.json --json)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
cardble_tool_test(ToolVersion 0 "^cardble ${version_pattern}\n$" --version)
cardble_tool_test(ToolOpenJoinedOption 0 "send        0056\n.*sent        result 0.*closed      BLEEMV://Ostrand"
                  open BLEEMV://Ostrand --send=0056 --for=1)
cardble_tool_test(ToolUnknownOption 2 "unknown option --fast \\(see cardble run --help\\)" run x.json --fast)
cardble_tool_test(ToolMissingFile 2 "cardble run: no-such\\.json: cannot be read: No such file or directory" run no-such.json)

# file | the place and what the message must name
set(bad_files
    "not-json|line 3, column 34: not JSON: syntax error"
    "unknown-operation|/devices/0/faults/0/operation: unknown operation \"explode\""
    "malformed-hex|/host/1/send: malformed hex \"00zz\""
    "odd-length-hex|/devices/0/script/0/hex: odd-length hex \"01000\""
    "unknown-uuid-form|/devices/0/services/0/uuid: unknown UUID form"
    "unknown-uuid-in-expectation|/expect/1/characteristic: unknown UUID form \"cb60202\""
    "unknown-step-key|/host/1/sned: unknown key"
    "unknown-top-key|/expected: unknown key"
    "unknown-event-field|/expect/0/hexx: unknown key"
    "duplicate-key|/devices/0/present: duplicate key"
    "tiny-time-scale|/time_scale: must be a number from 0.001 to 10000"
    "huge-time-scale|/time_scale: must be a number from 0.001 to 10000"
    "answer-beyond-64-bits|/devices/0/faults/0/answers/0: answer does not fit in 32 bits"
    "answer-beyond-32-bits|/expect/0/answer: answer does not fit in 32 bits"
    "answer-below-32-bits|/expect/0/answer: answer does not fit in 32 bits"
    "integer-with-a-sub-tree|/host/0/wait_ms: must be a whole number, not an array"
    # Recordings cut short or edited by hand.
    "recording-truncated|line 17, column 92: not JSON: syntax error"
    "recording-notification-before-open|/devices/0/script/0/at_ms: expected a whole number of milliseconds"
    "recording-edited-characteristic|/devices/0/script/0/notify: no characteristic 0508e6f8-ad82-898f-f843-e3410cb60209 on this device"
    "recording-edited-expectation|/expect/2/txt: unknown key")
foreach(case ${bad_files})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 message)
  string(REGEX REPLACE "([][.()\\\\*+?^$])" "\\\\\\1" pattern "${message}")
  set(path ${tool_tests}/bad/${file}.json)
  cardble_tool_test(ToolBadScenario.${file} 2 "cardble run: ${path}: ${pattern}" run ${path})
endforeach()

# Files no reader of the format could mean: nested far deeper than the format goes (once enough
# to exhaust a recursive reader's stack), a device that never ends, a file beyond the size bound.
string(REPEAT "[" 50000 deep)
file(WRITE ${tool_work}/deep-nesting.json "{\"devices\": ${deep}")
cardble_tool_test(ToolBadScenario.deep-nesting 2
                  "cardble run: [^ ]*deep-nesting\\.json: /devices(/0)+: nested deeper than 32 levels"
                  run ${tool_work}/deep-nesting.json)
cardble_tool_test(ToolBadWorld.deep-nesting 2
                  "cardble scan: [^ ]*deep-nesting\\.json: /devices(/0)+: nested deeper than 32 levels"
                  scan --world ${tool_work}/deep-nesting.json)
cardble_tool_test(ToolBadWorld.not-a-regular-file 2 "cardble scan: /dev/zero: is not a regular file"
                  scan --world /dev/zero)
file(WRITE ${tool_work}/oversized.json "{\"description\": \"")
string(REPEAT "x" 65536 block)
foreach(i RANGE 64)
  file(APPEND ${tool_work}/oversized.json "${block}")
endforeach()
file(APPEND ${tool_work}/oversized.json "\"}")
cardble_tool_test(ToolBadScenario.oversized 2 "cardble run: [^ ]*oversized\\.json: is larger than 4 MiB"
                  run ${tool_work}/oversized.json)

# A step that names a connection whose open failed fails the run, naming it.
file(WRITE ${tool_work}/connection-not-open.json
     "{\"host\": [{\"open\": \"BLE://Nobody\"}, {\"send\": \"0056\", \"connection\": 1}]}")
cardble_tool_test(ToolRunConnectionNotOpen 1 "FAIL [^\n]*: /host/1: connection 1 is not open"
                  run ${tool_work}/connection-not-open.json)

add_test(NAME ToolCaptureDecodesAsAtt
         COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:cardble_cli>
                 -DSCENARIO=${PROJECT_SOURCE_DIR}/examples/torvex-c-writeback-block.json
                 -DCAPTURE=${tool_work}/capture.btsnoop -P ${tool_tests}/CheckCapture.cmake)
set_tests_properties(ToolCaptureDecodesAsAtt PROPERTIES TIMEOUT 120 SKIP_REGULAR_EXPRESSION "SKIPPED: ")

add_test(NAME ToolSimulatorReadmeDeviceOpens
         COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:cardble_cli>
                 -DREADME=${PROJECT_SOURCE_DIR}/platform/sim/README.md
                 -DWORKDIR=${tool_work}/readme-device -P ${tool_tests}/ReadmeDevice.cmake)
set_tests_properties(ToolSimulatorReadmeDeviceOpens PROPERTIES TIMEOUT 120)

# Record and replay: each scenario run while recording, its recording replayed, the same host
# and device events required: with card data redacted, kept, and with the commands redacted too.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(cardble_round_trip name scenario mode)
  add_test(NAME ToolRecordRoundTrip.${name}.${mode}
           COMMAND ${Python3_EXECUTABLE} ${tool_tests}/record_round_trip.py
                   $<TARGET_FILE:cardble_cli> ${scenario} ${tool_work}/record/${name}.${mode} ${mode}
                   ${ARGN})
  set_tests_properties(ToolRecordRoundTrip.${name}.${mode} PROPERTIES TIMEOUT 120)
endfunction()
foreach(example ${examples})
  get_filename_component(name ${example} NAME_WE)
  foreach(mode redacted kept commands)
    cardble_round_trip(${name} ${example} ${mode})
  endforeach()
endforeach()
# Readers whose card data only the library's own framing tells apart from framing, each with the
# card bytes its reader sends and the framing of each of its card data values: what the host never
# sees (a dropped block, a message that died, a read's surplus) must not be kept either, nor any
# card byte beyond the framing. Packs that came twice or out of order replay alike, and so does a
# reader that went away and came back, and interfaces whose detail call failed, counted where
# they were listed.
set(track 2542353431333333303038393031313131385e434152442f544553545e32383132313031303030303030303030303030303f)
set(coded 2542353431333303303002383930313104385e434152442f544553545e3238313231303130300d3f)
foreach(leak
    "torvex-c-another-characteristic|--card=${track}|--framing=1,1,1,1"
    "died-full-block-then-plain|--card=${track},${coded}|--framing=3,0,1"
    "ostrand-dropped-type|--card=${track},${coded}|--framing=1,3c"
    "read-beyond-status|--card=${track},${coded}3f3535|--framing=3c43"
    "two-byte-card-message|--card=0137|--framing=1,1"
    "pack-sent-twice|--card=${track},${coded}"
    "header-pack-last|--card=${track},${coded}"
    "reader-comes-back"
    "interface-detail-fails")
  string(REPLACE "|" ";" leak ${leak})
  list(POP_FRONT leak name)
  cardble_round_trip(${name} ${tool_tests}/leaks/${name}.json redacted ${leak})
endforeach()
# Two readers open at once: each value of either keeps only its own framing.
cardble_round_trip(two-readers-framing ${PROJECT_SOURCE_DIR}/examples/two-readers.json redacted
                   --framing=0,1,1,1,1,1)
# A host switches the recording on from outside, by the environment.
cardble_round_trip(demo ${PROJECT_SOURCE_DIR}/examples/demo.json environment)
# Ctrl-C, SIGTERM or SIGHUP in `cardble open --record`, Ctrl-C in `cardble run --record`, leave
# a complete recording.
add_test(NAME ToolRecordInterrupted
         COMMAND ${Python3_EXECUTABLE} ${tool_tests}/record_interrupted.py
                 $<TARGET_FILE:cardble_cli> ${PROJECT_SOURCE_DIR}/examples/torvex-b.json
                 ${tool_work}/record/interrupted)
set_tests_properties(ToolRecordInterrupted PROPERTIES TIMEOUT 120)
# How a recording reaches its file: mode, atomic replacement, links, targets that are not regular
# files, and recordings that cannot be written.
add_test(NAME ToolRecordFile
         COMMAND ${Python3_EXECUTABLE} ${tool_tests}/record_file.py
                 $<TARGET_FILE:cardble_cli> ${PROJECT_SOURCE_DIR}/examples/torvex-b.json
                 ${tool_work}/record/file)
set_tests_properties(ToolRecordFile PROPERTIES TIMEOUT 300)
# Keeping card data is said on stderr; the recording options go with --record.
cardble_tool_test(ToolRecordKeepingCardDataSaysSo 0
                  "cardble: recording to [^\n]*kept\\.json keeps card data as it came"
                  run ${PROJECT_SOURCE_DIR}/examples/torvex-b.json --record kept.json --keep-card-data)
cardble_tool_test(ToolRecordOptionsWithoutRecord 2
                  "--keep-card-data and --redact-commands go with --record FILE"
                  open BLE://TorvexB --redact-commands --for 0)
# A capture or recording that could not be written fails the command, says so, and is an event.
cardble_tool_test(ToolCaptureUnwritten 1
                  "FAIL [^\n]*: the capture /dev/full was not written[^\n]*\n.*cardble: the capture /dev/full was not written"
                  run ${PROJECT_SOURCE_DIR}/examples/torvex-b.json --capture /dev/full)
cardble_tool_test(ToolCaptureUnwrittenJson 1
                  "{\"event\":\"capture_failed\",\"file\":\"/dev/full\",\"time_ms\":[0-9]+}\n{\"event\":\"result\",\"passed\":false"
                  run ${PROJECT_SOURCE_DIR}/examples/torvex-b.json --capture=/dev/full --json)
cardble_tool_test(ToolCaptureUnwrittenOpen 1 "capture_failed +/dev/full  was not written"
                  open BLE://TorvexB --for 0 --capture /dev/full)
cardble_tool_test(ToolRecordingUnwritten 1
                  "{\"event\":\"recording_failed\",\"file\":\"no-such-folder/recording\\.json\"}"
                  open BLE://TorvexB --for 0 --json --record no-such-folder/recording.json)
# option=value with nothing after it | the subcommand and its other arguments
foreach(case "--capture|run;x.json" "--record|open;BLE://TorvexB" "--world|scan")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 option)
  list(SUBLIST parts 1 -1 command)
  list(GET command 0 subcommand)
  cardble_tool_test(ToolEmptyFileName.${subcommand} 2 "cardble ${subcommand}: ${option} needs a file name"
                    ${command} ${option}=)
endforeach()
cardble_tool_test(ToolVersionRefusesArguments 2 "cardble: --version takes no arguments, not \"extra\"" --version extra)
# --send: pairs of hex digits in either case, at least the host's leading byte.
foreach(case "0x56|takes pairs of hex digits, not \"0x56\"" "005|takes pairs of hex digits, not \"005\""
             "00zz|takes pairs of hex digits, not \"00zz\"" "|needs at least the host's leading byte")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 value)
  list(GET parts 1 message)
  string(MAKE_C_IDENTIFIER "x${value}" name)
  cardble_tool_test(ToolSendRefused.${name} 2 "cardble open: --send ${message}"
                    open BLE://TorvexB --for 0 --send=${value})
endforeach()
cardble_tool_test(ToolSendUpperCase 0 "send        00C1|send        00c1" open BLE://TorvexB --for 0 --send 00C1)
# `cardble show` loaded in headless Chromium: lanes, marks, spans, faults and time-outs in the DOM;
# screenshots kept under artifacts/.
add_test(NAME ToolShowInBrowser
         COMMAND ${Python3_EXECUTABLE} ${tool_tests}/show_in_browser.py $<TARGET_FILE:cardble_cli>
                 ${tool_work}/show ${CMAKE_BINARY_DIR}/artifacts
                 ${PROJECT_SOURCE_DIR}/examples/swipe-end-time-out.json:timeout
                 ${PROJECT_SOURCE_DIR}/examples/retried-writes.json:fault)
set_tests_properties(ToolShowInBrowser PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
