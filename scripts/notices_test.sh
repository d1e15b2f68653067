#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/notices.sh against small linker maps: the libraries it lists, and the cases it must
# refuse (a library whose source package has no licence entry, a file no package owns).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
fail() { echo "notices test: FAIL: $*" >&2; exit 1; }
mkdir -p "$t/build"
lib=/usr/lib/x86_64-linux-gnu

# map FILE LINE...: a map whose archive section includes each LINE's archive member.
map() {
  local f=$1; shift
  {
    echo "Archive member included to satisfy reference by file (symbol)"
    echo
    for a in "$@"; do printf '%s(member.o)\n                              ../x.a(y.o) (sym)\n' "$a"; done
    echo
    echo "Memory map"
    echo
    echo "LOAD CMakeFiles/vorn-decrypt.dir/vorn_decrypt_main.cpp.o"
    echo "LOAD $lib/libm.a"   # loaded, no member taken: not in the program
  } >"$f"
}

# Listed: each library once with its source package and licence; our own archives and
# loaded-but-unused archives are not.
map "$t/ok.map" "$lib/libgcrypt.a" "$lib/libgcrypt.a" "$lib/../../lib/x86_64-linux-gnu/libz.a" \
    ../platform/libvorn_platform.a "$t/build/libours.a"
listed=$(bash "$here/notices.sh" --libraries "$t/ok.map" "$t/build" | cut -f1,5,7)
expected=$'libgcrypt20\tLGPL-2.1-or-later\tlgpl\nzlib\tZlib\t-'
[ "$listed" = "$expected" ] || fail "listed:"$'\n'"$listed"$'\n'"expected:"$'\n'"$expected"

# Refused, naming the file: a source package without a licence line, a file of no package.
: >"$t/stray.a"
for case in "argon2:$lib/libargon2.a" "no Debian package:$t/stray.a"; do
  want=${case%%:*} file=${case#*:}
  map "$t/bad.map" "$lib/libz.a" "$file"
  if message=$(bash "$here/notices.sh" --libraries "$t/bad.map" "$t/build" 2>&1); then
    fail "$file was listed, not refused: $message"
  fi
  [[ $message == *"$(basename "$file")"* && $message == *"$want"* ]] ||
    fail "the refusal of $file does not name it and '$want': $message"
done

# The notice holds each library's copyright file and the full licence texts.
map "$t/ok.map" "$lib/libgcrypt.a"
bash "$here/notices.sh" --notice "$t/ok.map" "$t/build" "vorn-decrypt test" kit.tar.gz >"$t/notice"
grep -q '^libgcrypt20 .*: its copyright and licence' "$t/notice" || fail "no libgcrypt20 copyright section"
grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' "$t/notice" || fail "no LGPL text"
grep -q 'kit.tar.gz' "$t/notice" || fail "the notice does not name the relink kit"
echo "notices test: listed from the map; refused an unlisted source package and a file of no package"
