#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The demo: installs what is missing (scripts/setup.sh), builds the optimised program and
# exports the committed demo vault (demo/vault, password "correct horse battery staple",
# piped in) with its snapshots to a fresh temporary directory, then shows the tree.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target vorn-decrypt >/dev/null

out="$(mktemp -d)/notes"
echo "demo: exporting demo/vault to $out"
status=0
printf '%s\n' 'correct horse battery staple' |
  build/decrypt/vorn-decrypt --history demo/vault "$out" || status=$?
if [ -d "$out" ]; then
  echo
  (cd "$out" && find . -mindepth 1 | LC_ALL=C sort | sed -e 's|^\./||' \
     -e 's|[^/]*/|  |g')
  echo
  echo "demo: Welcome.md reads:"
  sed 's/^/  /' "$out/Welcome.md"
fi
exit "$status"
