#!/usr/bin/env bash
# The large differential run: many seeded documents made by gen.mjs through
# @automerge/automerge, each read by our reader (the automerge_differential_tests binary) and
# compared with what the library read.
#
#   bash tools/automerge-corpus/differential.sh [COUNT [SEED]]
#     COUNT documents (default 20000) of seed SEED (default: a random one, printed).
#   env: BUILD_DIR (default build), JOBS (generator processes, default nproc),
#        KEEP=1 copies every disagreeing document into tests/automerge_differential/regressions.
set -euo pipefail
cd "$(dirname "$0")/../.."
count=${1:-20000}
seed=${2:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target automerge_differential_tests >/dev/null
tests=$(find "$build" -name automerge_differential_tests -type f -perm -u+x | head -n 1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

batch=500
batches=$(( (count + batch - 1) / batch ))
echo "differential: $count documents of seed $seed, $batches batches, $jobs at a time"
started=$(date +%s)
# Each job makes one batch and reads it at once, so an interrupted run still has its
# finished batches to count (stop it by the pid of its xargs and of the node processes).
export seed batch count tests work
seq 0 $((batches - 1)) | xargs -P "$jobs" -I{} bash -c '
  start=$(( {} * batch )); n=$(( count - start )); [ "$n" -gt "$batch" ] && n=$batch
  dir=$work/batch-{}
  node tools/automerge-corpus/gen.mjs --seed "$seed" --start "$start" --count "$n" --out "$dir" >/dev/null &&
  VORN_AUTOMERGE_CORPUS="$dir" VORN_AUTOMERGE_DISAGREEMENTS="$dir.disagreements" \
    "$tests" --gtest_filter="*Seeded*" >"$dir.log" 2>&1 || true' || echo "differential: stopped early"

total=0 agree=0 disagree=0
for log in "$work"/batch-*.log; do
  [ -e "$log" ] || continue
  dir=${log%.log}
  line=$(grep '^automerge differential:' "$log") || { cat "$log"; exit 1; }
  read -r n a d <<<"$(sed -E 's/.*: ([0-9]+) documents, ([0-9]+) agree, ([0-9]+) disagree/\1 \2 \3/' <<<"$line")"
  total=$((total + n)); agree=$((agree + a)); disagree=$((disagree + d))
  if [ -s "$dir.disagreements" ]; then
    grep 'the library reads' "$log" | head -n 20
    if [ "${KEEP:-0}" = 1 ]; then
      keep=tests/automerge_differential/regressions
      mkdir -p "$keep"
      while read -r name; do
        cp "$dir/$name".* "$keep"/
        grep -P "^$name\t" "$dir/manifest.tsv" >>"$keep/manifest.tsv"
      done <"$dir.disagreements"
    fi
  fi
done
checked=$(date +%s)
echo "differential: seed $seed: $total documents, $agree agree, $disagree disagree" \
     "in $((checked - started)) s"
[ "$disagree" -eq 0 ]
