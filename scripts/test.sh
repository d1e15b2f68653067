#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Our own check: every source file names its licence and every C++ file is formatted as
# .clang-format says; then it builds the project three times with warnings as errors (g++ optimised,
# g++ with AddressSanitizer and UBSan, clang-19 optimised), runs every test in each build,
# and installs, runs and removes the Debian package; then cross-builds the Windows program
# and tests it under Wine against the Linux one (scripts/windows.sh). Every oracle a test
# compares against must be present (VORN_REQUIRE_ORACLES=1), and a skipped test fails the command.
# Then it runs every fuzz harness for 10 s (scripts/fuzz.sh: clang-19 with ASan and UBSan),
# which fails on any finding. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/spdx_check.sh
bash scripts/format_check.sh

jobs=$(nproc)
export VORN_REQUIRE_ORACLES=1
# Every build compiles through ccache (installed by setup.sh), so a second run, or a clone in
# another folder on the same machine, recompiles only what changed. Paths are hashed relative
# to the checkout, so the cache is shared between clones.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
fi
timings=()
run_build() {
  local name=$1 dir=$2; shift 2
  local start=$SECONDS
  echo "== $name"
  cmake -S . -B "$dir" -DVORN_WERROR=ON "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  local built=$SECONDS
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" 2>&1 | tee "$dir/ctest.log"
  # ctest passes a run with skipped tests; here a skip is lost coverage.
  if grep -E '\*\*\*Skipped|\(Skipped\)|\(Not Run\)' "$dir/ctest.log" >/dev/null; then
    echo "test.sh: $name: tests were skipped (see above); the test command runs every test" >&2
    exit 1
  fi
  timings+=("$name: build $((built - start)) s, tests $((SECONDS - built)) s")
}

run_build "g++ optimised build" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== Debian package"
bash scripts/package_test.sh build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_build "g++ sanitizer build (ASan + UBSan)" build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE=ON
run_build "clang-19 optimised build" build-clang -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19

echo "== the Windows program (cross-built with mingw-w64, tested under Wine)"
windows_start=$SECONDS
VORN_JOBS=$jobs bash scripts/windows.sh
timings+=("Windows program: $((SECONDS - windows_start)) s (build, unit tests and exports under Wine)")

echo "== fuzz harnesses, 10 s each"
fuzz_start=$SECONDS
FUZZ_BUILD_JOBS=$jobs bash scripts/fuzz.sh all 10
timings+=("fuzz harnesses: $((SECONDS - fuzz_start)) s (build and runs)")

# --- Reproducible release ------------------------------------------------------------------
# Every release file (the static Linux program, the Debian package, the Windows zip) built
# twice from a git archive of HEAD, the second time in another directory with another umask,
# time zone and user, and compared bit for bit; writes dist/ (scripts/release.sh).
echo "== release check: every release file built twice, bit for bit the same"
release_start=$SECONDS
VORN_JOBS=$jobs bash scripts/release.sh --check
timings+=("release check (two builds of every release file): $((SECONDS - release_start)) s")
# --- end of the reproducible release check --------------------------------------------------

echo "== all passed"
printf '   %s\n' "${timings[@]}"
