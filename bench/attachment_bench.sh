#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A 64 MiB attachment: decode_attachment_blob against libgcrypt's bare ChaCha20-Poly1305 over
# the same bytes (the ratio), and the peak memory of copying it into an export.
#
#   bash bench/attachment_bench.sh [BUILD_DIR] [REPEAT]
#
# Builds attachment_bench in BUILD_DIR (default build-bench), seals the blob once with the
# Node generator (kept in BUILD_DIR/bench-attachments), then prints both figures.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
repeat=${2:-5}
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build" --target attachment_bench -j "$(nproc)" >/dev/null
bench="$build/bench/attachment_bench"

id=$(printf 'ab%.0s' {1..32})
items_key=$(printf '5a%.0s' {1..32})
items_key_id=$(printf 'c3%.0s' {1..16})
type="image/png"
dir="$build/bench-attachments"
blob="$dir/vault/attachments/$id"
if [ ! -f "$blob" ]; then
  mkdir -p "$dir/vault/attachments"
  node tools/vaultgen/attachments-cli.mjs seal-blob --format VOA5 --id "$id" --content-type "$type" \
    --items-key "$items_key" --items-key-id "$items_key_id" --size 67108864 --seed bench --out "$blob"
fi

echo "machine: $(nproc) cores"
"$bench" decode "$blob" "$id" "$type" "$items_key" "$items_key_id" "$repeat"
staging=$(mktemp -d "${TMPDIR:-/tmp}/attachment-bench.XXXXXX")
mkdir "$staging/attachments"
"$bench" copy "$dir/vault" "$staging" "$id" "$type" "$items_key" "$items_key_id"
rm -rf "$staging"
