# SPDX-License-Identifier: Apache-2.0
# vorn_library(NAME DEPS <targets...>)
# A folder is one library: every .cpp below it is a source, except *_test.cpp (gtest
# sources, built into NAME_tests) and *_main.cpp (program entry points, built by the folder
# itself). Headers sit beside their sources and are included from the repository root,
# e.g. #include "platform/secret_buffer.h".
#
# One source tree for Linux and Windows, and the suffix of a file decides where it is built:
# NAME_windows.cpp (NAME_windows_test.cpp) for Windows only, NAME_posix.cpp
# (NAME_posix_test.cpp) for every other system, and any other file for every system. No file
# takes the place of another: NAME.cpp beside NAME_posix.cpp and NAME_windows.cpp holds what
# the two systems share. Tests of POSIX behaviour that keep a plain name are listed in
# VORN_POSIX_ONLY_TESTS by their folder.

# Whether `src` belongs to the system being built for.
function(vorn_source_is_for_target src out)
  get_filename_component(stem ${src} NAME_WE)
  get_filename_component(name ${src} NAME)
  set(wanted TRUE)
  if(stem MATCHES "_windows(_test)?$")
    if(NOT WIN32)
      set(wanted FALSE)
    endif()
  elseif(stem MATCHES "_posix(_test)?$")
    if(WIN32)
      set(wanted FALSE)
    endif()
  elseif(WIN32 AND name IN_LIST VORN_POSIX_ONLY_TESTS)
    set(wanted FALSE)
  endif()
  set(${out} ${wanted} PARENT_SCOPE)
endfunction()

function(vorn_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources "")
  set(test_sources "")
  foreach(src IN LISTS all_sources)
    vorn_source_is_for_target(${src} for_target)
    if(NOT for_target)
      continue()
    endif()
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(NOT src MATCHES "_main\\.cpp$")
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  if(lib_sources)
    add_library(${name} STATIC ${lib_sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()  # a folder whose first sources are still to come
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(test_sources AND VORN_TESTS)
    add_executable(${name}_tests ${test_sources})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} vorn_test_support GTest::gtest GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE
      VORN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      VORN_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(CMAKE_CROSSCOMPILING)
      # Listing the tests would start the emulator at build time; run the binary whole.
      add_test(NAME ${name}_tests COMMAND ${name}_tests WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    else()
      gtest_discover_tests(${name}_tests
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "VORN_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    endif()
  endif()
endfunction()
