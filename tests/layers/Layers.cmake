# Included by tests/CMakeLists.txt in every platform's build.
# Each layer compiles against the layers below it and cannot reach the ones above: a header of a
# higher layer is not on its include path. The sources are not needed for this, only each
# target's own include folders.
#   target | a header it may include | a header of a layer above
set(CARDBLE_LAYER_CASES
    "cardble_seam|seam/Platform.h|gatt/GattDeviceContext.h"
    "cardble_base|base/DiagnosticLog.h|gatt/TorvexOverGatt.h"
    "cardble_sim|seam/Platform.h|gatt/TorvexOverGatt.h"
    "cardble_record|record/RecordingPlatform.h|gatt/TorvexOverGatt.h"
    "cardble_gatt|gatt/TorvexOverGatt.h|readers/packet/RFDuino.h"
    "cardble_readers|readers/packet/RFDuino.h|boundary/LibraryState.h"
    "cardble_boundary|boundary/LibraryState.h|platform/sim/SimWorld.h"
    "cardble_posix|seam/KernelServices.h|gatt/GattDeviceContext.h"
    "cardble_bluez|seam/Platform.h|gatt/TorvexOverGatt.h"
    "cardble_win32|seam/Platform.h|gatt/TorvexOverGatt.h"
    "cardble|cardble/cardble.h|gatt/RawDataStore.h"
    "cardble_tool_lib|platform/sim/SimWorld.h|gatt/TorvexOverGatt.h"
    "cardble_tool_platform|cardble/cardble.h|gatt/TorvexOverGatt.h")
foreach(case ${CARDBLE_LAYER_CASES})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 target)
  list(GET parts 1 allowed)
  list(GET parts 2 forbidden)
  if(NOT TARGET ${target})
    continue()
  endif()
  # A host sees what the library gives its users; a layer sees its own include path.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY" OR target STREQUAL "cardble")
    set(property INTERFACE_INCLUDE_DIRECTORIES)
  else()
    set(property INCLUDE_DIRECTORIES)
  endif()
  add_test(NAME Layers.${target}
           COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER}
                   "-DINCLUDES=$<JOIN:$<TARGET_PROPERTY:${target},${property}>,|>"
                   -DALLOWED=${allowed} -DFORBIDDEN=${forbidden}
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/layers/${target}
                   -P ${CMAKE_CURRENT_LIST_DIR}/CheckInclude.cmake)
  set_tests_properties(Layers.${target} PROPERTIES TIMEOUT 120)
endforeach()
