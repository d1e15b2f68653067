# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts in place, and the Debian package `cpack -G DEB` makes of it.
include(GNUInstallDirs)

install(TARGETS vorn-decrypt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The page's header names the project's version (CMakeLists.txt), whatever the source says.
file(READ ${PROJECT_SOURCE_DIR}/man/vorn-decrypt.1 man_page)
string(REGEX REPLACE "(\\.TH [^\n]*\"vorn-decrypt )[^\"]*\"" "\\1${PROJECT_VERSION}\""
       man_page "${man_page}")
file(WRITE ${PROJECT_BINARY_DIR}/man/vorn-decrypt.1.tmp "${man_page}")
file(COPY_FILE ${PROJECT_BINARY_DIR}/man/vorn-decrypt.1.tmp ${PROJECT_BINARY_DIR}/man/vorn-decrypt.1
     ONLY_IF_DIFFERENT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/vorn-decrypt.1)
install(FILES ${PROJECT_BINARY_DIR}/man/vorn-decrypt.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The manual page renders without a single groff warning.
find_program(GROFF_EXECUTABLE groff)
if(GROFF_EXECUTABLE)
  add_test(NAME man_page_lint
           COMMAND ${GROFF_EXECUTABLE} -man -Tutf8 -ww -z ${PROJECT_SOURCE_DIR}/man/vorn-decrypt.1)
  set_tests_properties(man_page_lint PROPERTIES FAIL_REGULAR_EXPRESSION "warning|error")
else()
  add_test(NAME man_page_lint
           COMMAND ${CMAKE_COMMAND} -DWHAT=man_page_lint
                   "-DMISSING=groff is not installed (install it: apt-get install groff-base)"
                   -P ${PROJECT_SOURCE_DIR}/cmake/oracle_missing.cmake)
  set_tests_properties(man_page_lint PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
endif()

set(CPACK_PACKAGE_NAME vorn-decrypt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The package's Maintainer, in the one place every package and changelog takes it from.
set(CPACK_PACKAGE_CONTACT "The vorn-decrypt project <vorn-decrypt@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Depends is computed from the libraries the installed binary links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${PROJECT_DESCRIPTION}.
 vorn-decrypt reads a vault directory or a backup container, never writes
 to it, and writes the notes, attachments and snapshots as plain files.
 The credential is read from the terminal or the first line of standard
 input, never from the command line.")
include(CPack)

# The released package's control file (scripts/release.sh): the same fields, for the static
# program, which depends on no package. release.sh fills in @INSTALLED_SIZE@ and @BUILT_USING@
# (the source packages of the LGPL libraries linked in).
set(INSTALLED_SIZE @INSTALLED_SIZE@)
set(BUILT_USING @BUILT_USING@)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian-control.in ${PROJECT_BINARY_DIR}/debian-control @ONLY)

# The release's notices: scripts/notices.sh lists what a linker map says went into a program
# and refuses a library without a licence entry (scripts/notices_test.sh, small maps).
find_program(DPKG_QUERY_EXECUTABLE dpkg-query)
if(DPKG_QUERY_EXECUTABLE)
  add_test(NAME release_notices COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/notices_test.sh)
endif()
