#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the Debian package from a built tree, installs it on this machine, runs the installed
# program and renders its manual page, then removes the package again.
#   bash scripts/package_test.sh BUILD_DIR
#   bash scripts/package_test.sh --lintian DEB
#                    runs lintian on a package (scripts/release.sh: the released .deb) and fails
#                    on any error, and on any warning that is not one of the kept ones below
# Run as root, or as a user who may use sudo. Exits non-zero when any step fails.
set -euo pipefail
fail() { echo "package test: $*" >&2; exit 1; }

if [ "${1:-}" = --lintian ]; then
  deb=$(realpath "${2:?usage: package_test.sh --lintian DEB}")
  command -v lintian >/dev/null || fail "lintian is not installed (apt-get install lintian)"
  # The warnings kept, and why (README.md, "Downloads and verifying them"):
  #   shared-library-lacks-prerequisites: the program is a static PIE, an ELF shared object
  #     with no DT_NEEDED at all; lintian takes it for a library that links nothing.
  kept='shared-library-lacks-prerequisites'
  report=$(lintian --tag-display-limit 0 "$deb" 2>&1) || true
  echo "$report" | grep -E '^[EWO]: ' || true
  grep -E '^E: ' <<<"$report" >&2 && fail "lintian reports an error on $(basename "$deb")"
  unexpected=$(grep -E '^W: ' <<<"$report" | grep -vE ": ($kept)( |$)" || true)
  [ -z "$unexpected" ] || fail "lintian warns of something new: $unexpected"
  echo "package test: lintian passes $(basename "$deb") (kept: $kept)"
  exit 0
fi

build=$(realpath "${1:?usage: package_test.sh BUILD_DIR}")
cd "$(dirname "$0")/.."
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# Whole outputs are captured before they are searched: with pipefail, `producer | grep -q`
# fails whenever grep stops reading first and the producer dies of SIGPIPE.
installed() { [[ $(dpkg-query -W -f='${Status}' vorn-decrypt 2>/dev/null) == *"ok installed"* ]]; }
installed && fail "vorn-decrypt is installed on this machine already; remove it first (apt-get remove vorn-decrypt)"

rm -rf "$build/package"
(cd "$build" && cpack -G DEB -B "$build/package" >/dev/null) || fail "cpack -G DEB failed"
debs=("$build"/package/vorn-decrypt_*.deb)
[ -f "${debs[0]}" ] && [ ${#debs[@]} -eq 1 ] || fail "expected one .deb in $build/package"
deb=${debs[0]}

# Depends comes from the binary (shlibdeps): it names the shared libraries the program links.
depends=$(dpkg-deb -f "$deb" Depends)
echo "package: $(basename "$deb"), Depends: $depends"
for library in libc6 libgcrypt20 libutf8proc2 libstdc++6; do
  [[ $depends == *"$library "* || $depends == *"$library," || $depends == *"$library" ]] ||
    fail "Depends lacks $library: $depends"
done
contents=$(dpkg-deb -c "$deb") || fail "dpkg-deb -c $deb failed"
grep -q '\./usr/bin/vorn-decrypt$' <<<"$contents" || fail "the package has no usr/bin/vorn-decrypt"
grep -q '\./usr/share/man/man1/vorn-decrypt\.1' <<<"$contents" || fail "the package has no manual page"

remove() { installed && "${sudo_cmd[@]}" dpkg -r vorn-decrypt >/dev/null; }
trap remove EXIT
"${sudo_cmd[@]}" dpkg -i "$deb" >/dev/null || fail "dpkg -i $deb failed"

[ "$(dpkg -S /usr/bin/vorn-decrypt 2>/dev/null)" = "vorn-decrypt: /usr/bin/vorn-decrypt" ] ||
  fail "/usr/bin/vorn-decrypt does not come from the package"
help=$(/usr/bin/vorn-decrypt --help) || fail "/usr/bin/vorn-decrypt --help failed"
[[ $help == "vorn-decrypt: export "* ]] || fail "unexpected --help output: ${help%%$'\n'*}"
# The version the program prints is the package's.
version=$(/usr/bin/vorn-decrypt --version) || fail "/usr/bin/vorn-decrypt --version failed"
package_version=$(dpkg-deb -f "$deb" Version)
[[ ${version%%$'\n'*} == "vorn-decrypt $package_version" ]] ||
  fail "--version prints '${version%%$'\n'*}', the package is $package_version"

page=/usr/share/man/man1/vorn-decrypt.1
[ -f "$page" ] || [ -f "$page.gz" ] ||
  fail "$page is not installed (a dpkg path-exclude for /usr/share/man drops manual pages)"
rendered=$(MANWIDTH=80 man -P cat vorn-decrypt 2>&1) || fail "man vorn-decrypt failed: $rendered"
for section in SYNOPSIS OPTIONS "EXIT STATUS" ENVIRONMENT SECURITY EXAMPLES; do
  grep -q "^$section" <<<"$rendered" || fail "the rendered manual page lacks $section"
done

remove
trap - EXIT
[ ! -e /usr/bin/vorn-decrypt ] || fail "/usr/bin/vorn-decrypt is still there after dpkg -r"
echo "package test: installed, ran --help and --version, rendered the manual page, removed"
