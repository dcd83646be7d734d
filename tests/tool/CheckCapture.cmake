# Writes a capture of one scenario and checks that tshark decodes it as Bluetooth ATT with
# handles and values: notifications, reads with their responses, write requests, each handle
# named by its service and characteristic from the discovery, no PDU beyond the MTU.
#   -DTOOL=<path> -DSCENARIO=<file> -DCAPTURE=<file to write>
find_program(TSHARK tshark)
if(NOT TSHARK)
  message("SKIPPED: tshark is not on PATH (Debian package tshark); the capture is not checked")
  return()
endif()
# Run alone, no other test has made the folder yet.
get_filename_component(capture_folder "${CAPTURE}" DIRECTORY)
file(MAKE_DIRECTORY "${capture_folder}")
execute_process(COMMAND "${TOOL}" run "${SCENARIO}" --capture "${CAPTURE}"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cardble run ${SCENARIO} --capture: exit status ${status}: ${err}")
endif()
execute_process(COMMAND "${TSHARK}" -r "${CAPTURE}" -V RESULT_VARIABLE status
                OUTPUT_VARIABLE decoded ERROR_VARIABLE err TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tshark cannot read ${CAPTURE}: ${err}")
endif()
foreach(expected
        "Bluetooth Attribute Protocol"
        "CID: Attribute Protocol \\(0x0004\\)"
        "Opcode: Handle Value Notification \\(0x1b\\)\n[^\n]*\n[^\n]*\n[^\n]*\n    Handle: 0x[0-9a-f]+[^\n]*\n(        \\[[^\n]*\n)*    Value: [0-9a-f]+"
        "Opcode: Read Response \\(0x0b\\)"
        "Opcode: Write Request \\(0x12\\)\n[^\n]*\n[^\n]*\n[^\n]*\n    Handle: 0x[0-9a-f]+[^\n]*\n(        \\[[^\n]*\n)*    Value: 010000"
        # The discovery before the traffic: the MTU, then every handle's service and characteristic.
        "Exchange MTU Response \\(0x03\\)"
        "Read By Group Type Response \\(0x11\\)"
        "Handle Value Notification[^\n]*\n[^\n]*\n[^\n]*\n[^\n]*\n    Handle: 0x0009[^\n]*\n        \\[Service UUID: 0508e6f8ad82898ff843e3410cb60102\\]\n        \\[UUID: 0508e6f8ad82898ff843e3410cb60202\\]"
        "Find Information Response \\(0x05\\)")
  if(NOT decoded MATCHES "${expected}")
    message(FATAL_ERROR "tshark's decoding of ${CAPTURE} lacks \"${expected}\"")
  endif()
endforeach()
if(decoded MATCHES "Malformed Packet")
  message(FATAL_ERROR "tshark finds malformed packets in ${CAPTURE}")
endif()
if(decoded MATCHES "ATT_MTU")
  message(FATAL_ERROR "tshark finds PDUs longer than the exchanged MTU in ${CAPTURE}")
endif()
