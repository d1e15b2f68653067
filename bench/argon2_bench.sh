#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Argon2id: ours against libargon2 (threads), libgcrypt (job hooks) and libsodium (one lane;
# built in only when libsodium-dev is installed), each block function of ours, the library
# unlock and the whole program's unlock against the bare derivation, and the machine's
# memory bandwidth; for 64 MiB/3 passes/4 lanes and 256 MiB/3/2.
#
#   bash bench/argon2_bench.sh [BUILD_DIR] [REPEAT]
#
# Builds in BUILD_DIR (default build-bench, Release), generates one NTV6 vault per parameter
# set with the Node generator (kept in BUILD_DIR/bench-vaults; the first run takes a minute
# or two, the JavaScript Argon2id is slow), then prints the figures and the machine's load.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
repeat=${2:-7}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target argon2_bench vorn-decrypt -j "$(nproc)" >/dev/null
bench="$build/bench/argon2_bench"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" bandwidth 256 "$repeat"
"$bench" blake2b "$repeat"
for params in "65536 3 4" "262144 3 2"; do
  read -r memory passes lanes <<<"$params"
  "$bench" derive "$memory" "$passes" "$lanes" "$repeat"
  "$bench" kernels "$memory" "$passes" "$lanes" "$repeat"
done

password="bench password"
for params in "65536 3 4" "262144 3 2"; do
  read -r memory passes lanes <<<"$params"
  vault="$build/bench-vaults/ntv6-$memory-$passes-$lanes"
  if [ ! -f "$vault/vault.meta" ]; then
    node tools/vaultgen/gen.mjs --seed bench --generation NTV6 --no-recovery --password "$password" \
      --memory-kib "$memory" --passes "$passes" --lanes "$lanes" --out "$vault" >/dev/null
  fi
  "$bench" unlock "$vault" "$password" "$repeat"
done

# The whole program on the same vaults (the vaults hold no notes, so the run ends right after
# the unlock), alternating with processes that run one bare derivation of the same
# parameters, ours and each library's; all timed from outside (/usr/bin/time: wall, and
# user + system CPU); medians. The last figure is the program against the fastest library.
program="$build/decrypt/vorn-decrypt"
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
for params in "65536 3 4" "262144 3 2"; do
  read -r memory passes lanes <<<"$params"
  vault="$build/bench-vaults/ntv6-$memory-$passes-$lanes"
  pw=() pc=() bw=() bc=()
  libraries=(libargon2 libgcrypt)
  if "$bench" derive-once 64 1 1 libsodium >/dev/null 2>&1; then libraries+=(libsodium); fi
  declare -A lw=()
  times=$(mktemp "${TMPDIR:-/tmp}/argon2-bench-time.XXXXXX")
  # The last line: a failing status puts a line of its own before the figures.
  ms() { tail -n 1 "$times" | awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }'; }
  run_program() {
    local out
    out=$(mktemp -u "${TMPDIR:-/tmp}/argon2-bench-out.XXXXXX")
    printf '%s\n' "$password" | /usr/bin/time -o "$times" -f "%e %U %S" "$program" "$vault" "$out" >/dev/null 2>&1 || true
    read -r w c < <(ms)
    pw+=("$w") pc+=("$c")
    rm -rf "$out"
  }
  run_bare() {
    /usr/bin/time -o "$times" -f "%e %U %S" "$bench" derive-once "$memory" "$passes" "$lanes" >/dev/null
    read -r w c < <(ms)
    bw+=("$w") bc+=("$c")
  }
  run_libraries() {
    local library
    for library in "${libraries[@]}"; do
      /usr/bin/time -o "$times" -f "%e %U %S" "$bench" derive-once "$memory" "$passes" "$lanes" "$library" >/dev/null
      read -r w c < <(ms)
      lw[$library]+="$w "
    done
  }
  # Which of the runs comes first in a round changes its figures (the first one pays more
  # for fresh pages on this machine), so the order alternates too.
  for ((i = 0; i < repeat; i++)); do
    if ((i % 2 == 0)); then run_program; run_bare; run_libraries; else run_libraries; run_bare; run_program; fi
  done
  rm -f "$times"
  p=$(median "${pw[@]}") q=$(median "${pc[@]}") b=$(median "${bw[@]}") d=$(median "${bc[@]}")
  echo "program $memory KiB, $passes passes, $lanes lanes: ${p} ms wall ${q} ms CPU; bare derivation process" \
       "${b} ms wall ${d} ms CPU; ratio $(awk -v p="$p" -v b="$b" 'BEGIN { printf "%.3f", p / b }') wall," \
       "$(awk -v q="$q" -v d="$d" 'BEGIN { printf "%.3f", q / d }') CPU"
  best= best_ms=
  for library in "${libraries[@]}"; do
    # shellcheck disable=SC2086
    l=$(median ${lw[$library]})
    echo "  $library process: ${l} ms wall"
    if [ -z "$best_ms" ] || ((l < best_ms)); then best=$library best_ms=$l; fi
  done
  echo "program $memory KiB, $passes passes, $lanes lanes against the fastest library process ($best):" \
       "$(awk -v p="$p" -v b="$best_ms" 'BEGIN { printf "%.3f", p / b }') wall"
  unset lw
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
