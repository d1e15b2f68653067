#!/usr/bin/env bash
# Makes the release files of one commit in dist/, built from a clean `git archive` of that
# commit in a temporary directory, so that anyone can build the same bytes again:
#
#   bash scripts/release.sh [COMMIT]          dist/ for COMMIT (default HEAD)
#   bash scripts/release.sh --check [COMMIT]  build twice and fail on any difference
#   --linux-only                              only the Linux program and the Debian package
#   bash scripts/release.sh --compare A B     compare two dist/ directories, as --check does
#
# dist/ then holds
#   vorn-decrypt-V-linux-x86_64.tar.gz     the static Linux program, its manual page, README
#   vorn-decrypt_V_amd64.deb               the Debian package of the same program
#   vorn-decrypt-V-windows-x86_64.zip      vorn-decrypt.exe, README.txt, vorn-decrypt.txt
#   vorn-decrypt-V.buildinfo               the commit, its time and the toolchain's versions
#   SHA256SUMS                             the checksums of all of the above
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

  # The Linux program with its manual page and README.
  name=vorn-decrypt-$version-linux-x86_64
  mkdir -p "pack/$name"
  cp "$program" "pack/$name/vorn-decrypt"
  cp root/usr/share/man/man1/vorn-decrypt.1 "$src/README.md" "pack/$name/"
  normalise "pack/$name"
  chmod 0755 "pack/$name/vorn-decrypt"
  tar -C pack --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
      --mtime="@$SOURCE_DATE_EPOCH" -cf - "$name" | gzip -9n >"dist/$name.tar.gz"

  # The Debian package: the installed tree with a control file; no dependency, the program
  # is static. dpkg-deb takes the members' times from SOURCE_DATE_EPOCH.
  deb=root
  gzip -9n "$deb/usr/share/man/man1/vorn-decrypt.1"
  mkdir -p "$deb/DEBIAN"
  installed_kib=$(du -sk --apparent-size --exclude=DEBIAN "$deb" | cut -f1)
  sed "s/@INSTALLED_SIZE@/$installed_kib/" linux/debian-control >"$deb/DEBIAN/control"
  normalise "$deb"
  chmod 0755 "$deb/usr/bin/vorn-decrypt"
  dpkg-deb --root-owner-group -Zxz -z9 --build "$deb" "dist/vorn-decrypt_${version}_amd64.deb" >/dev/null

  say "the Linux program and its package: ${SECONDS} s"
  toolchain=(g++-12 binutils libc6-dev libstdc++-12-dev libgcrypt20-dev libgpg-error-dev
             libutf8proc-dev zlib1g-dev cmake make dpkg-dev tar gzip)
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
    cp "$src/README.md" "pack/$name/README.txt"
    # The manual page as plain text (no overstrike bold or underline).
    groff -man -Tutf8 -P-cbou -rLL=78n linux/man/vorn-decrypt.1 \
      >"pack/$name/vorn-decrypt.txt" 2>groff.log < /dev/null ||
      fail "groff could not render the manual page: $(cat groff.log)"
    normalise "pack/$name"
    # zip stores local times: UTC makes them the commit's; -X leaves out owners and
    # extra times; names go in in a fixed order.
    (cd pack && find "$name" -print | LC_ALL=C sort |
       TZ=UTC zip -X -9 -q -D "$work/dist/$name.zip" -@)
    say "the Windows program and its zip: ${SECONDS} s since the build started"
    toolchain+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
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

# --- The caller: packages, the source archive, one build or two --------------------------
check=no linux_only=no rev=HEAD
for arg in "$@"; do
  case $arg in
    --check) check=yes ;;
    --linux-only) linux_only=yes ;;
    -*) fail "unknown option $arg (usage: release.sh [--check] [--linux-only] [COMMIT])" ;;
    *) rev=$arg ;;
  esac
done
repo=$(cd "$(dirname "$script")/.." && pwd)
cd "$repo"

packages=(cmake g++ make pkg-config libgcrypt20-dev libutf8proc-dev zlib1g-dev dpkg-dev file
          groff-base git diffoscope-minimal)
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

say "commit $commit, SOURCE_DATE_EPOCH=$epoch"
check_started=$SECONDS
build "$scratch/first" 022 UTC C.UTF-8
if [ "$check" = yes ]; then
  # Another directory (deeper, another name), umask, zone, locale, TMPDIR and, as root, user.
  other_user=
  [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1 && other_user=nobody
  sleep 2  # at least another second on the clock for the second build
  build "$scratch/second/build-elsewhere" 077 Pacific/Kiritimati en_US.ISO-8859-1 $other_user
  bash "$script" --compare "$scratch/first/dist" "$scratch/second/build-elsewhere/dist"
  say "check took $((SECONDS - check_started)) s"
fi
rm -rf "$repo/dist"
cp -r "$scratch/first/dist" "$repo/dist"
say "dist/:"
(cd "$repo/dist" && cat SHA256SUMS) >&2
