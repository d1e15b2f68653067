#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer harnesses of fuzz/ with clang-19 (ASan + UBSan) in build-fuzz and runs
# each for SECONDS on a scratch copy of its seed corpus, with a 2 GiB memory limit and 10 s
# per input. Exits non-zero when any harness reports a crash, leak, time-out or memory
# exhaustion; the input that caused it is kept as fuzz/findings/<target>-<kind>-<hash>. A
# time-out is a finding only when its input also times out when run again alone.
#
#   bash scripts/fuzz.sh [TARGET|all] [SECONDS]      (default: all, 60)
#
# TARGET is a harness name (vault_meta, note_blob, ... : fuzz/<name>_fuzz.cpp). Each run
# prints one line: executions, executions per second, coverage (cov: edges, ft: features),
# peak memory, and the verdict.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-all}
seconds=${2:-60}
build=build-fuzz
jobs=${FUZZ_BUILD_JOBS:-2}

all_targets=(vault_meta note_blob attachment_blob catalog prefs compact_json json_value saved_view
             automerge frontmatter embeds args phrase backup_container)
if [[ $target == all ]]; then
  targets=("${all_targets[@]}")
elif [[ -f fuzz/${target}_fuzz.cpp ]]; then
  targets=("$target")
else
  echo "fuzz.sh: unknown target \"$target\" (one of: ${all_targets[*]}, all)" >&2
  exit 2
fi

dictionary_of() {
  case $1 in
    compact_json|json_value) echo fuzz/dict/json.dict ;;
    catalog|prefs|saved_view) echo fuzz/dict/prefs.dict ;;
    frontmatter|embeds|args|backup_container) echo "fuzz/dict/$1.dict" ;;
    *) echo "" ;;
  esac
}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
# libstdc++ 12's std::stable_sort calls std::get_temporary_buffer, which clang 19 reports as
# deprecated inside the system header.
flags+=" -Wno-deprecated-declarations"
CC=clang-19 CXX=clang++-19 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON \
  "${launcher[@]}" "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS=$flags" >/dev/null
build_targets=()
for t in "${targets[@]}"; do build_targets+=(--target "fuzz_$t"); done
CCACHE_BASEDIR=$PWD nice cmake --build "$build" -j "$jobs" "${build_targets[@]}"

mkdir -p fuzz/findings
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=()
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# One harness's run; its line goes to $scratch/<target>.line and "failed" to .failed.
run_one() {
  local t=$1
  local corpus=$scratch/$t
  mkdir -p "$corpus"
  if [[ -d fuzz/corpus/$t ]]; then cp fuzz/corpus/"$t"/* "$corpus"/; fi
  local options=(-max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10
                 -print_final_stats=1 -artifact_prefix="fuzz/findings/$t-")
  local dictionary
  dictionary=$(dictionary_of "$t")
  if [[ -n $dictionary ]]; then options+=(-dict="$dictionary"); fi
  local log=$scratch/$t.log
  local status=0
  nice "$build/fuzz/fuzz_$t" "${options[@]}" "$corpus" >"$log" 2>&1 || status=$?
  local execs rate rss coverage verdict timed_out ran
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log")
  coverage=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)
  verdict=ok
  # libFuzzer's time-out is wall time, so a loaded machine can stop a run on an input that is
  # not slow. The harness is deterministic: the input runs once more alone, and one that now
  # finishes in time is no finding (the line says that the run ended early).
  timed_out=$(grep -Eo 'Test unit written to [^ ]*-timeout-[0-9a-f]+' "$log" | head -n 1 | cut -d' ' -f5 || true)
  if [[ $status -ne 0 && -n $timed_out ]] &&
     "$build/fuzz/fuzz_$t" -timeout=10 -rss_limit_mb=2048 "$timed_out" >"$log.rerun" 2>&1; then
    ran=$(sed -n 's/^Executed .* in \([0-9]*\) ms$/\1/p' "$log.rerun")
    verdict="ok, ended early by a time-out under load (the input re-ran alone in ${ran:-?} ms)"
    rm -f "$timed_out"
    status=0
  fi
  if [[ $status -ne 0 ]]; then
    verdict="FINDING (exit $status)"
    touch "$scratch/$t.failed"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written)' "$log" | head -n 8 >&2 || true
    cp "$log" "fuzz/findings/$t.log"
  fi
  printf '%-16s execs %-10s execs/s %-7s %-22s rss %s MB  %s\n' "$t" "${execs:-?}" "${rate:-?}" \
    "${coverage:-cov: ?}" "${rss:-?}" "$verdict" >"$scratch/$t.line"
}

# The harnesses run side by side, FUZZ_RUN_JOBS at a time (by default half the build's jobs,
# at least one): each is single-threaded, and each keeps its full time. Lines print in order.
run_jobs=${FUZZ_RUN_JOBS:-$(( jobs / 2 > 0 ? jobs / 2 : 1 ))}
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if ((running >= run_jobs)); then wait -n || true; running=$((running - 1)); fi
done
wait
for t in "${targets[@]}"; do
  cat "$scratch/$t.line"
  if [[ -f $scratch/$t.failed ]]; then failed+=("$t"); fi
done

if ((${#failed[@]})); then
  echo "fuzz.sh: findings in: ${failed[*]} (inputs in fuzz/findings/)" >&2
  exit 1
fi
