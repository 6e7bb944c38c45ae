# SPDX-License-Identifier: MIT
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS tap EXPORT tap-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TAP_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tap)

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

# Manual pages: one for the operations, one for the comparisons, and a page
# for every other name that sources the one it is on.
install(FILES ${PROJECT_SOURCE_DIR}/man/tap.3 ${PROJECT_SOURCE_DIR}/man/tap_compare.3 ${PROJECT_SOURCE_DIR}/man/tap_checks.3
  ${PROJECT_SOURCE_DIR}/man/tap_isolate.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
foreach(name plan ok skip skip_all todo_start todo_end diag exit_status BAIL_OUT subtest_start subtest_end)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/man3/${name}.3 ".so man3/tap.3\n")
endforeach()
foreach(name is isnt cmp_ok like unlike tap_is tap_isnt tap_cmp_ok tap_like tap_unlike)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/man3/${name}.3 ".so man3/tap_compare.3\n")
endforeach()
foreach(name is_near is_mem dies_ok throws_ok lives_ok)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/man3/${name}.3 ".so man3/tap_checks.3\n")
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/man3/tap_isolated_child.3 ".so man3/tap_isolate.3\n")
install(DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man3/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
