#!/usr/bin/env bash
# Builds QUORVANE with its tests and runs them all; in CI (CI=true) or with QUORVANE_FULL=1
# also the whole suite built with the address and undefined-behaviour sanitizers, the unit tests
# and the jobs test with the thread sanitizer, a short run of every fuzz target, the aarch64
# cross build with its tests under qemu, the Windows cross build with its end-to-end tests
# under wine, and the set-up commands on a fresh Debian 12 (scripts/fresh-machine.sh).
# Arguments go to ctest (e.g. -R e2e_).
set -euo pipefail
cd "$(dirname "$0")/.."
full=0
[[ "${CI:-}" == true || "${QUORVANE_FULL:-}" == 1 ]] && full=1
if ((full)); then bash scripts/install-deps.sh base full; else bash scripts/install-deps.sh base; fi
cmake -S . -B build -DQUORVANE_TESTS=ON -DQUORVANE_WERROR=ON
cmake --build build -j"$(nproc)"
# ctest shows a test that skipped cases as "Skipped"; the cases and the reasons follow its summary.
skipped() { grep -h '^skipped: ' "$1/Testing/Temporary/LastTest.log" 2>/dev/null || true; }
status=0
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@" || status=$?
skipped build
((status == 0)) || exit "$status"
if ((full)); then
  cmake -S . -B build-sanitize -DQUORVANE_TESTS=ON -DQUORVANE_WERROR=ON -DQUORVANE_SANITIZE=ON
  cmake --build build-sanitize -j"$(nproc)"
  # The fault and terminal tests preload their shim: ASan need not come first for them.
  ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 ctest --test-dir build-sanitize --output-on-failure \
    -j"$(nproc)" -LE slow "$@"
  skipped build-sanitize
  # The threads that read boards ahead, under the thread sanitizer (the jobs test stops a run
  # through the fault shim).
  cmake -S . -B build-tsan -DQUORVANE_TESTS=ON -DQUORVANE_WERROR=ON -DQUORVANE_TSAN=ON
  cmake --build build-tsan -j"$(nproc)" --target unit_tests quorvane fault_shim
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure \
    -R '^(unit_tests|e2e_jobs)$'
  skipped build-tsan
  # The set-up commands on a fresh Debian 12 in a chroot (root only), in the background beside
  # the fuzzing and the cross builds; its output comes at the end.
  fresh=""
  if [ "$(id -u)" -eq 0 ]; then
    bash scripts/fresh-machine.sh >build/fresh-machine.log 2>&1 &
    fresh=$!
  else
    echo "fresh-machine: skipped: the chroot needs root"
  fi
  # The fuzzers keep one core busy for two minutes: they run beside the cross builds, and their
  # output comes after them.
  bash scripts/fuzz.sh >build/fuzz.log 2>&1 &
  fuzz=$!
  failed=0
  { bash scripts/test-aarch64.sh "$@" && bash scripts/test-windows.sh; } || failed=$?
  fuzz_status=0
  wait "$fuzz" || fuzz_status=$?
  grep -v '^\[' build/fuzz.log || true
  ((fuzz_status == 0)) || { echo "fuzz: FAILED (status $fuzz_status)" >&2; ((failed)) || failed=$fuzz_status; }
  if [ -n "$fresh" ]; then
    fresh_status=0
    wait "$fresh" || fresh_status=$?
    cut -c1-200 build/fresh-machine.log
    ((fresh_status == 0)) || { echo "fresh-machine: FAILED (status $fresh_status)" >&2; exit 1; }
  fi
  exit "$failed"
fi
