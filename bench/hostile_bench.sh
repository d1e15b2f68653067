#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Time and peak memory of hostile inputs, each class at its sizes so the growth shows:
# Automerge documents from tools/automerge-corpus/hostile.mjs read by automerge-text, and
# the folder and name steps (naming_bench). Times only: nothing here asserts a time.
#   bash bench/hostile_bench.sh
#   env: BENCH_BUILD_DIR (default build-bench), TOOLS_BUILD_DIR to time the programs of
#        another build (for example one of an older commit), SEED (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build-bench}
tools=${TOOLS_BUILD_DIR:-$build}
if [ -z "${TOOLS_BUILD_DIR:-}" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc)" --target automerge-text naming_bench >/dev/null
fi
docs="$build/hostile-documents"
node tools/automerge-corpus/hostile.mjs --out "$docs" --seed "${SEED:-1}" \
  --class ops --n 1048576 --n 16777216 \
  --class inflate --n 4194304 --n 16777216 \
  --class order --n 16384 --n 32768
# Wall seconds, and CPU seconds in user mode (less disturbed by other load on the machine).
printf '%-9s %10s %7s %9s %9s %11s  %s\n' class n bytes seconds "user s" "peak KiB" result
while IFS=$'\t' read -r name class n size; do
  out=$(/usr/bin/time -f '%e %U %M' "$tools/automerge/automerge-text" "$docs/$name.automerge" 2>&1 >/dev/null) || true
  read -r seconds user peak <<<"$(tail -n 1 <<<"$out")"
  if grep -q 'cannot load' <<<"$out"; then result="refused: $(grep -o 'cannot load the document: .*' <<<"$out" | cut -d: -f2-)"; else result=loaded; fi
  printf '%-9s %10s %7s %9s %9s %11s  %s\n' "$class" "$n" "$size" "$seconds" "$user" "$peak" "$result"
done <"$docs/manifest.tsv"
for args in "folders 20000" "folders 65000" "names 9999" "names 100000"; do
  read -r class n seconds user peak result <<<"$("$tools/bench/naming_bench" $args)"
  printf '%-9s %10s %7s %9s %9s %11s  %s\n' "$class" "$n" - "$seconds" "$user" "$peak" "$result"
done
