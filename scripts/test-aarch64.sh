#!/usr/bin/env bash
# Cross-builds QUORVANE for 64-bit ARM Linux (a Raspberry Pi) into build-aarch64 and runs its
# unit and end-to-end tests there through qemu's user-mode emulation. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DQUORVANE_TESTS=ON -DQUORVANE_WERROR=ON
cmake --build build-aarch64 -j"$(nproc)"
ctest --test-dir build-aarch64 --output-on-failure -j"$(nproc)" "$@"
