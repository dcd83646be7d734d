# How cardble is taken up by other projects: the cardble::cardble target, the shared library's
# version and exports, and the installed package (library, header, tool, CMake config files and
# a pkg-config file). Included by the top-level CMakeLists once the targets exist.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

add_library(cardble::cardble ALIAS cardble)

# The source folders targets name for their own build are no place an installed target may point
# to: keep them to the build tree.
function(cardble_keep_includes_to_build_tree target)
  get_target_property(folders ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set_target_properties(${target} PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES "$<BUILD_INTERFACE:${folders}>")
endfunction()
cardble_keep_includes_to_build_tree(cardble)
target_include_directories(cardble INTERFACE $<BUILD_INTERFACE:${CARDBLE_GENERATED_INCLUDE_DIR}>
                                             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(cardble PROPERTIES VERSION ${PROJECT_VERSION}
                                         SOVERSION ${PROJECT_VERSION_MAJOR})

if(NOT WIN32)
  set(cardble_map ${CMAKE_CURRENT_LIST_DIR}/cardble.map)
  target_link_options(cardble PRIVATE -Wl,--version-script=${cardble_map})
  set_property(TARGET cardble APPEND PROPERTY LINK_DEPENDS ${cardble_map})
  add_custom_command(TARGET cardble POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:cardble>
                             -P ${CMAKE_CURRENT_LIST_DIR}/CheckSonameExports.cmake
                     VERBATIM)
endif()

# Installed, the library finds what it needs beside itself (the simulated platform library on
# Linux) and the tool finds the library in the library folder next to its own.
file(RELATIVE_PATH cardble_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
if(TARGET cardble_sim AND NOT WIN32)
  set_target_properties(cardble cardble_sim PROPERTIES INSTALL_RPATH "$ORIGIN")
  set_target_properties(cardble_sim PROPERTIES VERSION ${PROJECT_VERSION}
                                               SOVERSION ${PROJECT_VERSION_MAJOR})
  # Exported too, since linking the library needs to know where its dependency lives.
  cardble_keep_includes_to_build_tree(cardble_sim)
  # Its link to the seam's headers is for building against it here, not for an installed user.
  get_target_property(sim_links cardble_sim INTERFACE_LINK_LIBRARIES)
  set_target_properties(cardble_sim PROPERTIES INTERFACE_LINK_LIBRARIES
                                               "$<BUILD_INTERFACE:${sim_links}>")
  install(TARGETS cardble_sim EXPORT cardbleTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
endif()
if(TARGET cardble_cli)
  set_target_properties(cardble_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${cardble_bin_to_lib}")
  install(TARGETS cardble_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(TARGETS cardble EXPORT cardbleTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/cardble/cardble.h
              ${CARDBLE_GENERATED_INCLUDE_DIR}/cardble/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/cardble)

set(cardble_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/cardble)
install(EXPORT cardbleTargets NAMESPACE cardble:: DESTINATION ${cardble_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/cardbleConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/cardbleConfig.cmake
                              INSTALL_DESTINATION ${cardble_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cardbleConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cardbleConfig.cmake
              ${PROJECT_BINARY_DIR}/cardbleConfigVersion.cmake
        DESTINATION ${cardble_cmake_dir})

file(RELATIVE_PATH cardble_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(${CMAKE_CURRENT_LIST_DIR}/cardble.pc.in ${PROJECT_BINARY_DIR}/cardble.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cardble.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
