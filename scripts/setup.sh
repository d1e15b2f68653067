#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what the project needs on a fresh Debian 12 machine; does nothing for what is
# already there. Run as root, or as a user who may use sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config libgcrypt20-dev libutf8proc-dev zlib1g-dev libargon2-dev
          libgtest-dev libgmock-dev googletest nodejs npm
          clang-19 clang-format dpkg-dev file groff-base man-db gdb ccache strace lintian openssh-client)
missing=()
for p in "${packages[@]}"; do
  [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) == *"ok installed"* ]] || missing+=("$p")
done
# nodejs/npm may come from outside Debian's packages; a working node is enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]:-}"
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

# Node test tooling (independent implementations used by the fixture generator and the
# differential tests).
# npm ci writes node_modules/.package-lock.json last, once every package is in place.
installed=tools/node_modules/.package-lock.json
# A linked node_modules (a second work tree sharing the first one's) is the other tree's to
# install: npm ci through the link would empty it under that tree's running tests.
if [ ! -L tools/node_modules ] &&
   { [ ! -f "$installed" ] || [ tools/package-lock.json -nt "$installed" ]; }; then
  (cd tools && npm ci --no-audit --no-fund --loglevel=error)
fi
