#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The export on a busy disk: a generated vault of 1,000 notes and 20 attachments exported on a
# quiet file system, then while another process writes WRITER_GIB GiB to the same file system
# (plain writes into the page cache, never flushed, as a download or a build does), in
# alternating rounds; median wall times and the ratio busy / quiet. The writer is started and
# has written its first GiB before the export begins; it is stopped, its file removed and the
# file system synced after each busy round, outside the timing.
#
#   bash bench/export_busy_bench.sh [BUILD_DIR] [ROUNDS] [WRITER_GIB] [WORK_DIR]
#
# Defaults: build-bench, 3 rounds, 6 GiB, outputs and the writer's file in
# BUILD_DIR/bench-busy (WORK_DIR: another file system). BUILD_DIR may be any build of this program (an older
# one, to compare). The vault is kept in BUILD_DIR/bench-vaults; its keys come from the
# generator, so no Argon2id is timed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${2:-3}
gib=${3:-6}
work=${4:-$build/bench-busy}
notes=1000
attachments=20
bytes=500000
source bench/export_vault.sh
writer=
stop_writer() {
  if [ -n "$writer" ]; then kill "$writer" 2>/dev/null || true; wait "$writer" 2>/dev/null || true; fi
  writer=
  rm -f "$work/ballast"
}
trap 'stop_writer; rm -rf "$work"' EXIT
echo "machine: $(nproc) cores; vault: $notes notes, $attachments attachments of $bytes bytes," \
     "$(du -sm "$vault" | cut -f1) MiB; writer: $gib GiB; file system: $(df -T "$work" | awk 'NR == 2 {print $2}')"

for round in $(seq 1 "$rounds"); do
  for mode in quiet busy; do
    rm -rf "$work/out"
    sync -f "$work"
    if [ "$mode" = busy ]; then
      dd if=/dev/zero of="$work/ballast" bs=1M count=$((gib * 1024)) status=none &
      writer=$!
      while [ "$(stat -c %s "$work/ballast" 2>/dev/null || echo 0)" -lt $((1 << 30)) ]; do
        sleep 0.05
      done
    fi
    took=$("$bench" export "$vault" "$work/out" 2>/dev/null | awk '{print $2}')
    echo "round $round: $mode $took s"
    stop_writer
    sync -f "$work"
  done
done | tee "$work/results"
median() { awk -v m="$1" '$3 == m {print $4}' "$work/results" | sort -n |
  awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
mq=$(median quiet); mb=$(median busy)
awk -v q="$mq" -v b="$mb" 'BEGIN {printf "median: quiet %.3f s, busy %.3f s, busy / quiet %.2f\n", q, b, b/q}'
