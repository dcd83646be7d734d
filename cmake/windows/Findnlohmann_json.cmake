# nlohmann-json for the Windows cross-builds: the header-only library of the build machine, seen
# through a folder of the build that holds nlohmann/ alone, so that no other header of the build
# machine's /usr/include can reach the cross compiler (CARDBLE_NLOHMANN_JSON_STAGED, from the
# toolchain). Defines nlohmann_json::nlohmann_json.
find_path(CARDBLE_NLOHMANN_JSON_HEADERS nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(CARDBLE_NLOHMANN_JSON_HEADERS)
  # The version macros live in json.hpp, or in detail/abi_macros.hpp from 3.11 on.
  file(GLOB version_headers ${CARDBLE_NLOHMANN_JSON_HEADERS}/nlohmann/json.hpp
       ${CARDBLE_NLOHMANN_JSON_HEADERS}/nlohmann/detail/abi_macros.hpp)
  set(version_lines "")
  foreach(header ${version_headers})
    file(STRINGS ${header} lines REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+")
    list(APPEND version_lines ${lines})
  endforeach()
  foreach(part MAJOR MINOR PATCH)
    string(REGEX REPLACE ".*NLOHMANN_JSON_VERSION_${part} +([0-9]+).*" "\\1" ${part}
                         "${version_lines}")
  endforeach()
  set(nlohmann_json_VERSION ${MAJOR}.${MINOR}.${PATCH})
  set(staged ${CARDBLE_NLOHMANN_JSON_STAGED})
  if(NOT EXISTS ${staged}/nlohmann)
    file(MAKE_DIRECTORY ${staged})
    file(CREATE_LINK ${CARDBLE_NLOHMANN_JSON_HEADERS}/nlohmann ${staged}/nlohmann SYMBOLIC)
  endif()
  if(NOT TARGET nlohmann_json::nlohmann_json)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                                  ${staged})
  endif()
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(nlohmann_json REQUIRED_VARS CARDBLE_NLOHMANN_JSON_HEADERS
                                  VERSION_VAR nlohmann_json_VERSION)
