# SPDX-License-Identifier: MIT
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS tap EXPORT tap-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TAP_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tap)
install(FILES ${TAP_DETAIL_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tap/detail)

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tap)
install(EXPORT tap-targets NAMESPACE tap:: DESTINATION ${config_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tap-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tap-config.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tap-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tap-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/tap-config-version.cmake ${CMAKE_CURRENT_LIST_DIR}/TapDiscoverTests.cmake
  DESTINATION ${config_dir})

# Found relative to where it lies, so that an install moved or made with
# `cmake --install --prefix` still points at itself.
file(RELATIVE_PATH pc_prefix /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" pc_prefix "${pc_prefix}")
foreach(dir libdir includedir)
  string(TOUPPER ${dir} upper)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${upper}}")
    set(pc_${dir} "${CMAKE_INSTALL_${upper}}")
  else()
    set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${upper}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tap.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tap.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tap.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Manual pages: every page in man/, and for every other name in a page's
# NAME section, and every variable in its ENVIRONMENT section, a page that
# sources it, so that `man 3 NAME` finds each one and a name added to a page
# cannot be left without its link.
file(GLOB tap_pages ${PROJECT_SOURCE_DIR}/man/*.3)
install(FILES ${tap_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
# Configured again when a page changes, so that its names are read again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tap_pages})
set(tap_links ${CMAKE_CURRENT_BINARY_DIR}/man3)
file(REMOVE_RECURSE ${tap_links})
file(MAKE_DIRECTORY ${tap_links})
foreach(page ${tap_pages})
  get_filename_component(page_file ${page} NAME)
  file(STRINGS ${page} lines REGEX "^\\.(Sh|Nm|Nd|It Ev) ")
  set(section "")
  foreach(line ${lines})
    set(name "")
    if(line MATCHES "^\\.Sh (.*)")
      set(section "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^\\.Nd ")
      set(section "")
    elseif(section STREQUAL "NAME" AND line MATCHES "^\\.Nm ([A-Za-z_][A-Za-z0-9_]*)")
      set(name ${CMAKE_MATCH_1})
    elseif(section STREQUAL "ENVIRONMENT" AND line MATCHES "^\\.It Ev ([A-Z_][A-Z0-9_]*)")
      set(name ${CMAKE_MATCH_1})
    endif()
    # A variable that two pages describe goes to the one that tells most
    # of it, which is not tap(3), the overview.
    if(name AND NOT "${name}.3" STREQUAL page_file AND
       NOT (page_file STREQUAL "tap.3" AND EXISTS ${tap_links}/${name}.3))
      file(WRITE ${tap_links}/${name}.3 ".so man3/${page_file}\n")
    endif()
  endforeach()
endforeach()
install(DIRECTORY ${tap_links}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
