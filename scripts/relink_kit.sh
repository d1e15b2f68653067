#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The relink kit of a released program: what the GNU LGPL 2.1, section 6, owes its receiver,
# who may change an LGPL library (glibc, libgcrypt, libgpg-error) and link the program again.
#
#   relink_kit.sh BUILD_DIR KIT_DIR STRIP NOTICE
#
# KIT_DIR receives the program's own object files (objects/: its main object and the
# project's static libraries, exactly as the build linked them), relink.sh (the build's exact
# link command, run in the kit, then STRIP as the release does), README.txt, LICENSE and
# NOTICE (THIRD_PARTY_LICENSES, which names the libraries' source versions). Linked with
# unchanged libraries the kit gives the released program byte for byte; scripts/release.sh
# checks that, and runs the relinked program.
set -euo pipefail
build=$(realpath "$1") kit=$2 strip=$3 notice=$4
here=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "relink kit: $*" >&2; exit 1; }
dir=$build/decrypt
link=$dir/CMakeFiles/vorn-decrypt.dir/link.txt
[ -f "$link" ] || fail "$link is missing: build the program first"
mkdir -p "$kit/objects"

# The link command is the last line of link.txt (a Windows build first archives its objects
# into objects.a); @FILE arguments are response files, read in place.
command_line=$(tail -n 1 "$link")
eval "set -- $command_line"
words=()
for word in "$@"; do
  if [[ $word == @* ]]; then
    eval "set -- $(cat "$dir/${word#@}")"
    words+=("$@")
  else
    words+=("$word")
  fi
done

out=() output=
for ((i = 0; i < ${#words[@]}; i++)); do
  word=${words[i]}
  case $word in
    -Wl,-Map=*) continue ;;  # the map names the build directory; it is the release's, not the kit's
    -o) output=${words[i + 1]}; out+=(-o "$output"); i=$((i + 1)); continue ;;
  esac
  if [[ $word != -* && $word != /* && -f $dir/$word ]]; then
    # One of our files, relative to the program's directory: into objects/ under its name.
    name=$(basename "$word")
    [ ! -e "$kit/objects/$name" ] || fail "two linked files are named $name"
    cp "$dir/$word" "$kit/objects/$name"
    out+=("objects/$name")
  else
    out+=("$word")
  fi
done
[ -n "$output" ] || fail "no -o in $link"

quoted=$(printf '%q ' "${out[@]}")
{
  echo '#!/bin/sh'
  echo '# SPDX-License-Identifier: Apache-2.0'
  echo "# Links $output again from objects/ and the libraries installed on this machine, with"
  echo '# the command the release was linked with, then strips it as the release did.'
  echo 'set -eu'
  echo 'cd "$(dirname "$0")"'
  echo "${quoted% }"
  echo "$strip $output"
  echo "echo \"relinked: \$(pwd)/$output\""
} >"$kit/relink.sh"
chmod 0755 "$kit/relink.sh"
cp "$here/LICENSE" "$kit/LICENSE"
cp "$notice" "$kit/THIRD_PARTY_LICENSES"

cat >"$kit/README.txt" <<EOF
The relink kit of $output

The program links these libraries statically; they are under the GNU Lesser General
Public License 2.1, which lets you link the program again with a changed version of them:

$(awk '/^statically:$/ { on = 1; next } on && /^  / { print; next } on { exit }' "$notice")

Their source is Debian's source package of the version named (apt-get source
SOURCE=VERSION, or https://snapshot.debian.org/package/SOURCE/VERSION/). The licences of
everything in the program are in THIRD_PARTY_LICENSES.

To relink, on Debian 12 x86-64 with the packages of the release's .buildinfo installed
(the compiler, binutils, and the -dev packages of the libraries), run

    sh relink.sh

It runs the exact command the release was linked with: objects/ holds the program's own
object files and static libraries, the other libraries are taken by their paths on the
system. To use your changed library, install it in place of Debian's, or edit its path in
relink.sh (for the C library, add --sysroot=DIR or -B DIR before -o). With the unchanged
libraries the result is the released program, byte for byte.
EOF
