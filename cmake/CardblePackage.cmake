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

# Installed, the library finds the simulated platform library in a folder of its own below the
# library folder (lib/cardble/), where no other program's link or load looks: that library exports
# the simulated world's C++ classes for the tool and the tests, and is no interface for anyone
# else. The tool finds both from the library folder next to its own.
file(RELATIVE_PATH cardble_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(cardble_private_libdir ${CMAKE_INSTALL_LIBDIR}/cardble)
if(TARGET cardble_sim AND NOT WIN32)
  set_target_properties(cardble PROPERTIES INSTALL_RPATH "$ORIGIN/cardble")
  set_target_properties(cardble_sim PROPERTIES VERSION ${PROJECT_VERSION}
                                               SOVERSION ${PROJECT_VERSION_MAJOR})
  # Exported too, since linking the library needs to know where its dependency lives.
  cardble_keep_includes_to_build_tree(cardble_sim)
  # Its link to the seam's headers is for building against it here, not for an installed user.
  get_target_property(sim_links cardble_sim INTERFACE_LINK_LIBRARIES)
  set_target_properties(cardble_sim PROPERTIES INTERFACE_LINK_LIBRARIES
                                               "$<BUILD_INTERFACE:${sim_links}>")
endif()
if(TARGET cardble_cli)
  set_target_properties(cardble_cli PROPERTIES
                        INSTALL_RPATH "$ORIGIN/${cardble_bin_to_lib};$ORIGIN/${cardble_bin_to_lib}/cardble")
endif()

# Whether cardble's files are installed: by default only when cardble is the project being built,
# so that a project taking it in with FetchContent or add_subdirectory installs only its own files
# unless it asks for cardble's too.
option(CARDBLE_INSTALL "Install the library, its header, the tool and the package files"
       ${PROJECT_IS_TOP_LEVEL})
if(NOT CARDBLE_INSTALL)
  return()
endif()

# Three components, which the Debian packages follow (CardbleCPack.cmake): Runtime (what a host
# loads), Development (what a host is built against) and Tools (the cardble tool).
if(TARGET cardble_sim AND NOT WIN32)
  install(TARGETS cardble_sim EXPORT cardbleTargets
          LIBRARY DESTINATION ${cardble_private_libdir} NAMELINK_SKIP COMPONENT Runtime)
endif()
if(TARGET cardble_cli)
  install(TARGETS cardble_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
endif()

install(TARGETS cardble EXPORT cardbleTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
                NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/cardble/cardble.h
              ${CARDBLE_GENERATED_INCLUDE_DIR}/cardble/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/cardble COMPONENT Development)
# MIT asks that the notice go with every copy. The folder is named here, not taken from
# CMAKE_INSTALL_DOCDIR, which names the project that first included GNUInstallDirs.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/cardble COMPONENT Runtime)

set(cardble_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/cardble)
install(EXPORT cardbleTargets NAMESPACE cardble:: DESTINATION ${cardble_cmake_dir}
        COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/cardbleConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/cardbleConfig.cmake
                              INSTALL_DESTINATION ${cardble_cmake_dir})
# Below 1.0 a minor version may break what the one before it offered, so a request for 0.y is met
# only by 0.y.z (at least the patch asked for); from 1.0 on, by the same major version.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(cardble_compatibility SameMinorVersion)
else()
  set(cardble_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cardbleConfigVersion.cmake
                                 COMPATIBILITY ${cardble_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/cardbleConfig.cmake
              ${PROJECT_BINARY_DIR}/cardbleConfigVersion.cmake
        DESTINATION ${cardble_cmake_dir} COMPONENT Development)

file(RELATIVE_PATH cardble_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(${CMAKE_CURRENT_LIST_DIR}/cardble.pc.in ${PROJECT_BINARY_DIR}/cardble.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cardble.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT Development)

if(PROJECT_IS_TOP_LEVEL)
  include(${CMAKE_CURRENT_LIST_DIR}/CardbleCPack.cmake)
endif()
