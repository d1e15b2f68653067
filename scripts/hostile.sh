#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Long runs of the hostile-vault end-to-end test (tests/e2e/hostile_e2e_test.cpp): many
# seeds in batches, or one seed or one class again after a failure. Builds the program and
# the e2e tests in BUILD (default build, configured already) first.
#
#   bash scripts/hostile.sh [--seeds N] [--first N] [--batch N] [--build BUILD]
#   bash scripts/hostile.sh --seed N
#   bash scripts/hostile.sh --case NAME          (NAME: node tools/vaultgen/hostile.mjs --list-cases)
#
# Defaults: 500 seeds from 1, 50 per batch (one generator run and one scratch tree per
# batch). Prints each batch's "hostile seeds A..B: K of N clean" line with the seeds that
# broke each invariant, then the total; exits 1 when any seed or the case broke one.
set -euo pipefail
cd "$(dirname "$0")/.."

seeds=500
first=1
batch=50
build=build
case_name=
while [[ $# -gt 0 ]]; do
  case $1 in
    --seeds) seeds=$2; shift 2 ;;
    --first) first=$2; shift 2 ;;
    --batch) batch=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --seed) first=$2; seeds=1; shift 2 ;;
    --case) case_name=$2; shift 2 ;;
    *) echo "hostile.sh: unknown argument \"$1\"" >&2; exit 2 ;;
  esac
done

cmake --build "$build" -j2 --target vorn-decrypt e2e_tests >/dev/null
tests="$build/tests/e2e/e2e_tests"

if [[ -n $case_name ]]; then
  exec "$tests" --gtest_filter="Classes/HostileCase.KeepsEveryInvariant/${case_name//-/_}"
fi

clean=0
failed=0
for ((start = first; start < first + seeds; start += batch)); do
  n=$((first + seeds - start < batch ? first + seeds - start : batch))
  log=$(mktemp)
  if VORN_HOSTILE_FIRST_SEED=$start VORN_HOSTILE_SEEDS=$n \
       "$tests" --gtest_filter=HostileE2e.SeededVaultsKeepEveryInvariant >"$log" 2>&1; then
    :
  else
    failed=1
    # One seed: the whole report; a batch: only the summary lines below.
    if [[ $seeds -eq 1 ]]; then cat "$log"; fi
  fi
  grep -E '^hostile seeds|^  invariant .* broken by' "$log" || { cat "$log"; failed=1; }
  batch_clean=$(sed -nE 's/^hostile seeds .*: ([0-9]+) of .*/\1/p' "$log" | head -1)
  clean=$((clean + ${batch_clean:-0}))
  rm -f "$log"
done
echo "hostile.sh: $clean of $seeds seeds clean"
exit $failed
