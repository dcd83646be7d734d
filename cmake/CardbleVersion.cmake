# The one version of cardble is the project's VERSION. This writes it into cardble/version.h,
# which cardble.h includes and which is installed beside it, and puts the folder holding it on the
# include path of everything built here.
set(CARDBLE_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
               ${CARDBLE_GENERATED_INCLUDE_DIR}/cardble/version.h @ONLY)
include_directories(${CARDBLE_GENERATED_INCLUDE_DIR})
