# vorn_library(NAME DEPS <targets...>)
# A folder is one library: every .cpp below it is a source, except *_test.cpp (gtest
# sources, built into NAME_tests) and *_main.cpp (program entry points, built by the folder
# itself). Headers sit beside their sources and are included from the repository root,
# e.g. #include "platform/secret_buffer.h".
#
# One source tree for Linux and Windows: NAME_windows.cpp (or NAME_windows_test.cpp) is built
# for Windows only and takes the place of NAME.cpp (NAME_test.cpp) there; NAME_posix.cpp
# (NAME_posix_test.cpp) is built everywhere but Windows. Tests that need POSIX facilities
# and have no Windows twin are listed in VORN_POSIX_ONLY_TESTS by their folder.

# Whether `src` belongs to the system being built for.
function(vorn_source_is_for_target src all_sources out)
  get_filename_component(dir ${src} DIRECTORY)
  get_filename_component(stem ${src} NAME_WE)
  set(wanted TRUE)
  if(WIN32)
    if(stem MATCHES "_posix(_test)?$")
      set(wanted FALSE)
    elseif(NOT stem MATCHES "_windows(_test)?$")
      if(stem MATCHES "^(.*)_test$")
        set(twin ${dir}/${CMAKE_MATCH_1}_windows_test.cpp)
      else()
        set(twin ${dir}/${stem}_windows.cpp)
      endif()
      if(twin IN_LIST all_sources)
        set(wanted FALSE)
      endif()
      get_filename_component(name ${src} NAME)
      if(name IN_LIST VORN_POSIX_ONLY_TESTS)
        set(wanted FALSE)
      endif()
    endif()
  elseif(stem MATCHES "_windows(_test)?$")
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
    vorn_source_is_for_target(${src} "${all_sources}" for_target)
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
