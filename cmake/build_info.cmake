# SPDX-License-Identifier: Apache-2.0
# The version and source commit, for the program to print: the target vorn_build_info gives
#   #include "vorn/build_info.h"    // vorn::kVersion, vorn::kSourceCommit
# The version has one home, project(... VERSION) in CMakeLists.txt. The commit is
# -DVORN_SOURCE_COMMIT=<id> when given (scripts/release.sh builds from an archive, without
# .git), else the checkout's HEAD at configure time.
if(NOT DEFINED VORN_SOURCE_COMMIT)
  set(VORN_SOURCE_COMMIT unknown)
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0)
      set(VORN_SOURCE_COMMIT ${head})
    endif()
    # Every move of HEAD (a commit, a checkout, a merge) is logged there: the next build
    # configures again, so the commit printed is never an older one.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path logs/HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(head_log AND EXISTS ${head_log})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_log})
    endif()
  endif()
endif()
if(NOT VORN_SOURCE_COMMIT MATCHES "^([0-9a-f]+|unknown)$")
  message(FATAL_ERROR "VORN_SOURCE_COMMIT must be a commit id in hexadecimal, not '${VORN_SOURCE_COMMIT}'")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_info.h.in
               ${PROJECT_BINARY_DIR}/generated/vorn/build_info.h @ONLY)
add_library(vorn_build_info INTERFACE)
target_include_directories(vorn_build_info INTERFACE ${PROJECT_BINARY_DIR}/generated)
