#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Long explorations of the states a crash (power cut, kernel crash) can leave after an
# export: builds the decrypt unit tests in build/ (optimised, warnings as errors) and runs
# the crash-state tests with SAMPLES sampled states per model (weak POSIX, Windows on NTFS)
# and input, once for each of ROUNDS seeds from SEED on. Every model visits every state of
# the run's end (from the last flush before the final rename on) in every round; the
# ordered-metadata states are explored exhaustively, or on a recording of more than 2,000
# operations exhaustively within 48 steps of each flush and of the final rename and at
# SAMPLES crash points between. Each round prints, per input, the operations recorded, the
# states explored per model, the violations (with the crash state that shows each) and the
# time taken; then checks that a missing tree flush and a tree flush that skips one note are
# found by each of the ROUNDS seeds. Exits non-zero at the first round that fails.
# With NOTES, the vault is a generated bulk vault of that many notes instead of the showcase.
#
#   bash scripts/crash_explore.sh [SAMPLES] [ROUNDS] [SEED] [NOTES]   (default: 20000 1 26 -)
#
# Needs node and the libraries of tools/ (scripts/setup.sh) for the generated vault.
set -euo pipefail
cd "$(dirname "$0")/.."

samples=${1:-20000}
rounds=${2:-1}
seed=${3:-26}
notes=${4:-0}
jobs=${CRASH_BUILD_JOBS:-2}

if [[ ! -f build/CMakeCache.txt ]]; then
  cmake -S . -B build -DVORN_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
nice -n 10 cmake --build build -j"$jobs" --target vorn_decrypt_lib_tests >/dev/null

for ((round = 0; round < rounds; round++)); do
  echo "crash_explore.sh: seed $((seed + round)), $samples sampled states per model and input"
  VORN_REQUIRE_ORACLES=1 VORN_CRASH_SAMPLES=$samples VORN_CRASH_SEED=$((seed + round)) \
    VORN_CRASH_NOTES=$notes build/decrypt/vorn_decrypt_lib_tests --gtest_brief=1 \
    --gtest_filter='CrashStates.NoCrashState*' | grep -E '^\[ crash|FAILED|PASSED'
done
echo "crash_explore.sh: a missing or incomplete tree flush, seeds 1 to $rounds"
VORN_REQUIRE_ORACLES=1 VORN_CRASH_SEEDS=$rounds VORN_CRASH_NOTES=$notes \
  build/decrypt/vorn_decrypt_lib_tests --gtest_brief=1 \
  --gtest_filter='CrashStates.AMissingOrIncompleteTreeFlushIsFoundByEverySeed' |
  grep -E 'FAILED|PASSED'
