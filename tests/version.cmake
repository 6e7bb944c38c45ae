# SPDX-License-Identifier: MIT
# Fails when the header's version macros or meson's project version are not
# the project's version, so that a release changes all of them.
file(READ ${HEADER} header)
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "#define TAP_VERSION_${part} ([0-9]+)" found "${header}")
  list(APPEND declared ${CMAKE_MATCH_1})
endforeach()
list(JOIN declared "." declared)
if(NOT declared STREQUAL VERSION)
  message(FATAL_ERROR "tap.h declares version ${declared}, the project is ${VERSION}")
endif()
file(READ ${CMAKE_CURRENT_LIST_DIR}/../meson.build meson)
string(REGEX MATCH "version: '([0-9.]+)'" found "${meson}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "meson.build declares version '${CMAKE_MATCH_1}', the project is ${VERSION}")
endif()
