#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The export of a generated vault against a baseline that writes the same tree with the same
# durability per file (exclusive temporary file, write, fsync, rename without replace, parent
# fsync, file time), and against a plain copy of the exported tree (`cp -a` then `sync -f` of
# its file system), in alternating rounds; wall times, the export's ratio to each, and each
# one's peak memory (maximum resident set, from /usr/bin/time). Every side removes its previous
# output first, outside the timing.
#
#   bash bench/export_bench.sh [BUILD_DIR] [NOTES] [ATTACHMENTS] [ATTACHMENT_BYTES] [ROUNDS] [WORK_DIR]
#
# Defaults: build-bench, 10000 notes, 1000 attachments of 500000 bytes (~500 MB), 3 rounds,
# outputs in BUILD_DIR/bench-out (WORK_DIR: another file system to write to).
# The vault is generated once (kept in BUILD_DIR/bench-vaults) and exported in-process with
# its keys from the generator, so no Argon2id is timed or held in memory.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
notes=${2:-10000}
attachments=${3:-1000}
bytes=${4:-500000}
rounds=${5:-3}
work=${6:-$build/bench-out}
source bench/export_vault.sh
"$bench" export "$vault" "$work/reference" >/dev/null 2>&1
echo "machine: $(nproc) cores; vault: $notes notes, $attachments attachments of $bytes bytes," \
     "$(du -sm "$vault" | cut -f1) MiB; tree $(du -sm "$work/reference" | cut -f1) MiB"
largest=$(find "$vault" -type f -printf '%s\n' | sort -n | tail -1)
echo "largest vault item: $largest bytes"

for round in $(seq 1 "$rounds"); do
  for mode in baseline copy export; do
    rm -rf "$work/out"
    sync -f "$work"
    if [ "$mode" = copy ]; then
      start=$(date +%s.%N)
      cp -a "$work/reference" "$work/out" && sync -f "$work/out"
      took="copy $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.3f", e - s}')"
      echo "round $round: $took s"
      continue
    fi
    src=$([ "$mode" = export ] && echo "$vault" || echo "$work/reference")
    took=$(/usr/bin/time -f "%M" -o "$work/rss" "$bench" "$mode" "$src" "$work/out" 2>/dev/null)
    echo "round $round: $took s, peak $(cat "$work/rss") KiB"
  done
done | tee "$work/results"
median() { awk -v m="$1" '$3 == m {print $4}' "$work/results" | sort -n |
  awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
mb=$(median baseline); mc=$(median copy); me=$(median export)
awk -v b="$mb" -v c="$mc" -v e="$me" 'BEGIN {printf "median: baseline %.3f s, cp -a + sync -f %.3f s, export %.3f s; export / baseline %.2f, export / copy %.2f\n", b, c, e, e/b, e/c}'
rm -rf "$work"
