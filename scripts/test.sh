#!/usr/bin/env bash
# Builds QUORVANE with its tests and runs them all; in CI (CI=true) or with QUORVANE_FULL=1
# also the whole suite built with the address and undefined-behaviour sanitizers, and a short
# run of every fuzz target, and the Windows build's end-to-end tests under wine. Arguments go to ctest (e.g. -R e2e_).
set -euo pipefail
cd "$(dirname "$0")/.."
full=0
[[ "${CI:-}" == true || "${QUORVANE_FULL:-}" == 1 ]] && full=1
if ((full)); then bash scripts/install-deps.sh base full; else bash scripts/install-deps.sh base; fi
cmake -S . -B build -DQUORVANE_TESTS=ON -DQUORVANE_WERROR=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
if ((full)); then
  cmake -S . -B build-sanitize -DQUORVANE_TESTS=ON -DQUORVANE_WERROR=ON -DQUORVANE_SANITIZE=ON
  cmake --build build-sanitize -j"$(nproc)"
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-sanitize --output-on-failure \
    -j"$(nproc)" -LE slow "$@"
  bash scripts/fuzz.sh
  bash scripts/test-windows.sh
fi
