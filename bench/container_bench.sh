#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Backup container: verify + extract (one pass: each member hashed as it is copied) of a
# generated container against one SHA-256 pass over the file (the faster of
# `openssl dgst -sha256` and `sha256sum`) plus a copy of its bytes
# with fsync (`dd conv=fsync`), and the peak memory of the reader and of the whole program.
# The extraction itself flushes nothing: its copy is scratch, removed at the end of the run.
#
#   bash bench/container_bench.sh [BUILD_DIR] [SIZE] [REPEAT]
#
# SIZE: 1g (default: 2,000 notes and 16 attachments of 67 MB, about 1.05 GiB), 1g-few (the
# same attachments with only 16 of the notes: 34 members, so the per-member flush weighs
# little) or 256m (500 notes, 4 attachments). The vault comes from the Node generator (kept
# in BUILD_DIR/bench-container; the first run of a size takes a few minutes) and is packed by
# tools/vaultgen/container.mjs. The container is read once before timing so that every
# contender starts from the page cache; the medians of REPEAT rounds are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
size=${2:-1g}
repeat=${3:-3}
case "$size" in
  1g | 1g-few) notes=2000 attachments=16 ;;
  256m) notes=500 attachments=4 ;;
  *) echo "SIZE is 1g, 1g-few or 256m" >&2; exit 2 ;;
esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target container_bench vorn-decrypt -j "$(nproc)" >/dev/null

password="bench password"
dir="$build/bench-container"
vault="$dir/vault-$size"
container="$dir/vault-$size.vorn-backup"
generated="$dir/vault-${size%-few}"
if [ ! -f "$generated/vault.meta" ]; then
  rm -rf "$generated"
  node tools/vaultgen/gen.mjs --seed bench --generation NTV6 --no-recovery --password "$password" \
    --out "$generated" --content bulk --notes "$notes" --attachments "$attachments" \
    --attachment-bytes 67000000
fi
if [ "$size" = 1g-few ] && [ ! -f "$vault/vault.meta" ]; then
  # Hard links to the 1g vault's files: everything but the notes, and 16 notes.
  mkdir -p "$vault/notes"
  (cd "$generated" && find . -type f ! -path './notes/*' -exec cp -l --parents {} "../vault-$size/" \;)
  find "$generated/notes" -type f | sort | sed -n 1,16p | xargs -I{} cp -l {} "$vault/notes/"
fi
if [ ! -f "$container" ]; then
  node tools/vaultgen/container.mjs --dir "$vault" --out "$container" >/dev/null
fi
scratch=$(realpath "$(mktemp -d "$dir/scratch.XXXXXX")")
trap 'rm -rf "$scratch"' EXIT
bytes=$(stat -c %s "$container")
members=$(( $(find "$vault" -type f | wc -l) - 1 ))
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "container: $bytes bytes, $members members"
cat "$container" >/dev/null

# Seconds of wall time and of CPU (user + system) of one command, as "wall cpu".
measure() {
  /usr/bin/time -f "%e %U %S" -o "$scratch/time" "$@" >/dev/null 2>&1
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$scratch/time"
}
median() { sort -n | sed -n "$(( (repeat + 1) / 2 ))p"; }

declare -a base_wall base_cpu ours_wall ours_cpu
for ((i = 0; i < repeat; i++)); do
  read -r ow oc <<<"$(measure openssl dgst -sha256 "$container")"
  read -r sw sc <<<"$(measure sha256sum "$container")"
  read -r cw cc <<<"$(measure dd if="$container" of="$scratch/copy" bs=64k conv=fsync)"
  rm -f "$scratch/copy"
  hash_wall=$ow hash_cpu=$oc
  if awk "BEGIN { exit !($sw < $ow) }"; then hash_wall=$sw hash_cpu=$sc; fi
  base_wall+=("$(awk "BEGIN { print $hash_wall + $cw }")")
  base_cpu+=("$(awk "BEGIN { print $hash_cpu + $cc }")")
  echo "round $((i + 1)): openssl $ow s, sha256sum $sw s, dd+fsync $cw s"
  read -r rw rc <<<"$(measure "$build/bench/container_bench" "$container" "$scratch" 1)"
  ours_wall+=("$rw")
  ours_cpu+=("$rc")
  echo "         verify+extract $rw s (cpu $rc s)"
done
bw=$(printf '%s\n' "${base_wall[@]}" | median)
bc=$(printf '%s\n' "${base_cpu[@]}" | median)
rw=$(printf '%s\n' "${ours_wall[@]}" | median)
rc=$(printf '%s\n' "${ours_cpu[@]}" | median)
echo "baseline (hash + copy with fsync): wall $bw s, cpu $bc s"
echo "verify + extract:                  wall $rw s, cpu $rc s"
awk "BEGIN { printf \"ratio: wall %.2f, cpu %.2f (goal: wall <= 0.5)\n\", $rw / $bw, $rc / $bc }"

# Peak memory: the reader alone, and the whole program through the unlock (8 MiB Argon2id)
# with a wrong password, which verifies and extracts the container, unlocks and cleans up.
"$build/bench/container_bench" "$container" "$scratch" 1 | grep "peak RSS" | sed 's/^/reader: /'
/usr/bin/time -f "%M" -o "$scratch/rss" env TMPDIR="$scratch" "$build/decrypt/vorn-decrypt" \
  "$container" "$scratch/out" <<<"wrong" >/dev/null 2>&1 || true
tail -1 "$scratch/rss" | awk '{ printf "program through the unlock: peak RSS %.1f MiB\n", $1 / 1024 }'
