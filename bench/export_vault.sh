# SPDX-License-Identifier: Apache-2.0
# Sourced by the export benches: builds export_bench in $build and makes (once, kept in
# $build/bench-vaults) the generated vault of $notes notes and $attachments attachments of
# $bytes bytes; sets $bench and $vault, and empties $work.
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target export_bench -j "$(nproc)" >/dev/null
bench="$build/bench/export_bench"

vault="$build/bench-vaults/export-$notes-$attachments-$bytes"
if [ ! -f "$vault/vaultgen.json" ]; then
  node tools/vaultgen/gen.mjs --seed bench --generation NTV8 --password bench --content bulk \
    --notes "$notes" --attachments "$attachments" --attachment-bytes "$bytes" --out "$vault"
fi
rm -rf "$work"; mkdir -p "$work"
