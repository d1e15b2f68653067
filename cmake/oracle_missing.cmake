# SPDX-License-Identifier: Apache-2.0
# A ctest stand-in for tests whose oracle was missing when the build was configured:
#   cmake -DWHAT=<tests> -DMISSING=<what is missing and how to install it> -P oracle_missing.cmake
# It fails when the test command requires every oracle (VORN_REQUIRE_ORACLES=1) and
# otherwise prints "SKIPPED:", which the test's SKIP_REGULAR_EXPRESSION turns into a skip.
if("$ENV{VORN_REQUIRE_ORACLES}" STREQUAL "1")
  message(FATAL_ERROR "${WHAT} cannot run: ${MISSING}; VORN_REQUIRE_ORACLES=1 requires every oracle")
endif()
message("SKIPPED: ${WHAT} cannot run: ${MISSING}")
