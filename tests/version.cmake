# SPDX-License-Identifier: MIT
# Fails when the header's version macros are not the project's version.
file(READ ${HEADER} header)
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "#define TAP_VERSION_${part} ([0-9]+)" found "${header}")
  list(APPEND declared ${CMAKE_MATCH_1})
endforeach()
list(JOIN declared "." declared)
if(NOT declared STREQUAL VERSION)
  message(FATAL_ERROR "tap.h declares version ${declared}, the project is ${VERSION}")
endif()
