#!/usr/bin/env bash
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
# the unlock), alternating with one bare derivation of the same parameters in a fresh
# process; median wall times.
program="$build/decrypt/vorn-decrypt"
for params in "65536 3 4" "262144 3 2"; do
  read -r memory passes lanes <<<"$params"
  vault="$build/bench-vaults/ntv6-$memory-$passes-$lanes"
  program_ms=()
  bare_ms=()
  for ((i = 0; i < repeat; i++)); do
    out=$(mktemp -u "${TMPDIR:-/tmp}/argon2-bench-out.XXXXXX")
    start=$(date +%s%N)
    printf '%s\n' "$password" | "$program" "$vault" "$out" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    program_ms+=($(( (end - start) / 1000000 )))
    rm -rf "$out"
    bare_ms+=($("$bench" derive-once "$memory" "$passes" "$lanes"))
  done
  median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
  p=$(median "${program_ms[@]}")
  b=$(median "${bare_ms[@]}")
  echo "program $memory KiB, $passes passes, $lanes lanes: ${p} ms wall to the end of the unlock," \
       "bare derivation ${b} ms: ratio $(awk -v p="$p" -v b="$b" 'BEGIN { printf "%.3f", p / b }')"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
