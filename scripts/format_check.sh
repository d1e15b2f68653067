#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every C++ file of the project is formatted as .clang-format says (clang-format, installed by
# setup.sh). Fails listing the files that are not; `clang-format -i FILE` formats one. The test
# command runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "format_check: clang-format is not installed (apt-get install clang-format, or bash scripts/setup.sh)" >&2
  exit 1
fi
unformatted=()
while IFS= read -r -d '' file; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done < <(git ls-files -z '*.cpp' '*.h')
if ((${#unformatted[@]})); then
  echo "format_check: not formatted as .clang-format says (clang-format -i FILE formats one):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "format_check: every C++ file is formatted"
