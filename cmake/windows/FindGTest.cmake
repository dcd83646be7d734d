# GoogleTest for the Windows cross-builds: built with the cross compiler from the build machine's
# GoogleTest sources (Debian's googletest package). Defines GTest::gtest, GTest::gtest_main,
# GTest::gmock and GTest::gmock_main.
set(CARDBLE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to cross-build")
if(NOT TARGET GTest::gmock AND EXISTS ${CARDBLE_GOOGLETEST_SOURCE}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${CARDBLE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(target gtest gtest_main gmock gmock_main)
    # Not our code: its warnings are not ours to fail on.
    target_compile_options(${target} PRIVATE -Wno-error)
  endforeach()
endif()
include(FindPackageHandleStandardArgs)
set(CARDBLE_GTEST_TARGETS_DEFINED FALSE)
if(TARGET GTest::gmock)
  set(CARDBLE_GTEST_TARGETS_DEFINED TRUE)
endif()
find_package_handle_standard_args(GTest REQUIRED_VARS CARDBLE_GOOGLETEST_SOURCE
                                                      CARDBLE_GTEST_TARGETS_DEFINED)
