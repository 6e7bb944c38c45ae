# SPDX-License-Identifier: MIT
# Consumers of the header under each language standard it supports, and
# programs with names of their own, built with strict warnings (the
# compiler's, GCC or clang, as CMake has it) whatever TAP_WERROR says:
# that they build at all is half of the test. consumers_test.cpp runs them.
# Then the routes into a project that the README gives.
set(tap_consumers_dir ${CMAKE_CURRENT_BINARY_DIR}/consumers)
set(tap_consumers)
set(tap_consumer_library tap::tap)
function(tap_consumer name source)
  set(target consumer_${name})
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE ${tap_consumer_library})
  # The warnings a user's strict flags turn on, as each language has them.
  target_compile_options(${target} PRIVATE -pedantic -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion
    -Wdouble-promotion $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast> -Werror)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${tap_consumers_dir} ${ARGN})
  set(tap_consumers ${tap_consumers} ${target} PARENT_SCOPE)
endfunction()

# C89 under -pedantic, with GCC's and clang's extensions kept quiet.
tap_consumer(c90 standards.c C_STANDARD 90 C_EXTENSIONS OFF)
tap_consumer(gnu90 standards.c C_STANDARD 90 C_EXTENSIONS ON)
foreach(std 99 11 17)
  tap_consumer(c${std} standards.c C_STANDARD ${std} C_EXTENSIONS OFF)
endforeach()
foreach(std 11 14 17 20)
  tap_consumer(cxx${std} standards.cpp CXX_STANDARD ${std} CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
endforeach()

# Programs with globals of the short names link with the library as it is
# built here and as a shared library too, which exports only tap_ names.
get_target_property(tap_sources tap SOURCES)
list(TRANSFORM tap_sources PREPEND ${PROJECT_SOURCE_DIR}/)
add_library(tap_as_shared SHARED ${tap_sources})
target_include_directories(tap_as_shared PUBLIC ${PROJECT_SOURCE_DIR}/include PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_features(tap_as_shared PRIVATE cxx_std_17)
target_compile_options(tap_as_shared PRIVATE -fno-exceptions -fno-rtti -funwind-tables)
set_target_properties(tap_as_shared PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${tap_consumers_dir})
foreach(tap_consumer_library tap::tap tap_as_shared)
  set(suffix)
  if(tap_consumer_library STREQUAL "tap_as_shared")
    set(suffix _shared)
  endif()
  tap_consumer(own_names_c${suffix} own_names.c C_STANDARD 99 C_EXTENSIONS OFF)
  tap_consumer(own_names_cxx${suffix} own_names.cpp CXX_STANDARD 11 CXX_EXTENSIONS OFF)
  tap_consumer(own_free_names_cxx${suffix} own_names.cpp CXX_STANDARD 11 CXX_EXTENSIONS OFF)
  target_compile_definitions(consumer_own_free_names_cxx${suffix} PRIVATE OWN_FREE_NAMES)
endforeach()
set(tap_consumer_library tap::tap)
if(CMAKE_C_COMPILER_ID STREQUAL "GNU" AND CMAKE_C_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
  tap_consumer(float_types float_types.c C_STANDARD 11 C_EXTENSIONS ON)
endif()

# Types the library cannot hold exactly do not compile, with a message.
add_test(NAME refused_types
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/refused.sh ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} ${PROJECT_SOURCE_DIR})

# The README's automake recipe, as written.
find_program(AUTORECONF autoreconf)
if(AUTORECONF)
  add_test(NAME automake_recipe
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/automake_recipe.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/automake_recipe)
  set_tests_properties(automake_recipe PROPERTIES TIMEOUT 300 ENVIRONMENT "CC=${CMAKE_C_COMPILER}")
else()
  message(STATUS "autoreconf not found: the automake recipe is not tried (Debian: apt install automake)")
endif()

add_test(NAME install_recipe
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_recipe.sh ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/install_recipe)
add_test(NAME vendored
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/vendored.sh ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/vendored)
set_tests_properties(install_recipe vendored PROPERTIES TIMEOUT 300
  ENVIRONMENT "CC=${CMAKE_C_COMPILER};CXX=${CMAKE_CXX_COMPILER}")

if(GTest_FOUND)
  add_executable(tap_consumer_tests consumers_test.cpp run.cpp)
  target_link_libraries(tap_consumer_tests PRIVATE GTest::gtest_main)
  target_compile_features(tap_consumer_tests PRIVATE cxx_std_17)
  target_compile_definitions(tap_consumer_tests PRIVATE TAP_CONSUMERS="${tap_consumers_dir}")
  add_dependencies(tap_consumer_tests ${tap_consumers})
  tap_warnings(tap_consumer_tests)
  gtest_discover_tests(tap_consumer_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60)
endif()
