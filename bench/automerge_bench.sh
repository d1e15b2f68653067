#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Load + text read of large Automerge documents in our reader (the automerge-text tool, an
# optimised build) against @automerge/automerge in Node, on the same bytes, in one run.
#   bash bench/automerge_bench.sh [automerge_bench.mjs options, e.g. --typed 1024 --pasted 16]
# Documents are kept in build-bench/automerge-bench and made only once. Times only: nothing
# here asserts a time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target automerge-text >/dev/null
tool=$(find "$build" -name automerge-text -type f -perm -u+x | head -n 1)
node bench/automerge_bench.mjs --tool "$tool" --dir "$build/automerge-bench" "$@"
