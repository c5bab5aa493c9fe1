#!/usr/bin/env bash
# Times quorvane --journal against the same run without it on the base set, on all cores and
# on one, on fresh copies with the page cache warm; prints medians and the ratio. The journal
# is synced before each batch of replacements is written, so run it on the disk the boards
# live on (TMPDIR on a real file system, not tmpfs).
#
#   bench/journal.sh [RUNS] [SET]    (BUILD=build directory, DATA=where the boards are made)
#
# SET: base (256 MiB, 50 boards, a word every ~10 KiB: the default) or dense (128 MiB, 50
# boards, a word every ~500 bytes: about 57 MiB of journal, where its writes and syncs weigh
# most).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
data=${DATA:-$root/bench/data}
runs=${1:-5}
set=${2:-base}

cmake --build "$build" --target quorvane make_board >/dev/null
mkdir -p "$data"
case "$set" in
  base) [ -f "$data/base/QUORVANE.TXT" ] || "$build/bench/make_board" "$data/base" 256 50 10240 1 ;;
  dense)
    [ -f "$data/dense/QUORVANE.TXT" ] ||
      "$build/bench/make_board" "$data/dense" 128 50 500 2 20 swear english
    ;;
  *) echo "bench/journal.sh: no set '$set' (base or dense)" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-journal.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT
fs=$(df --output=fstype "$work" | tail -1 | tr -d ' ')
[ "$fs" != tmpfs ] || echo "warning: $work is on tmpfs; the syncs cost nothing there" >&2

fresh() {
  rm -rf --one-file-system "$work/board" "$work/journal.jsonl"
  cp -r "$data/$set" "$work/board"
  sync
  cat "$work/board"/MSGS/*.BRD >/dev/null
}
seconds() {  # wall time of quorvane with the arguments given, run in $work/board
  local TIMEFORMAT=%4R
  cd "$work/board"
  { time "$build/quorvane" "$@" >"$work/out" 2>/dev/null; } 2>&1 ||
    { echo "quorvane $* failed" >&2; exit 1; }
  cd "$root"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
boards() { (cd "$work/board/MSGS" && cat ./*.BRD | md5sum | cut -d' ' -f1); }

echo "cores online: $(nproc), file system of $work: $fs"
for jobs in "$(nproc)" 1; do
  plain=() journaled=()
  for ((i = 0; i < runs; i++)); do
    fresh
    plain+=("$(seconds --jobs=$jobs)")
    sum=$(boards) out=$(md5sum <"$work/out")
    fresh
    journaled+=("$(seconds --jobs=$jobs --journal="$work/journal.jsonl")")
    [ "$(boards)" = "$sum" ] && [ "$(md5sum <"$work/out")" = "$out" ] ||
      { echo "--jobs=$jobs: the journaled run differs from the plain one" >&2; exit 1; }
  done
  lines=$(grep -c '"before"' "$work/journal.jsonl")
  p=$(printf '%s\n' "${plain[@]}" | median)
  j=$(printf '%s\n' "${journaled[@]}" | median)
  printf '%s --jobs=%s  without %6.3f s  --journal %6.3f s (%4.2fx, %s lines, %s KiB)\n' \
    "$set" "$jobs" "$p" "$j" "$(echo "$j / $p" | bc -l)" "$lines" \
    "$(($(stat -c %s "$work/journal.jsonl") / 1024))"
done
