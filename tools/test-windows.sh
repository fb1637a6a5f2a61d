#!/usr/bin/env bash
# Cross-builds mtlmerge.exe with mingw-w64, runs its unit tests as Windows
# programs under Wine, runs the end-to-end suite against mtlmerge.exe under
# Wine, compares it with the Linux build on the same folders and builds the
# release zip. Called by tools/test.sh; runs on its own too.
EXTRA_PACKAGES="g++-mingw-w64-x86-64-posix wine wine64" source "$(dirname "$0")/common.sh"

echo "== Windows cross build"
build_preset windows
exe="$root/build-windows/mtlmerge.exe"
info_exe="$root/build-windows/mtlinfo.exe"

# Linked statically: nothing but DLLs that every Windows has.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" "$info_exe" | sed -n 's/^\s*DLL Name: //p' | sort -u)
echo "mtlmerge.exe and mtlinfo.exe import: $(echo $imports)"
for dll in $imports; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll | advapi32.dll | user32.dll) ;;
    *) echo "mtlmerge.exe or mtlinfo.exe needs $dll, which a bare Windows does not have" >&2; exit 1 ;;
  esac
done

# A release is stripped and carries a version resource (type 16) and an
# application manifest (type 24) that asks for no elevation.
x86_64-w64-mingw32-nm "$exe" 2>&1 | grep -q "no symbols" || { echo "mtlmerge.exe is not stripped" >&2; exit 1; }
resources=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n '/The .rsrc Resource Directory/,/^$/p')
for type in 0x000010 0x000018; do
  grep -q "^0[0-9a-f]*   Entry: ID: $type," <<<"$resources" || { echo "mtlmerge.exe lacks resource type $type" >&2; exit 1; }
done
grep -q 'requestedExecutionLevel level="asInvoker"' "$exe" || { echo "mtlmerge.exe has no manifest" >&2; exit 1; }

echo "== Wine"
# The tests expect Windows programs to see the ANSI code page 1252, which
# Wine takes from this locale.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# One prefix per build tree, made once; a persistent wineserver keeps each
# start of a Windows program down to milliseconds.
export WINEPREFIX="$root/build-windows/wine-prefix" WINEDEBUG=-all WINEARCH=win64
wine=$(command -v wine || command -v wine64)
mkdir -p "$WINEPREFIX"
# Exits with status 2 when a server for this prefix still runs: that one serves.
wineserver -p || [ $? -eq 2 ]
trap 'wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/.prefix-ready" ]; then
  echo "creating the Wine prefix $WINEPREFIX"
  wineboot -i >"$WINEPREFIX/../wineboot.log" 2>&1 || { cat "$WINEPREFIX/../wineboot.log" >&2; exit 1; }
  touch "$WINEPREFIX/.prefix-ready"
fi
# The first Windows program of a server starts Wine's background services,
# which keep the standard output and error they inherit open for as long as
# they run: started here, they never hold a test's pipes.
"$wine" cmd /c exit </dev/null >/dev/null 2>&1

echo "== Windows unit tests under Wine"
# One at a time: Wine's tmpfile() picks its name from the clock and then
# re-creates the file, so test programs started together can collide.
ctest --preset windows

echo "== End-to-end tests of mtlmerge.exe under Wine, and the cross-build comparison"
configure_options+=("-DMTLMERGE_COMPARE_TOOL=$wine $exe")
build_preset wine-e2e mtlmerge end_to_end_tests cross_build_test fault_injection_tests \
  mtlinfo mtlinfo_end_to_end_tests windows_end_to_end_tests resource_faults_tests
# Of the fault tests, those that need no other user (Wine cannot switch) and
# no POSIX signal handling in the tool (Windows has none) run too, and the
# interrupt during the write, as Wine hands a SIGINT to a Windows program as
# Ctrl+C (while the original is copied and a rebuild writes too). A test
# that fails gets one more try: once, on a freshly made prefix
# under full load, one of two programs launched together ended with status 1
# and nothing on stderr, which the tool never does (its every failure prints a
# line); it did not come back in dozens of reruns. A fault of the tool fails
# both tries. The Windows-only tests run the Windows test programs of
# build-windows/tests beside the tools: one holds a file open without
# sharing, one starts a program without a console window.
# The resource faults run the Windows build with its fault hooks
# (build-windows/tests/mtlmerge_with_faults.exe): allocations failing at
# every point of a threaded run and threads that cannot be created.
MTLMERGE_UNDER_WINE=1 MTLMERGE_TOOL="$wine $exe" MTLINFO_TOOL="$wine $info_exe" \
  MTLMERGE_WINDOWS_TEST_PROGRAMS="$root/build-windows/tests" \
  MTLMERGE_FAULTS_TOOL="$wine $root/build-windows/tests/mtlmerge_with_faults.exe" \
  ctest --test-dir build-wine-e2e --output-on-failure -j "$jobs" --repeat until-pass:2 \
  -R '^(EndToEnd|CrossBuild|WindowsEndToEnd)\.|^FaultInjection\.(FullDiskAtEveryStage|FullDiskWhileTheOriginalIsCopied|FolderOrFifoNamedDefaultLibrary|RunsSideBySide|RestoresSideBySide|AHeldLock|ALockIsLetGo|TheBackupIsTheFileThatWasRead|AFileRenamedOverTheTargetLateInTheRun|InterruptDuringTheWrite|InterruptWhileTheOriginalIsCopied|KilledRuns)|^Mtlinfo|^(AllocationSweep|AllocationSweepAlone|ThreadCreation)\.'

echo "== Windows release package"
rm -f build-windows/mtlmerge-*-win64.zip
cmake --build build-windows --target package
zip=$(ls build-windows/mtlmerge-*-win64.zip)
listing=$(cmake -E tar tf "$zip")
echo "$listing"
# The programs, the user's guide and the licence, and nothing else: the
# developer README is no guide for users.
expected="mtlmerge.exe mtlinfo.exe README.txt LICENSE.txt"
for name in $expected; do
  grep -q "/$name\$" <<<"$listing" || { echo "$zip lacks $name" >&2; exit 1; }
done
[ "$(grep -c '[^/]$' <<<"$listing")" -eq "$(wc -w <<<"$expected")" ] || { echo "$zip holds more than $expected" >&2; exit 1; }
# The guide is UTF-8 with the byte order mark, which older Notepads need to
# show it as it is, and with CRLF line ends.
guide=$(mktemp -d)
cmake -E chdir "$guide" cmake -E tar xf "$(realpath "$zip")"
readme=$(ls "$guide"/*/README.txt)
[ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || { echo "README.txt does not begin with the UTF-8 mark" >&2; exit 1; }
[ "$(grep -c $'\r$' "$readme")" -eq "$(wc -l <"$readme")" ] || { echo "README.txt has lines that do not end in CRLF" >&2; exit 1; }
rm -rf "$guide"
