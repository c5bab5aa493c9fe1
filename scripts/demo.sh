#!/usr/bin/env bash
# Builds QUORVANE and runs it in board mode on a scratch copy of the demo board directory,
# showing a board file before and after. QUORVANE_DEMO_KEEP=1 keeps the copy.
set -euo pipefail
cd "$(dirname "$0")/.."
# What the build needs, checked package by package (it says what to do when it cannot install).
bash scripts/install-deps.sh base
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target quorvane >/dev/null
binary="$PWD/build/quorvane"
scratch=$(mktemp -d /tmp/quorvane-demo.XXXXXX)
# The scratch copy goes when the demo ends, unless QUORVANE_DEMO_KEEP=1 asks to look at it.
if [[ "${QUORVANE_DEMO_KEEP:-}" == 1 ]]; then
  trap 'echo "== The censored copy is left in $scratch"' EXIT
else
  trap 'rm -rf "$scratch"' EXIT
fi
cp -r examples/demo-board/. "$scratch"
cd "$scratch"
echo "== Demo board copied to $scratch (removed at the end unless QUORVANE_DEMO_KEEP=1); words: $(tr -d '\r' < QUORVANE.TXT | paste -sd' ')"
echo "== MSGS/GENERAL.BRD before:"
tr -d '\r' < MSGS/GENERAL.BRD | sed -n 7,9p
status=0
"$binary" || status=$?
echo "== MSGS/GENERAL.BRD after:"
tr -d '\r' < MSGS/GENERAL.BRD | sed -n 7,9p
echo "== exit status $status"
