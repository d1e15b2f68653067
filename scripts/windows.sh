#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Windows program: installs what is missing (mingw-w64, the Windows builds of libgcrypt
# and zlib, Wine), cross-builds one static vorn-decrypt.exe and the unit tests, runs the tests
# under Wine, then exports vaults with the .exe under Wine and with the Linux program and
# compares the trees file by file (names, contents, modification times to 100 ns), and the
# lines and status of a wrong password and of hostile containers.
#
#   bash scripts/windows.sh            everything
#   VORN_JOBS=N                        parallel build jobs (default: nproc)
#
# Builds in build-windows/ (the Windows tree, its GoogleTest and Wine prefix) and build/
# (the Linux program). Run as root, or as a user who may use sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${VORN_JOBS:-$(nproc 2>/dev/null || echo 2)}
win_build=$root/build-windows
started=$(date +%s)
say() { echo "windows: $*"; }

# --- Packages -------------------------------------------------------------------------------
bash scripts/setup.sh  # the Linux build and the Node tools that generate the vaults
packages=(g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev
          libz-mingw-w64-dev wine64 googletest tmux)
missing=()
for p in "${packages[@]}"; do
  [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) == *"ok installed"* ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  say "installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
export WINEDEBUG=-all WINEPREFIX=$win_build/wineprefix WINEDLLOVERRIDES="mscoree,mshtml="
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
toolchain=$root/cmake/mingw-w64-x86_64.cmake

# --- GoogleTest for Windows, from Debian's source package ------------------------------------
if [ ! -f "$win_build/gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  say "building GoogleTest from /usr/src/googletest"
  cmake -S /usr/src/googletest -B "$win_build/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$win_build/gtest" -DBUILD_GMOCK=OFF \
    "${launcher[@]}" >/dev/null
  cmake --build "$win_build/gtest-build" -j "$jobs" >/dev/null
  cmake --install "$win_build/gtest-build" >/dev/null
fi

# --- The Windows program and its unit tests ---------------------------------------------------
win_tests=(vorn_platform_tests vorn_pqc_tests vorn_automerge_tests vorn_protocol_tests
           vorn_format_tests vorn_decrypt_lib_tests)
say "cross-building vorn-decrypt.exe and the unit tests"
cmake -S . -B "$win_build/vorn" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_PREFIX_PATH="$win_build/gtest" -DVORN_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build "$win_build/vorn" -j "$jobs" --target vorn-decrypt "${win_tests[@]}" >/dev/null
exe=$win_build/vorn/decrypt/vorn-decrypt.exe
if x86_64-w64-mingw32-objdump -p "$exe" | grep -i 'DLL Name' | grep -viE \
     'kernel32|user32|advapi32|bcrypt|shell32|ws2_32|msvcrt|api-ms-win|ntdll|ucrtbase'; then
  say "FAIL: vorn-decrypt.exe needs a DLL that Windows does not ship"; exit 1
fi

say "building the Linux program"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build build -j "$jobs" --target vorn-decrypt >/dev/null
linux=$root/build/decrypt/vorn-decrypt
built=$(date +%s)

# --- Unit tests under Wine --------------------------------------------------------------------
"$wine" wineboot --init >/dev/null 2>&1 || true
# Cases that check POSIX results: permission bits, whole nanoseconds (Windows keeps 100 ns;
# env_windows_test checks that).
posix_only_cases=PlaceNote.CreatesFoldersAndSettlesNamesPerFolder
posix_only_cases+=:SetFileModified.SetsTheLastWriteTimeWithNanoseconds
posix_only_cases+=:WriteFileAtomic.WritesTheWholeFileWithMode0600AndNoLeftovers
# Cases that compare with the Node implementations of tools/: the .exe cannot start node, and
# the Linux builds of the test command run them against the same code.
node_oracle_cases=Aead.OpensValuesSealedByNobleCiphers
node_oracle_cases+=:EveryGeneration/GeneratedVaults.*
node_oracle_cases+=:KeyWraps.DamagedVaultsFailWithTheirKind
node_oracle_cases+=:KeyWraps.SingleThreadedDerivationOpensTheSameWrap
node_oracle_cases+=:NobleCrossCheck.*
node_oracle_cases+=:PersonIdentity.PersonKeysMatchTheGeneratorOnRandomIdentityKeys
# Cases past Wine's reach: Wine hands each call to Linux as one Unix path, which Linux refuses
# past 4096 bytes, so the folders of a path as long as Windows allows (32767 units) cannot be
# made; env_windows_test and the Linux builds make paths past 260 characters.
wine_limit_cases=PlaceNote.FolderPathFarLongerThanAPathIsCutAtTheDeepestLevelThatFits
failed=0
filter=--gtest_filter="-$posix_only_cases:$node_oracle_cases:$wine_limit_cases"
for t in "${win_tests[@]}"; do
  bin=$(find "$win_build/vorn" -name "$t.exe" | head -n 1)
  # A binary can end early and still exit 0 (a crash Wine reports so, an exit inside a test):
  # it passes only when its summary counts every test the same filter selects.
  if ! (cd "$root" && "$wine" "$bin" "$filter" --gtest_list_tests >"$win_build/$t.list" 2>&1); then
    say "FAIL: $t could not list its tests (see $win_build/$t.list)"; failed=1; continue
  fi
  selected=$(tr -d '\r' <"$win_build/$t.list" | awk '/^  [^ ]/ { n++ } END { print n + 0 }')
  if ! (cd "$root" && "$wine" "$bin" --gtest_brief=1 "$filter" >"$win_build/$t.log" 2>&1); then
    say "FAIL: $t (see $win_build/$t.log)"; grep -E '^\[  FAILED  \]|Failure' "$win_build/$t.log" | head -20
    failed=1
    continue
  fi
  passed=$(tr -d '\r' <"$win_build/$t.log" |
           sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\.$/\1/p' | tail -n 1)
  if grep -E '^\[  SKIPPED \]' "$win_build/$t.log"; then
    # A skip is lost coverage: a test that cannot run under Wine is excluded above, by name.
    say "FAIL: $t skipped tests (see $win_build/$t.log)"
    failed=1
  elif [ "$passed" != "$selected" ]; then
    say "FAIL: $t passed ${passed:-no summary, so an unknown number} of the $selected selected" \
        "tests, then ended (see $win_build/$t.log)"
    tail -n 5 "$win_build/$t.log"
    failed=1
  else
    say "$t: all $passed selected tests passed"
  fi
done
tested=$(date +%s)

# --- A vault dropped onto the .exe --------------------------------------------------------------
# The .exe on a pseudo-terminal with one path, as a drop onto it starts it: alone on its
# console it takes the path as the first answer, asks the rest, takes a wrong password again,
# exports and waits for Enter (tests/e2e/wine_guided_start_e2e_test.cpp).
cmake --build build -j "$jobs" --target e2e_tests >/dev/null
if VORN_WINDOWS_EXE=$exe VORN_WINE=$wine "$root/build/tests/e2e/e2e_tests" \
     --gtest_filter='WineGuidedStart.*' >"$win_build/wine_guided_start.log" 2>&1 &&
   ! grep -q '^\[  SKIPPED \]' "$win_build/wine_guided_start.log"; then
  say "a dropped vault: the dialogue goes on from the destination"
else
  say "FAIL: a dropped vault (see $win_build/wine_guided_start.log)"; failed=1
fi

# --- Exports compared -------------------------------------------------------------------------
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
win_path() { echo "Z:$1"; }  # Wine maps the whole Unix tree to drive Z:

# Names and types, file contents, and modification times truncated to 100 ns.
compare_trees() {
  local what=$1 a=$2 b=$3
  if [ ! -d "$a" ] || [ ! -d "$b" ]; then say "FAIL: $what: a tree is missing"; return 1; fi
  if ! diff <(cd "$a" && find . -mindepth 1 -printf '%y %P\n' | LC_ALL=C sort) \
            <(cd "$b" && find . -mindepth 1 -printf '%y %P\n' | LC_ALL=C sort) >"$scratch/diff"; then
    say "FAIL: $what: the trees hold different names"; head -20 "$scratch/diff"; return 1
  fi
  local bad=0
  while IFS= read -r -d '' f; do
    cmp -s "$a/$f" "$b/$f" || { say "FAIL: $what: $f differs"; bad=1; }
  done < <(cd "$a" && find . -type f -printf '%P\0')
  # Files without a time of their own are stamped when written; those with one (from a
  # note's frontmatter) lie before the run. Compared: every file older than the run in
  # either tree.
  times() { (cd "$1" && find . -type f -printf '%P\t%T@\n' | sed -E 's/(\.[0-9]{7})[0-9]*$/\1/' | LC_ALL=C sort); }
  join -t $'\t' <(times "$a") <(times "$b") |
    awk -F '\t' -v start="$runs_started" '$2 < start || $3 < start' >"$scratch/times"
  if awk -F '\t' '$2 != $3' "$scratch/times" | grep -q .; then
    say "FAIL: $what: modification times differ (file, Linux, Windows):"
    awk -F '\t' '$2 != $3' "$scratch/times" | head -20; bad=1
  fi
  [ "$bad" -eq 0 ] && say "$what: $(cd "$a" && find . -type f | wc -l) files identical in names" \
    "and bytes, $(wc -l <"$scratch/times") fixed times equal to 100 ns"
  return "$bad"
}

# Runs both programs with the same password on standard input; the exports go to
# $scratch/<name>.linux and $scratch/<name>.windows, their outputs beside them.
export_both() {
  local name=$1 password=$2; shift 2
  local input=$1; shift
  local status_l=0 status_w=0
  printf '%s\n' "$password" | "$linux" "$@" "$input" "$scratch/$name.linux" \
    >"$scratch/$name.linux.out" 2>"$scratch/$name.linux.err" || status_l=$?
  printf '%s\n' "$password" | "$wine" "$exe" "$@" "$(win_path "$input")" \
    "$(win_path "$scratch/$name.windows")" \
    >"$scratch/$name.windows.out" 2>"$scratch/$name.windows.err" || status_w=$?
  echo "$status_l" >"$scratch/$name.linux.status"
  echo "$status_w" >"$scratch/$name.windows.status"
}

# The same status and the same lines, paths aside (Z:/x on Windows is /x on Linux; each
# program's own <out-dir> reads OUT). The report names the run LABEL (default: NAME).
compare_outputs() {
  local name=$1 label=${2:-$1} bad=0
  if [ "$(cat "$scratch/$name.linux.status")" != "$(cat "$scratch/$name.windows.status")" ]; then
    say "FAIL: $label: status $(cat "$scratch/$name.linux.status") on Linux," \
        "$(cat "$scratch/$name.windows.status") on Windows"; bad=1
  fi
  for stream in out err; do
    if ! diff <(sed -e "s|$scratch/$name.linux|OUT|g" "$scratch/$name.linux.$stream") \
              <(sed -e "s|Z:$scratch/$name.windows|OUT|g" -e 's|Z:/|/|g' \
                    "$scratch/$name.windows.$stream") >"$scratch/diff"; then
      say "FAIL: $label: standard $stream differs"; cat "$scratch/diff"; bad=1
    fi
  done
  [ "$bad" -eq 0 ] && say "$label: status $(cat "$scratch/$name.linux.status"), same lines"
  return "$bad"
}

demo_password='correct horse battery staple'
runs_started=$(date +%s)
export_both demo "$demo_password" "$root/demo/vault" --history
compare_outputs demo || failed=1
compare_trees demo "$scratch/demo.linux" "$scratch/demo.windows" || failed=1

# Paths past Windows' 260 characters: the export's folder lies in one whose path is 235 long,
# so the staging folder and every file in it are longer.
long_parent=$scratch/$(head -c $((235 - ${#scratch} - 1)) /dev/zero | tr '\0' l)
mkdir -p "$long_parent"
long_name=${long_parent#"$scratch/"}/demo
export_both "$long_name" "$demo_password" "$root/demo/vault" --history
compare_outputs "$long_name" "long paths" || failed=1
compare_trees "long paths" "$scratch/$long_name.linux" "$scratch/$long_name.windows" || failed=1

for generation in VOV1 NTV5 NTV6 NTV7 NTV8; do
  node tools/vaultgen/gen.mjs --seed 16 --generation "$generation" --password pw \
    --content showcase --out "$scratch/vault-$generation" >/dev/null
  export_both "$generation" pw "$scratch/vault-$generation" --history
  compare_outputs "$generation" || failed=1
  compare_trees "$generation" "$scratch/$generation.linux" "$scratch/$generation.windows" || failed=1
done

# Notes titled with names that Windows keeps for devices (CON, nul.txt, COM1, LPT9) and one in
# a folder named PRN: both programs must write the same "_"-prefixed names.
devices=$scratch/vault-devices
node tools/vaultgen/gen.mjs --seed 17 --generation NTV8 --password pw --content showcase \
  --out "$devices" >/dev/null
key_of() { node -p "JSON.parse(require('fs').readFileSync('$devices/vaultgen.json')).$1"; }
items_key=$(key_of itemsKey)
items_key_id=$(key_of itemsKeyId)
n=0
for front in 'title: CON' 'title: nul.txt' 'title: COM1' 'title: LPT9' $'title: aux\nfolder: PRN/Sub'; do
  n=$((n + 1))
  id=0192f0c4-8a1b-7c3d-9e4f-5a6b7c8d9e0$n
  node tools/vaultgen/notes-cli.mjs seal --format VO01 --note-id "$id" --items-key "$items_key" \
    --items-key-id "$items_key_id" --text $'---\n'"$front"$'\n---\ndevice name\n' --seed "$n" \
    --out "$devices/notes/$id.vrn" >/dev/null
done
export_both devices pw "$devices"
compare_outputs devices || failed=1
compare_trees devices "$scratch/devices.linux" "$scratch/devices.windows" || failed=1
for name in _CON.md _nul.txt.md _COM1.md _LPT9.md _PRN/Sub/_aux.md; do
  [ -f "$scratch/devices.windows/$name" ] || { say "FAIL: devices: $name was not written"; failed=1; }
done

# Notes that are ordinary but odd: frontmatter in every quoting style, attachments named with
# punctuation and like notes, failed items that cost only themselves, and CRDT notes whose
# texts compress well, hold several people's edits, or are 9 million characters and just under
# 16 MiB long (about 15 s to generate, a few seconds to export under Wine).
node tools/vaultgen/gen.mjs --seed 18 --generation NTV7 --password pw --content odd --large \
  --out "$scratch/vault-odd" >/dev/null
export_both odd pw "$scratch/vault-odd"
compare_outputs odd || failed=1
compare_trees odd "$scratch/odd.linux" "$scratch/odd.windows" || failed=1

# A container of the NTV8 vault, then the failures: a wrong password, hostile containers.
node tools/vaultgen/container.mjs --dir "$scratch/vault-NTV8" --out "$scratch/v.vorn-backup" \
  --members-only >/dev/null 2>&1
export_both container pw "$scratch/v.vorn-backup"
compare_outputs container || failed=1
compare_trees container "$scratch/container.linux" "$scratch/container.windows" || failed=1

export_both wrong-password 'not the password' "$root/demo/vault"
compare_outputs wrong-password || failed=1
head -c 4096 /dev/urandom >"$scratch/noise.vorn-backup"
export_both noise-container pw "$scratch/noise.vorn-backup"
compare_outputs noise-container || failed=1
size=$(stat -c %s "$scratch/v.vorn-backup")
head -c $((size / 2)) "$scratch/v.vorn-backup" >"$scratch/truncated.vorn-backup"
export_both truncated-container pw "$scratch/truncated.vorn-backup"
compare_outputs truncated-container || failed=1

# --- The console window under Wine ------------------------------------------------------------
# Wine's console takes the virtual-terminal mode and still prints an escape sequence as text,
# as consoles before Windows 10 do: the progress line must then be drawn with spaces. The
# program runs in a tmux window (a terminal whose screen can be read back) on a Wine console;
# what the window finally shows must be exactly the lines a pipe receives, with no escape
# debris, after a progress line was seen; a Ctrl-C mid-export must show the line that says the
# partial export is being removed, then the cancelled line, and leave nothing behind.
console_vault=$scratch/vault-console
node tools/vaultgen/gen.mjs --seed 18 --generation NTV8 --password pw --content bulk --notes 3000 \
  --out "$console_vault" >/dev/null
tmux_socket=vorn-windows-$$
in_window() { tmux -L "$tmux_socket" "$@"; }
window_text() { in_window capture-pane -p | sed 's/ *$//'; }
# Runs the .exe in a new window on vault $1 into $2, types the password, and (with $3 = cancel)
# presses Ctrl-C once a progress line is shown. Leaves the final text in $scratch/window.txt
# and says "progress seen" in $scratch/window.log when one was.
run_in_window() {
  local vault=$1 out=$2 cancel=${3:-} screen="" i
  : >"$scratch/window.log"
  in_window new-session -d -x 160 -y 40 \
    "WINEDEBUG=-all WINEPREFIX='$WINEPREFIX' WINEDLLOVERRIDES='$WINEDLLOVERRIDES' '$wine' '$exe' \
     '$(win_path "$vault")' '$(win_path "$out")'; echo EXIT=\$?; sleep 600"
  for i in $(seq 600); do window_text | grep -q 'Master password:' && break; sleep 0.1; done
  sleep 0.3  # the reader switches echo off after the prompt
  in_window send-keys pw Enter
  for i in $(seq 3000); do
    screen=$(window_text)
    grep -q '^EXIT=' <<<"$screen" && break
    if grep -qE '^vorn-decrypt: notes [0-9]+/[0-9]+ \([0-9]+%, step 1 of 2\)' <<<"$screen" &&
       ! grep -q 'progress seen' "$scratch/window.log"; then
      echo "progress seen" >>"$scratch/window.log"
      [ "$cancel" = cancel ] && in_window send-keys C-c
    fi
    # A window of its own waits for Enter before it closes.
    grep -q '^Press Enter to close this window.$' <<<"$screen" && in_window send-keys Enter
    sleep 0.1
  done
  window_text | grep -v -e '^$' -e '^Press Enter to close this window.$' >"$scratch/window.txt"
  in_window kill-server
}
# No escape sequence shown as text, nor a byte of one; a progress line was drawn meanwhile.
check_window() {
  local label=$1 bad=0
  if grep -qF -e '[K' -e $'\x1b' "$scratch/window.txt"; then
    say "FAIL: $label: the window shows escape sequences as text:"; cat -A "$scratch/window.txt"; bad=1
  fi
  grep -q 'progress seen' "$scratch/window.log" || { say "FAIL: $label: no progress line was seen"; bad=1; }
  return "$bad"
}
printf 'pw\n' | "$wine" "$exe" "$(win_path "$console_vault")" "$(win_path "$scratch/console-piped")" \
  >"$scratch/console-piped.out" 2>"$scratch/console-piped.err" || true
run_in_window "$console_vault" "$scratch/console-window"
{
  echo 'Master password:'
  sed -n '1p' "$scratch/console-piped.err"
  sed "s|console-piped|console-window|" "$scratch/console-piped.out" | tr -d '\r'
  sed -n '2,$p' "$scratch/console-piped.err"
  echo 'EXIT=0'
} | tr -d '\r' >"$scratch/window.expected"
diff "$scratch/window.expected" "$scratch/window.txt" >"$scratch/diff" || true
if check_window "console" && [ ! -s "$scratch/diff" ]; then
  say "console: the progress line was drawn and the window shows exactly the piped lines"
else
  say "FAIL: console: the window differs from the piped lines"; cat "$scratch/diff"; failed=1
fi
run_in_window "$console_vault" "$scratch/console-cancelled" cancel
printf '%s\n' 'Master password:' 'Deriving the vault key (Argon2id, ~1-3 s)... done' \
  'vorn-decrypt: stopping: removing the partial export...' \
  'vorn-decrypt: export failed: export cancelled' 'EXIT=58' >"$scratch/window.expected"
diff "$scratch/window.expected" "$scratch/window.txt" >"$scratch/diff" || true
if check_window "console Ctrl-C" && [ ! -s "$scratch/diff" ]; then
  if [ -e "$scratch/console-cancelled" ] || ls "$scratch" | grep -q '^vorn-decrypt.staging-'; then
    say "FAIL: console Ctrl-C: the export or its staging folder was left"; failed=1
  else
    say "console Ctrl-C: said at once that the partial export is removed, then cancelled; nothing left"
  fi
else
  say "FAIL: console Ctrl-C: the window differs"; cat "$scratch/diff"; failed=1
fi

finished=$(date +%s)
say "build $((built - started)) s, unit tests $((tested - built)) s, exports $((finished - tested)) s"
if [ "$failed" -ne 0 ]; then
  say "FAILED"; exit 1
fi
say "all passed"
