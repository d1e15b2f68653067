#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Load + text read of large Automerge documents in our reader (the automerge-text tool, an
# optimised build) against @automerge/automerge in Node, on the same bytes, in one run: CPU
# time and peak memory of each.
#   bash bench/automerge_bench.sh [automerge_bench.mjs options, e.g. --typed 1024 --pasted 16]
# Documents are kept in build-bench/automerge-bench (and the note shapes, texts that compress
# well and long texts, in build-bench/automerge-shapes) and made only once. Times only:
# nothing here asserts a time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${BENCH_JOBS:-6}" --target automerge-text >/dev/null
tool=$(find "$build" -name automerge-text -type f -perm -u+x | head -n 1)
node tools/automerge-corpus/shapes.mjs --out "$build/automerge-shapes" --large yes >&2
node bench/automerge_bench.mjs --tool "$tool" --dir "$build/automerge-bench" --shapes "$build/automerge-shapes" "$@"
