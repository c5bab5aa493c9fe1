#!/usr/bin/env bash
# Cross-builds quorvane.exe for 64-bit Windows, checks that it needs no DLL beyond the system's,
# and runs the end-to-end tests on it under wine, in a scratch wine prefix. The tests that need
# the native host (the fault shim, setpriv, mount namespaces, a terminal in tmux) skip.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake \
  -DQUORVANE_TESTS=ON -DQUORVANE_WERROR=ON
cmake --build build-windows -j"$(nproc)" --target quorvane windows_zip unit_tests
exe=build-windows/quorvane.exe

for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print tolower($3)}'); do
  case "$dll" in
    advapi32.dll | kernel32.dll | msvcrt.dll | shell32.dll) ;;
    *) echo "quorvane.exe needs $dll, which Windows does not bring" >&2; exit 1 ;;
  esac
done

# The download: the exe, the README, the licence, the manual written for Windows, the demo board.
python3 tests/package_test.py windows_zip build-windows "" ""

scratch=$(mktemp -d)
# Wine says nothing of its own but its loader's errors: a start it cannot lay out ends with 1
# before the program runs, and the tests start the program again only when stderr says so.
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all,err+virtual QUORVANE_HOST=wine
trap 'wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
# One server for every run, from the first: each start of the program is then quick.
mkdir -p "$WINEPREFIX"
wineserver -p 60
wineboot -i >/dev/null 2>&1

# The unit tests, the Win32 layer's among them; where the host folds case or spells paths with
# '\\', the tests expect what Windows does.
wine build-windows/unit_tests.exe --gtest_brief=1

# Root may write a read-only file through wine as natively, so that test skips above: as root,
# it runs again as nobody, in a wine prefix of nobody's own, and must pass there, not skip.
if [ "$(id -u)" -ne 0 ]; then
  echo "test-windows: not root: the read-only file test was not run as another user" >&2
else
  nobody="$scratch/nobody"
  chmod 711 "$scratch"
  install -d -o 65534 -g 65534 "$nobody"
  install -o 65534 -g 65534 build-windows/unit_tests.exe "$nobody/unit_tests.exe"
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env HOME="$nobody" WINEPREFIX="$nobody/prefix" WINEDEBUG=-all sh -c '
      mkdir "$WINEPREFIX" && wineserver -p 5 >/dev/null 2>&1 &&
        wineboot -i >/dev/null 2>&1 </dev/null
      wine "$1/unit_tests.exe" --gtest_brief=1 \
        --gtest_filter=FilesTest.ReadOnlyFileOnTheHost >"$1/out" 2>&1
      status=$?
      wineserver -k
      exit $status' sh "$nobody" || { cat "$nobody/out" >&2; exit 1; }
  if ! grep -q '^\[  PASSED  \] 1 test\.' "$nobody/out" || grep -q SKIPPED "$nobody/out"; then
    echo "the read-only file test did not pass as nobody under wine:" >&2
    cat "$nobody/out" >&2
    exit 1
  fi
fi

# The tests start the program as they start the native one: through a script that runs it in
# wine, as the same process (a signal sent to it reaches the program).
runner="$scratch/quorvane"
printf '#!/bin/sh\nexec wine %q "$@"\n' "$(realpath "$exe")" >"$runner"
chmod +x "$runner"

failed=()
# The README's Task Scheduler line: its command, run by cmd as the task would run it.
QUORVANE_EXE="$exe" python3 tests/docs_test.py "$runner" TaskSchedulerExample ||
  failed+=(tests/docs_test.py)
for test in tests/e2e_*.py; do
  echo "== $test (wine)"
  python3 "$test" "$runner" || failed+=("$test")
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "failed under wine: ${failed[*]}" >&2
  exit 1
fi
