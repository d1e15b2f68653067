# SPDX-License-Identifier: Apache-2.0
# VORN_RELEASE: the program as the downloads carry it (scripts/release.sh makes them).
#
# Linux: one static PIE that runs on any x86-64 Linux kernel without a library installed;
# the program asks glibc for nothing that needs its run-time modules (no NSS lookups such as
# getpwnam, no iconv, no dlopen), which is what breaks a statically linked glibc elsewhere.
# Windows: the toolchain file already links everything statically.
#
# Both: no build path ends up in the binary, so the same commit built in another directory
# gives the same bytes (times come from SOURCE_DATE_EPOCH; nothing here reads the clock).
option(VORN_RELEASE "Build the program as released: static, with no build path in the binary" OFF)

if(VORN_RELEASE)
  # The linker's map of every program (maps/NAME.map): which archive members went in. The
  # release's notices are generated from it (scripts/notices.sh), so a library that comes in
  # cannot go unlisted.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/maps)
  add_link_options("LINKER:-Map=${PROJECT_BINARY_DIR}/maps/$<TARGET_PROPERTY:NAME>.map")
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
  if(NOT WIN32)
    # Static archives only, with the libraries they need in turn (libgcrypt -> libgpg-error).
    set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
    set(PKG_CONFIG_ARGN --static)
    set(ZLIB_USE_STATIC_LIBS ON)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    add_link_options(-static-pie)
  endif()
endif()
