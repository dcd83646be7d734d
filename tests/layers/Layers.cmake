# Included in every platform's build: by tests/CMakeLists.txt, and by tests/win32/CMakeLists.txt
# where the real Windows platform is built without the test suites.
# Each layer compiles against the layers it builds on and cannot reach the others: a header of a
# layer above it, or beside it, is not on its include path. The sources are not needed for this,
# only each target's own include folders. The recorder and the GATT core stand side by side on
# base/ and the seam, neither seeing the other; a platform sees the seam alone.

# cardble_layer_check(target MAY <headers it may include> NOT <headers it must not find>):
# Layers.<target>, when the build has that target.
function(cardble_layer_check target)
  cmake_parse_arguments(PARSE_ARGV 1 check "" "" "MAY;NOT")
  if(NOT TARGET ${target})
    return()
  endif()
  # A host sees what the library gives its users; a layer sees its own include path.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY" OR target STREQUAL "cardble")
    set(property INTERFACE_INCLUDE_DIRECTORIES)
  else()
    set(property INCLUDE_DIRECTORIES)
  endif()
  string(REPLACE ";" "," allowed "${check_MAY}")
  string(REPLACE ";" "," forbidden "${check_NOT}")
  add_test(NAME Layers.${target}
           COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER}
                   "-DINCLUDES=$<JOIN:$<TARGET_PROPERTY:${target},${property}>,|>"
                   -DALLOWED=${allowed} -DFORBIDDEN=${forbidden}
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/layers/${target}
                   -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckInclude.cmake)
  set_tests_properties(Layers.${target} PROPERTIES TIMEOUT 120)
endfunction()

# The seam and the platforms, which see nothing of the library above the seam.
cardble_layer_check(cardble_seam MAY seam/Platform.h
                    NOT base/LibraryMutex.h record/SessionRecorder.h gatt/GattDeviceContext.h)
cardble_layer_check(cardble_sim MAY seam/Platform.h
                    NOT base/DiagnosticLog.h record/RecordingPlatform.h gatt/TorvexOverGatt.h)
cardble_layer_check(cardble_posix MAY seam/KernelServices.h
                    NOT base/EnvironmentVariable.h record/SessionRecorder.h
                        gatt/GattDeviceContext.h)
cardble_layer_check(cardble_bluez MAY seam/Platform.h seam/ServiceUuids.h
                    NOT base/Uuid.h record/RecordingPlatform.h gatt/TorvexOverGatt.h)
cardble_layer_check(cardble_win32 MAY seam/Platform.h seam/NoThrow.h
                    NOT base/LibraryMutex.h record/RecordingPlatform.h gatt/TorvexOverGatt.h)
# What the recorder and the core share.
cardble_layer_check(cardble_base MAY seam/Platform.h base/DiagnosticLog.h
                    NOT record/SessionRecorder.h gatt/TorvexOverGatt.h platform/sim/SimWorld.h)
# The recorder, which sees neither the core nor the boundary that calls it; the file and the
# journal, which see nothing of the library.
cardble_layer_check(cardble_record MAY base/FramingObserver.h record/RecordingPlatform.h
                    NOT gatt/TorvexOverGatt.h readers/packet/RFDuino.h boundary/LibraryState.h
                        hostabi/HostBoundary.h)
cardble_layer_check(cardble_recording_files MAY record/SessionJournal.h
                    NOT record/RecordingPlatform.h base/HexText.h seam/Platform.h)
# The core and the readers, which never see the recorder.
cardble_layer_check(cardble_gatt MAY base/FramingObserver.h gatt/TorvexOverGatt.h
                    NOT record/SessionRecorder.h record/RecordingPlatform.h
                        readers/packet/RFDuino.h)
cardble_layer_check(cardble_readers MAY readers/packet/RFDuino.h
                    NOT record/SessionRecorder.h boundary/LibraryState.h hostabi/HostBoundary.h)
# The boundary, over the readers and the recorder's host side.
cardble_layer_check(cardble_boundary
                    MAY boundary/LibraryState.h hostabi/HostBoundary.h record/SessionRecorder.h
                    NOT platform/sim/SimWorld.h)
# The hosts: the library's users see its header, and the tool the recording's file and journal.
cardble_layer_check(cardble MAY cardble/cardble.h
                    NOT gatt/RawDataStore.h record/SessionRecorder.h seam/Platform.h)
cardble_layer_check(cardble_tool_lib MAY platform/sim/SimWorld.h record/SessionJournal.h
                    NOT gatt/TorvexOverGatt.h record/RecordingPlatform.h base/DiagnosticLog.h)
cardble_layer_check(cardble_tool_platform MAY cardble/cardble.h record/SessionJournal.h
                    NOT gatt/TorvexOverGatt.h record/RecordingPlatform.h seam/Platform.h)
