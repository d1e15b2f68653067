#!/usr/bin/env bash
# Long explorations of the states a crash (power cut, kernel crash) can leave after an
# export: builds the decrypt unit tests in build/ (optimised, warnings as errors) and runs
# the crash-state tests with SAMPLES sampled states per model (weak POSIX, Windows on NTFS)
# and input, once for each of ROUNDS seeds from SEED on. The ordered-metadata states are
# explored exhaustively in every round. Each round prints, per input, the operations
# recorded, the states explored per model, the violations (with the crash state that shows
# each) and the time taken. Exits non-zero at the first round that finds a violation.
#
#   bash scripts/crash_explore.sh [SAMPLES] [ROUNDS] [SEED]      (default: 20000 1 26)
#
# Needs node and the libraries of tools/ (scripts/setup.sh) for the generated vault.
set -euo pipefail
cd "$(dirname "$0")/.."

samples=${1:-20000}
rounds=${2:-1}
seed=${3:-26}
jobs=${CRASH_BUILD_JOBS:-2}

if [[ ! -f build/CMakeCache.txt ]]; then
  cmake -S . -B build -DVORN_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
nice -n 10 cmake --build build -j"$jobs" --target vorn_decrypt_lib_tests >/dev/null

for ((round = 0; round < rounds; round++)); do
  echo "crash_explore.sh: seed $((seed + round)), $samples sampled states per model and input"
  VORN_REQUIRE_ORACLES=1 VORN_CRASH_SAMPLES=$samples VORN_CRASH_SEED=$((seed + round)) \
    build/decrypt/vorn_decrypt_lib_tests --gtest_brief=1 \
    --gtest_filter='CrashStates.NoCrashState*' | grep -E '^\[ crash|FAILED|PASSED'
done
