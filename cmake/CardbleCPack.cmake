# The packages `cpack` makes from an installed build: a .tar.gz of the whole install, and Debian
# packages, one per install component, named as Debian names a library's packages:
#   libcardble0     the shared library (its SONAME's major version in the name) and its platform
#   libcardble-dev  the header, the unversioned link, the CMake package and the pkg-config file
#   cardble-tools   the cardble tool
# Split this way, a host application's package depends on libcardble0 alone, and a machine can
# hold the libraries of two major versions side by side once there is a 1.0.
set(CPACK_PACKAGE_NAME cardble)
set(CPACK_PACKAGE_VENDOR "cardble")
set(CPACK_PACKAGE_CONTACT "cardble maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Bluetooth Low Energy transport library for card readers")
set(CPACK_PACKAGE_DESCRIPTION
    "cardble lets a host application find magnetic-stripe and EMV card readers, open one and "
    "drive it over GATT: commands, responses and the card data the reader pushes.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The library's dependencies on the system's libraries come from dpkg-shlibdeps; the tool's are
# those of libcardble0, on which it depends (dpkg-shlibdeps, run on one package, would not find
# the library the tool links in the other).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# A shlibs file, so that a host's own package gets "Depends: libcardble0 (>= 0.1.0)" from
# dpkg-shlibdeps; with it, the package asks for ldconfig once installed.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libcardble${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libcardble-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME cardble-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS Runtime)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "the shared library a host loads")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "the header, CMake package and pkg-config file to build a host against")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "the cardble command-line host over the simulated readers")
include(CPack)
