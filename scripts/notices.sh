#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The licences of what the linker put into a program, read from the linker's map (a release
# build writes BUILD/maps/NAME.map: cmake/release.cmake):
#
#   notices.sh --libraries MAP BUILD_DIR   one line per library: SOURCE VERSION LICENCE-FIELD...
#                                          (tab-separated; see packaging/third-party.txt)
#   notices.sh --notice MAP BUILD_DIR TITLE KIT   the THIRD_PARTY_LICENSES file of the program
#
# Every file the linker took in (the archive members it included and the object files it
# loaded) is either ours (a path in BUILD_DIR) or belongs to a Debian package, whose source
# package must have a line in packaging/third-party.txt. A file of no package, or a source
# package without a line, fails the script: no library reaches a release unlisted.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
table=$here/packaging/third-party.txt
fail() { echo "notices: $*" >&2; exit 1; }

mode=${1:-} map=${2:-} build=${3:-}
[ -f "$map" ] && [ -d "$build" ] ||
  fail "usage: notices.sh --libraries|--notice MAP BUILD_DIR [TITLE KIT]"
build=$(realpath "$build")

# The files the linker took in: archives it included a member of, object files it loaded.
# Relative paths are relative to the program's directory in the build, hence also ours.
linked_files() {
  {
    sed -n '/^Archive member included/,/^[A-Z][a-z]* [a-z]/{s/^\([^ (][^(]*\.a\)(.*/\1/p}' "$map"
    sed -n 's/^LOAD \(.*\.o\(bj\)\{0,1\}\)$/\1/p' "$map"
  } | LC_ALL=C sort -u
}

# One line per foreign file: SOURCE-PACKAGE <tab> VERSION <tab> FILE-NAME.
owners() {
  local f real pkg
  while IFS= read -r f; do
    case $f in /*) ;; *) continue ;; esac
    real=$(realpath -m "$f")
    case $real in "$build"/*) continue ;; esac
    pkg=$(dpkg -S "$real" 2>/dev/null || dpkg -S "$(realpath -ms "$f")" 2>/dev/null) ||
      fail "$f went into the program, and no Debian package owns it: say where it comes from and its licence"
    pkg=${pkg%%: *}; pkg=${pkg%%,*}; pkg=${pkg%:*}
    dpkg-query -W -f="\${source:Package}\t\${source:Version}\t$(basename "$f")\t$pkg\n" "$pkg"
  done < <(linked_files)
}

# SOURCE <tab> VERSION <tab> BINARY-PACKAGE <tab> FILES <tab> SPDX <tab> TEXTS <tab> LGPL
libraries() {
  local rows src version files binary entry spdx texts lgpl
  rows=$(owners | LC_ALL=C sort -u)
  [ -n "$rows" ] || fail "$map names no library at all: is it a linker map?"
  while IFS=$'\t' read -r src version; do
    files=$(awk -F'\t' -v s="$src" '$1 == s { print $3 }' <<<"$rows" | LC_ALL=C sort -u | paste -sd' ')
    binary=$(awk -F'\t' -v s="$src" '$1 == s { print $4; exit }' <<<"$rows")
    entry=$(grep -v '^#' "$table" | awk -F' [|] ' -v s="$src" '$1 == s' || true)
    [ -n "$entry" ] ||
      fail "$files (Debian source package $src) went into the program, and $table has no licence for $src"
    IFS='|' read -r _ spdx texts lgpl <<<"${entry// | /|}"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$src" "$version" "$binary" "$files" "$spdx" "$texts" "$lgpl"
  done < <(cut -f1,2 <<<"$rows" | LC_ALL=C sort -u)
}

case $mode in
  --libraries) libraries; exit 0 ;;
  --notice) ;;
  *) fail "unknown mode $mode" ;;
esac
title=${4:?TITLE: the program and its system} kit=${5:?KIT: the file name of the relink kit}
list=$(libraries)
rule() { printf '%s\n' "==============================================================================="; }
{
  echo "$title: the licences of everything in it"
  echo
  echo "vorn-decrypt is Copyright the vorn-decrypt developers, under the Apache License 2.0"
  echo "(the file LICENSE beside this one). The program also contains the following libraries,"
  echo "linked statically into it. This list is generated from the linker's map of this very"
  echo "build; each library's version is that of its Debian source package, the source it"
  echo "was built from (https://snapshot.debian.org/package/SOURCE/VERSION/)."
  echo
  while IFS=$'\t' read -r src version _ files spdx _ _; do
    echo "  $src $version"
    echo "      licence: $spdx"
    echo "      in the program from: $files"
  done <<<"$list"
  echo
  lgpl=$(awk -F'\t' '$7 == "lgpl" { print $1 " " $2 }' <<<"$list")
  if [ -n "$lgpl" ]; then
    echo "Your right to relink (GNU LGPL 2.1, section 6)"
    echo
    echo "These libraries are under the GNU Lesser General Public License and are linked"
    echo "statically:"
    sed 's/^/  /' <<<"$lgpl"
    echo "You may change them and link the program again with your version. For that the release"
    echo "includes a relink kit, $kit: the program's own object files, the exact"
    echo "link command (relink.sh) and this list of the libraries' source versions. Their"
    echo "complete source is Debian's source package of the version named, from"
    echo "https://snapshot.debian.org/package/SOURCE/VERSION/ or by 'apt-get source SOURCE=VERSION';"
    echo "the developers will also send it to you on request for three years from the release."
    echo
  fi
  while IFS=$'\t' read -r src version binary _ spdx _ _; do
    rule
    echo "$src $version: its copyright and licence, as Debian ships them"
    rule
    cat "/usr/share/doc/$binary/copyright"
    echo
  done <<<"$list"
  for text in $(cut -f6 <<<"$list" | tr ' ' '\n' | grep -vx -- '-' | LC_ALL=C sort -u); do
    [ -f "/usr/share/common-licenses/$text" ] || fail "$table names /usr/share/common-licenses/$text, which is missing"
    rule
    echo "The full text of $text (used by: $(awk -F'\t' -v t="$text" \
      '{ n = split($6, a, " "); for (i = 1; i <= n; i++) if (a[i] == t) print $1 }' <<<"$list" | paste -sd' '))"
    rule
    cat "/usr/share/common-licenses/$text"
    echo
  done
  if grep -q 'GCC-exception' <<<"$list"; then
    rule
    echo "The GCC Runtime Library Exception 3.1 is part of the gcc copyright file above."
  fi
}
