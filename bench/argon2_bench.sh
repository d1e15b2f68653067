#!/usr/bin/env bash
# Argon2id: parallel lanes against one thread, and the library unlock against the bare
# derivation with the same parameters, for 64 MiB/3 passes/4 lanes and 256 MiB/3/2.
#
#   bash bench/argon2_bench.sh [BUILD_DIR] [REPEAT]
#
# Builds the argon2_bench target in BUILD_DIR (default build-bench), generates one NTV6 vault
# per parameter set with the Node generator (kept in BUILD_DIR/bench-vaults; the first run
# takes a minute or two, the JavaScript Argon2id is slow), then prints the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
repeat=${2:-3}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target argon2_bench vorn-decrypt -j "$(nproc)" >/dev/null
bench="$build/bench/argon2_bench"

echo "machine: $(nproc) cores"
for params in "65536 3 4" "262144 3 2"; do
  read -r memory passes lanes <<<"$params"
  "$bench" derive "$memory" "$passes" "$lanes" "$repeat"
done

password="bench password"
for params in "65536 3 4" "262144 3 2"; do
  read -r memory passes lanes <<<"$params"
  vault="$build/bench-vaults/ntv6-$memory-$passes-$lanes"
  if [ ! -f "$vault/vault.meta" ]; then
    node tools/vaultgen/gen.mjs --seed bench --generation NTV6 --no-recovery --password "$password" \
      --memory-kib "$memory" --passes "$passes" --lanes "$lanes" --out "$vault"
  fi
  "$bench" unlock "$vault" "$password" "$repeat"
done

# The whole program on the same vaults: from start to the end of the unlock (this build stops
# right after the unlock until the export exists), median wall time of REPEAT runs.
program="$build/decrypt/vorn-decrypt"
for params in "65536 3 4" "262144 3 2"; do
  read -r memory passes lanes <<<"$params"
  vault="$build/bench-vaults/ntv6-$memory-$passes-$lanes"
  times=()
  for ((i = 0; i < repeat; i++)); do
    out=$(mktemp -u "${TMPDIR:-/tmp}/argon2-bench-out.XXXXXX")
    start=$(date +%s%N)
    printf '%s\n' "$password" | "$program" "$vault" "$out" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000000 )))
    rm -rf "$out"
  done
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (repeat + 1) / 2 ))p")
  echo "program $memory KiB, $passes passes, $lanes lanes: ${median} ms wall from start to the end of the unlock"
done
