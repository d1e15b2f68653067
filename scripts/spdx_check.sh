#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every source file of the project (C++, CMake, shell, JavaScript) names its licence in an
# SPDX line; data files (test vectors, corpora, word lists) do not. Fails listing the files
# without one. The test command runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
missing=$(git ls-files -z |
  grep -zE '\.(cpp|h|hpp|c|mjs|js|cjs|sh|cmake)$|CMakeLists\.txt$|\.h\.in$|\.rc\.in$|^\.ci/run$' |
  grep -zvE 'testdata/|corpus/|regressions/' |
  xargs -0 grep -L 'SPDX-License-Identifier: Apache-2.0' || true)
if [ -n "$missing" ]; then
  echo "spdx_check: these source files carry no 'SPDX-License-Identifier: Apache-2.0' line:" >&2
  echo "$missing" >&2
  exit 1
fi
echo "spdx_check: every source file names its licence"
