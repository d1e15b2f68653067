#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the release files of one commit in dist/, built from a clean `git archive` of that
# commit in a temporary directory, so that anyone can build the same bytes again:
#
#   bash scripts/release.sh [COMMIT]          dist/ for COMMIT (default HEAD)
#   bash scripts/release.sh --check [COMMIT]  build twice and fail on any difference; then
#                                             lintian on the .deb and the signature test
#   --linux-only                              only the Linux program and the Debian package
#   --sign KEY (or VORN_SIGNING_KEY=KEY)      sign SHA256SUMS with this OpenSSH private key
#   --buildinfo FILE                          first compare this machine's packages with a
#                                             release's .buildinfo (--check: dist/'s)
#   bash scripts/release.sh --compare A B     compare two dist/ directories, as --check does
#   bash scripts/release.sh --sign-test       sign with a throwaway key, verify, change a byte
#
# dist/ then holds
#   vorn-decrypt-V-linux-x86_64.tar.gz     the static Linux program, its manual page, README.txt,
#                                          LICENSE, THIRD_PARTY_LICENSES (from the link map)
#   vorn-decrypt_V_amd64.deb               the Debian package of the same program
#   vorn-decrypt-V-windows-x86_64.zip      vorn-decrypt.exe, README.txt, vorn-decrypt.txt,
#                                          LICENSE, THIRD_PARTY_LICENSES, all with CR LF
#   vorn-decrypt-V-*-relink.{tar.gz,zip}   each program's relink kit (LGPL 2.1 section 6)
#   vorn-decrypt-V.buildinfo               the commit, its time and the toolchain's versions
#   SHA256SUMS                             the checksums of all of the above
#   SHA256SUMS.sig                         with --sign: its signature (ssh-keygen -Y sign)
#
# Every time inside the files is the commit's time (SOURCE_DATE_EPOCH); no build path, user,
# umask, time zone or locale reaches them. --check makes the second build in another
# directory, with another umask, time zone, locale and TMPDIR, some seconds later and (when
# run as root) as another user, compares every file and shows each difference with
# diffoscope. Heavy work runs under `nice`; the compilers run without ccache, so the check
# proves what the compilers make. Run as root, or as a user who may use sudo.
set -euo pipefail
script=$(realpath "$0")
say() { echo "release: $*" >&2; }
fail() { say "FAIL: $*"; exit 1; }
# sign KEY FILE: FILE.sig, an OpenSSH signature in the namespace "file" (ssh-keygen -Y verify).
sign() { rm -f "$2.sig"; ssh-keygen -q -Y sign -f "$1" -n file "$2" || fail "ssh-keygen could not sign $2 with $1"; }

# --- One build: `release.sh --build SOURCE_TAR WORK_DIR COMMIT LINUX_ONLY` -------------------
# Runs as whichever user, umask and environment the caller chose; writes WORK_DIR/dist.
if [ "${1:-}" = --build ]; then
  tarball=$2 work=$3 commit=$4 linux_only=$5
  : "${SOURCE_DATE_EPOCH:?the caller sets SOURCE_DATE_EPOCH}"
  export CCACHE_DISABLE=1 LC_ALL=C
  jobs=${VORN_JOBS:-$(nproc 2>/dev/null || echo 2)}
  src=$work/src
  mkdir -p "$src" "$work/dist"
  tar -xf "$tarball" -C "$src"
  cd "$work"

  # The files go into archives with these modes, owners and times only.
  normalise() {
    find "$@" -type d -exec chmod 0755 {} +
    find "$@" -type f -exec chmod 0644 {} +
    find "$@" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  }
  # Runs a step with its output in LOG; shows the end of LOG when the step fails. (The static
  # link's warnings about getpwnam land there: see "Downloads and verifying them" in README.md.)
  logged() {
    local log=$1; shift
    "$@" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; fail "$* failed (whole log: $work/$log)"; }
  }
  common=(-DCMAKE_BUILD_TYPE=Release -DVORN_RELEASE=ON -DVORN_TESTS=OFF -DVORN_WERROR=ON
          -DVORN_SOURCE_COMMIT="$commit")

  say "building the Linux program in $work/linux"
  logged linux.log cmake -S "$src" -B linux "${common[@]}" -DCMAKE_INSTALL_PREFIX=/usr
  logged linux.log nice -n 15 cmake --build linux -j "$jobs" --target vorn-decrypt
  DESTDIR=$work/root logged linux.log cmake --install linux --strip
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' linux/CMakeCache.txt)
  [ -n "$version" ] || fail "no project version in the build's cache"
  program=root/usr/bin/vorn-decrypt
  # Built from an archive without .git: the commit comes only from -DVORN_SOURCE_COMMIT.
  [ "$("$program" --version)" = "vorn-decrypt $version"$'\n'"commit $commit" ] ||
    fail "the program's --version does not name $version and commit $commit"
  file -b "$program" | grep -q 'static-pie linked' || fail "the Linux program is not a static PIE"

  # The user's README of one system (packaging/README.txt.in: lines marked [linux] or
  # [windows] belong to that system only).
  user_readme() {
    sed -e "s/@VERSION@/$version/g" -e "s/^\[$1\]//" -e '/^\[[a-z]*\]/d' "$src/packaging/README.txt.in"
  }
  # The licences of what the linker put into the program, from its map; fails on a library
  # without a licence entry (scripts/notices.sh).
  notices() {  # notices BUILD_DIR TITLE KIT_FILE
    bash "$src/scripts/notices.sh" --notice "$1/maps/vorn-decrypt.map" "$1" "$2" "$3" >"$1/THIRD_PARTY_LICENSES" ||
      fail "the notices of $1 could not be made"
  }
  # The relink kit (LGPL 2.1 section 6), checked: relinked in a scratch directory it gives the
  # shipped program byte for byte (scripts/relink_kit.sh).
  relink_kit() {  # relink_kit BUILD_DIR KIT_NAME STRIP SHIPPED_PROGRAM
    local kit=pack/$2
    bash "$src/scripts/relink_kit.sh" "$1" "$kit" "$3" "$1/THIRD_PARTY_LICENSES" ||
      fail "the relink kit of $1 could not be made"
    rm -rf relink-test && cp -r "$kit" relink-test
    logged relink.log sh relink-test/relink.sh
    cmp -s "relink-test/$(basename "$4")" "$4" ||
      fail "the relink kit $2 does not give the shipped $(basename "$4") byte for byte"
  }
  # An archive of a directory in pack/: fixed order, owners and times.
  tar_gz() {
    tar -C pack --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
        --mtime="@$SOURCE_DATE_EPOCH" -cf - "$1" | gzip -9n >"dist/$1.tar.gz"
  }

  # The Linux program with its manual page, the user's README, the licences and notices.
  name=vorn-decrypt-$version-linux-x86_64
  notices linux "vorn-decrypt $version for Linux x86-64" "$name-relink.tar.gz"
  mkdir -p "pack/$name"
  cp "$program" "pack/$name/vorn-decrypt"
  cp root/usr/share/man/man1/vorn-decrypt.1 "$src/LICENSE" linux/THIRD_PARTY_LICENSES "pack/$name/"
  user_readme linux >"pack/$name/README.txt"
  normalise "pack/$name"
  chmod 0755 "pack/$name/vorn-decrypt"
  tar_gz "$name"
  relink_kit linux "$name-relink" strip "$program"
  # The relinked program works: it exports the demo vault (scripts/demo.sh has its password).
  printf '%s\n' 'correct horse battery staple' |
    relink-test/vorn-decrypt "$src/demo/vault" relink-test/export >>relink.log 2>&1 ||
    fail "the relinked program could not export the demo vault (relink.log)"
  [ -s relink-test/export/Welcome.md ] || fail "the relinked program's export of the demo vault has no Welcome.md"
  normalise "pack/$name-relink"
  chmod 0755 "pack/$name-relink/relink.sh"
  tar_gz "$name-relink"

  # The Debian package: the installed tree with a control file; no dependency, the program
  # is static. Its documentation: the machine-readable copyright of our code and of every
  # library linked in, the notices in full, and the Debian changelog. dpkg-deb takes the
  # members' times from SOURCE_DATE_EPOCH.
  deb=root
  gzip -9n "$deb/usr/share/man/man1/vorn-decrypt.1"
  doc=$deb/usr/share/doc/vorn-decrypt
  mkdir -p "$doc" "$deb/DEBIAN"
  libraries=$(bash "$src/scripts/notices.sh" --libraries linux/maps/vorn-decrypt.map linux) ||
    fail "the libraries of the Linux program could not be listed"
  maintainer=$(sed -n 's/^Maintainer: //p' linux/debian-control)
  # In DEP-5 the last paragraph whose Files matches a file is the one that applies, so the
  # program has one paragraph: our code and every library linked in, under all of their
  # licences; each licence name then has its own paragraph.
  licence_names=(Apache-2.0)
  declare -A licence_text=([Apache-2.0]=Apache-2.0)  # name -> its text in common-licenses
  holders=() linked=()
  while IFS=$'\t' read -r source_package source_version _ files spdx texts _; do
    licence=${spdx%% (*}
    holders+=("the copyright holders of $source_package, named in THIRD_PARTY_LICENSES.gz")
    linked+=("$source_package $source_version ($licence), from $files")
    rest=$licence
    while :; do
      part=${rest%% AND *}
      if [ -z "${licence_text[$part]+set}" ]; then
        licence_names+=("$part")
        licence_text[$part]=$([ "$texts" = - ] || [[ $texts == *" "* ]] || echo "$texts")
      fi
      [ "$part" = "$rest" ] && break
      rest=${rest#* AND }
    done
  done <<<"$libraries"
  {
    echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    echo "Upstream-Name: vorn-decrypt"
    echo "Upstream-Contact: $maintainer"
    echo
    echo "Files: *"
    echo "Copyright: $(date -u -d "@$SOURCE_DATE_EPOCH" +%Y) The vorn-decrypt developers"
    echo "License: Apache-2.0"
    echo
    echo "Files: usr/bin/vorn-decrypt"
    echo "Copyright: $(date -u -d "@$SOURCE_DATE_EPOCH" +%Y) The vorn-decrypt developers"
    printf ' %s\n' "${holders[@]}"
    echo "License: $(printf '%s\n' "${licence_names[@]}" | paste -sd'\t' | sed 's/\t/ and /g')"
    echo "Comment: The program is linked statically. Besides our code it contains these"
    echo " libraries, each from the Debian source package and version named; their copyright"
    echo " files and licence texts in full are in THIRD_PARTY_LICENSES.gz here:"
    printf ' %s\n' "${linked[@]}"
    for name in "${licence_names[@]}"; do
      echo
      echo "License: $name"
      if [ -n "${licence_text[$name]}" ]; then
        echo " On Debian systems the full text is in /usr/share/common-licenses/${licence_text[$name]}."
      fi
      if [ "$name" != Apache-2.0 ]; then
        echo " The full text$([[ $name == *" WITH "* ]] && echo ", with the exception's,") is in"
        echo " THIRD_PARTY_LICENSES.gz here, in the copyright file of the library under it."
      fi
    done
  } >"$doc/copyright"
  gzip -9n <linux/THIRD_PARTY_LICENSES >"$doc/THIRD_PARTY_LICENSES.gz"
  {
    echo "vorn-decrypt ($version) unstable; urgency=medium"
    echo
    echo "  * Release $version, built from commit $commit."
    echo
    echo " -- $maintainer  $(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
  } | gzip -9n >"$doc/changelog.gz"  # the name of a native package's (no Debian revision) Debian changelog
  # Lintian's overrides, each with its reason (README.md, "Downloads and verifying them").
  mkdir -p "$deb/usr/share/lintian/overrides"
  cp "$src/packaging/lintian-overrides" "$deb/usr/share/lintian/overrides/vorn-decrypt"
  installed_kib=$(du -sk --apparent-size --exclude=DEBIAN "$deb" | cut -f1)
  # Built-Using: the source of the LGPL libraries linked in is part of what we distribute.
  built_using=$(awk -F'\t' '$7 == "lgpl" { printf "%s%s (= %s)", sep, $1, $2; sep = ", " }' <<<"$libraries")
  sed -e "s/@INSTALLED_SIZE@/$installed_kib/" -e "s/@BUILT_USING@/$built_using/" \
    linux/debian-control >"$deb/DEBIAN/control"
  normalise "$deb"
  chmod 0755 "$deb/usr/bin/vorn-decrypt"
  dpkg-deb --root-owner-group -Zxz -z9 --build "$deb" "dist/vorn-decrypt_${version}_amd64.deb" >/dev/null

  say "the Linux program and its package: ${SECONDS} s"
  toolchain=(g++-12 gcc-12 cpp-12 libgcc-12-dev binutils binutils-x86-64-linux-gnu libc6-dev
             libc6 libstdc++-12-dev libgcrypt20-dev libgpg-error-dev libutf8proc-dev zlib1g-dev
             cmake make dpkg-dev tar gzip xz-utils liblzma5)
  if [ "$linux_only" = no ]; then
    say "cross-building the Windows program in $work/windows"
    logged windows.log cmake -S "$src" -B windows "${common[@]}" \
      -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake"
    logged windows.log nice -n 15 cmake --build windows -j "$jobs" --target vorn-decrypt
    name=vorn-decrypt-$version-windows-x86_64
    mkdir -p "pack/$name"
    x86_64-w64-mingw32-strip -o "pack/$name/vorn-decrypt.exe" windows/decrypt/vorn-decrypt.exe
    if x86_64-w64-mingw32-objdump -p "pack/$name/vorn-decrypt.exe" | grep -i 'DLL Name' | grep -viE \
         'kernel32|user32|advapi32|bcrypt|shell32|ws2_32|msvcrt|api-ms-win|ntdll|ucrtbase'; then
      fail "vorn-decrypt.exe needs a DLL that Windows does not ship"
    fi
    notices windows "vorn-decrypt $version for Windows x86-64" "$name-relink.zip"
    cp "$src/LICENSE" windows/THIRD_PARTY_LICENSES "pack/$name/"
    user_readme windows >"pack/$name/README.txt"
    # The manual page as plain text (no overstrike bold or underline).
    groff -man -Tutf8 -P-cbou -rLL=78n linux/man/vorn-decrypt.1 \
      >"pack/$name/vorn-decrypt.txt" 2>groff.log < /dev/null ||
      fail "groff could not render the manual page: $(cat groff.log)"
    # Windows text files end their lines with CR LF.
    for f in README.txt vorn-decrypt.txt LICENSE THIRD_PARTY_LICENSES; do
      sed -i 's/\r*$/\r/' "pack/$name/$f"
    done
    normalise "pack/$name"
    # zip stores local times: UTC makes them the commit's; -X leaves out owners and
    # extra times; names go in in a fixed order.
    zip_dir() {
      (cd pack && find "$1" -print | LC_ALL=C sort |
         TZ=UTC zip -X -9 -q -D "$work/dist/$1.zip" -@)
    }
    zip_dir "$name"
    # The relink kit: relinked, it is the shipped .exe byte for byte.
    relink_kit windows "$name-relink" x86_64-w64-mingw32-strip "pack/$name/vorn-decrypt.exe"
    normalise "pack/$name-relink"
    zip_dir "$name-relink"
    say "the Windows program and its zip: ${SECONDS} s since the build started"
    toolchain+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix-runtime
                gcc-mingw-w64-base binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
                libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev libz-mingw-w64-dev zip groff-base)
  fi

  # What a rebuilder needs to get the same bytes: the same commit and the same toolchain.
  {
    echo "commit: $commit"
    echo "SOURCE_DATE_EPOCH: $SOURCE_DATE_EPOCH"
    # The release, not the point release: a rebuilder on 12.12 with these packages matches.
    echo "built on: $(. /etc/os-release && echo "$NAME $VERSION_ID"), x86-64"
    echo "packages:"
    dpkg-query -W -f='  ${Package} ${Version}\n' "${toolchain[@]}" 2>/dev/null | LC_ALL=C sort
  } >"dist/vorn-decrypt-$version.buildinfo"
  (cd dist && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
     xargs sha256sum >SHA256SUMS)
  normalise dist
  exit 0
fi

# --- `release.sh --compare DIR_A DIR_B`: the same file names, each the same bytes ------------
# Shows every difference with diffoscope; exits 1 when there is one. --check uses it on its
# two builds' dist/ directories.
if [ "${1:-}" = --compare ]; then
  a=$2 b=$3 differ=0
  names() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }
  if ! diff <(names "$a") <(names "$b") >&2; then
    say "the two builds made different files"; differ=1
  fi
  while IFS= read -r f; do
    [ -f "$b/$f" ] || continue
    if ! cmp -s "$a/$f" "$b/$f"; then
      say "$f differs between the two builds; diffoscope says:"
      diffoscope --no-progress --text - "$a/$f" "$b/$f" | head -n 200 >&2 || true
      differ=1
    fi
  done < <(names "$a")
  [ "$differ" -eq 0 ] || fail "the two builds are not the same bytes"
  say "bit for bit the same: $(names "$a" | tr '\n' ' ')"
  exit 0
fi

# --- `release.sh --sign-test`: a throwaway key signs a SHA256SUMS, which verifies; one byte
# changed in it, or in the signature, and it does not. --check runs it.
if [ "${1:-}" = --sign-test ]; then
  t=$(mktemp -d)
  trap 'rm -rf "$t"' EXIT
  ssh-keygen -q -t ed25519 -N '' -C 'throwaway' -f "$t/key"
  printf '%s  vorn-decrypt-0.0.0-linux-x86_64.tar.gz\n' "$(printf x | sha256sum | cut -d' ' -f1)" >"$t/SHA256SUMS"
  sign "$t/key" "$t/SHA256SUMS"
  echo "release@vorn-decrypt $(cat "$t/key.pub")" >"$t/allowed_signers"
  verify() { ssh-keygen -Y verify -f "$t/allowed_signers" -I release@vorn-decrypt -n file -s "$2" <"$1" >/dev/null 2>&1; }
  verify "$t/SHA256SUMS" "$t/SHA256SUMS.sig" || fail "a signature of SHA256SUMS did not verify"
  cp "$t/SHA256SUMS" "$t/changed"
  printf 'y' | dd of="$t/changed" bs=1 seek=20 conv=notrunc status=none
  ! verify "$t/changed" "$t/SHA256SUMS.sig" || fail "the signature verified a SHA256SUMS with a changed byte"
  # Another key, not the published one, is refused too.
  ssh-keygen -q -t ed25519 -N '' -C 'other' -f "$t/other"
  sign "$t/other" "$t/SHA256SUMS"
  ! verify "$t/SHA256SUMS" "$t/SHA256SUMS.sig" || fail "a signature by another key verified"
  say "signature test: a signed SHA256SUMS verifies; a changed byte or another key is refused"
  exit 0
fi

# --- The caller: packages, the source archive, one build or two --------------------------
check=no linux_only=no rev=HEAD key=${VORN_SIGNING_KEY:-} buildinfo=
while (($#)); do
  case $1 in
    --check) check=yes ;;
    --linux-only) linux_only=yes ;;
    --sign) key=${2:?--sign needs the signing key file (an OpenSSH private key)}; shift ;;
    --buildinfo) buildinfo=${2:?--buildinfo needs a release.buildinfo file}; shift ;;
    -*) fail "unknown option $1 (usage: release.sh [--check] [--linux-only] [--sign KEY] [--buildinfo FILE] [COMMIT])" ;;
    *) rev=$1 ;;
  esac
  shift
done
[ -z "$key" ] || [ -f "$key" ] || fail "no signing key $key"
repo=$(cd "$(dirname "$script")/.." && pwd)
cd "$repo"

packages=(cmake g++ make pkg-config libgcrypt20-dev libutf8proc-dev zlib1g-dev dpkg-dev file
          groff-base git diffoscope-minimal lintian openssh-client)
[ "$linux_only" = yes ] ||
  packages+=(g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev
             libz-mingw-w64-dev zip)
missing=()
for p in "${packages[@]}"; do
  [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) == *"ok installed"* ]] || missing+=("$p")
done
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if ((${#missing[@]})); then
  say "installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

commit=$(git rev-parse --verify "$rev^{commit}") || fail "no commit $rev"
epoch=$(git log -1 --format=%ct "$commit")
[ -z "$(git status --porcelain --untracked-files=no)" ] || [ "$rev" != HEAD ] ||
  say "note: uncommitted changes are not in the release; it is made from $commit"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 0755 "$scratch"
git archive --format=tar -o "$scratch/source.tar" "$commit"
chmod 0644 "$scratch/source.tar"
cp "$script" "$scratch/release.sh"
chmod 0755 "$scratch/release.sh"

# build WORK_DIR UMASK TZ LANG [USER]: one build in a fresh environment.
build() {
  local work=$1 mask=$2 zone=$3 lang=$4 user=${5:-}
  mkdir -p "$work/home" "$work/tmp"
  local run=()
  if [ -n "$user" ]; then
    chown -R "$user" "$work"
    run=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups --)
  fi
  local started=$SECONDS
  "${run[@]}" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME="$work/home" TMPDIR="$work/tmp" TZ="$zone" LANG="$lang" USER="${user:-$(id -un)}" \
    LOGNAME="${user:-$(id -un)}" SOURCE_DATE_EPOCH="$epoch" ${VORN_JOBS:+VORN_JOBS=$VORN_JOBS} \
    bash -c 'umask "$1"; shift; exec bash "$@"' umask "$mask" \
    "$scratch/release.sh" --build "$scratch/source.tar" "$work" "$commit" "$linux_only" ||
    fail "the build in $work failed (its logs: linux.log, windows.log there)"
  say "built in $((SECONDS - started)) s"
}

# compare_buildinfo FILE: this machine's packages against a release's list. Compilers,
# binutils, the C and C++ libraries and the linked libraries make the program's bytes; the
# tools that pack them (dpkg-dev, tar, gzip, zip, groff) make the archives' bytes; cmake and
# make decide only how the build runs.
compare_buildinfo() {
  local file=$1 package version here bytes differ=0
  while read -r package version; do
    here=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || true)
    [ "$here" = "$version" ] && continue
    differ=1
    case $package in
      cmake|make) bytes="should not change the bytes (it runs the build)" ;;
      dpkg-dev|tar|gzip|zip|groff-base) bytes="may change the bytes of the archives and the package" ;;
      *) bytes="MAY CHANGE THE PROGRAM'S BYTES" ;;
    esac
    say "buildinfo: $package is ${here:-not installed} here, $version in $(basename "$file"): $bytes"
  done < <(sed -n '/^packages:/,$ { s/^  \([^ ]*\) \(.*\)$/\1 \2/p }' "$file")
  [ "$differ" -eq 1 ] || say "buildinfo: every package is the version $(basename "$file") lists"
}

say "commit $commit, SOURCE_DATE_EPOCH=$epoch"
# Without --buildinfo, --check compares with the release already in dist/, if any.
if [ -z "$buildinfo" ] && [ "$check" = yes ]; then
  for f in "$repo"/dist/*.buildinfo; do [ -f "$f" ] && buildinfo=$f; done
fi
if [ -n "$buildinfo" ]; then
  compare_buildinfo "$buildinfo"
  grep -qx "commit: $commit" "$buildinfo" || say "buildinfo: $(basename "$buildinfo") was built from $(sed -n 's/^commit: //p' "$buildinfo"), not $commit"
fi
check_started=$SECONDS
if [ "$check" = yes ]; then
  # Another directory (deeper, another name), umask, zone, locale, TMPDIR and, as root, user.
  other_user=
  [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1 && other_user=nobody
  all_jobs=${VORN_JOBS:-$(nproc 2>/dev/null || echo 2)}
  if [ "$all_jobs" -ge 4 ]; then
    # Cores enough for both at once: each build gets half of them, the second starts later.
    VORN_JOBS=$((all_jobs / 2)) build "$scratch/first" 022 UTC C.UTF-8 &
    first_build=$!
    sleep 2  # at least another second on the clock for the second build
    VORN_JOBS=$((all_jobs - all_jobs / 2)) \
      build "$scratch/second/build-elsewhere" 077 Pacific/Kiritimati en_US.ISO-8859-1 $other_user
    wait "$first_build" || fail "the first build failed"
  else
    build "$scratch/first" 022 UTC C.UTF-8
    sleep 2  # at least another second on the clock for the second build
    build "$scratch/second/build-elsewhere" 077 Pacific/Kiritimati en_US.ISO-8859-1 $other_user
  fi
else
  build "$scratch/first" 022 UTC C.UTF-8
fi
if [ "$check" = yes ]; then
  bash "$script" --compare "$scratch/first/dist" "$scratch/second/build-elsewhere/dist"
  # The second build's machine is this one: its list of packages must be the first's.
  cmp -s "$scratch"/first/dist/*.buildinfo "$scratch"/second/build-elsewhere/dist/*.buildinfo ||
    fail "the two builds' buildinfo differ"
  # Lintian on the Debian package, with no error (scripts/package_test.sh --lintian).
  bash "$repo/scripts/package_test.sh" --lintian "$scratch"/first/dist/*.deb
  bash "$script" --sign-test
  say "check took $((SECONDS - check_started)) s"
fi
if [ -n "$key" ]; then
  sign "$key" "$scratch/first/dist/SHA256SUMS"
  say "signed SHA256SUMS: SHA256SUMS.sig (verify: README.md, \"Downloads and verifying them\")"
fi
rm -rf "$repo/dist"
cp -r "$scratch/first/dist" "$repo/dist"
say "dist/:"
(cd "$repo/dist" && cat SHA256SUMS) >&2
