#!/usr/bin/env bash
# Times quorvane in board mode, on all cores and on one, against the plain per-word passes and
# against cat, on fresh
# copies of synthetic board directories with the page cache warm; prints medians, ratios and
# peak resident sets.
#
#   bench/run.sh [RUNS]        (BUILD=build directory, DATA=where the boards are made)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
data=${DATA:-$root/bench/data}
runs=${1:-5}
plain_runs=${PLAIN_RUNS:-3}

cmake --build "$build" --target quorvane plain_censor make_board >/dev/null
mkdir -p "$data"
make_set() {  # name mebibytes boards gap seed
  [ -f "$data/$1/QUORVANE.TXT" ] || "$build/bench/make_board" "$data/$1" "$2" "$3" "$4" "$5"
}
make_set base 256 50 10240 1
make_set dense 128 50 500 2
make_set huge 1024 1 10240 3

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

fresh() {  # a fresh copy of set $1 in $work/board, written out and read into the cache
  rm -rf "$work/board"
  cp -r "$data/$1" "$work/board"
  sync
  cat "$work/board"/MSGS/*.BRD >/dev/null
}
seconds() {  # seconds OUTPUT COMMAND...: runs it in $work/board, stdout to OUTPUT; wall time
  local TIMEFORMAT=%4R output=$1
  shift
  cd "$work/board"
  { time "$@" >"$output" 2>/dev/null; } 2>&1
  cd "$root"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
peak() {  # peak resident set in KiB of "$@" run in $work/board
  (cd "$work/board" && /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1)
}
boards() { (cd "$work/board/MSGS" && cat ./*.BRD | md5sum | cut -d' ' -f1); }

echo "cores online: $(nproc)"
for set in base dense; do
  cat_times=() quorvane_times=() one_times=() plain_times=()
  for ((i = 0; i < runs; i++)); do
    fresh "$set"
    cat_times+=("$(seconds /dev/null cat "$work"/board/MSGS/*.BRD)")
    quorvane_times+=("$(seconds "$work/out" "$build/quorvane")")
    engine_sum=$(boards)
    all_out=$(md5sum <"$work/out")
    fresh "$set"
    one_times+=("$(seconds "$work/out" "$build/quorvane" --jobs=1)")
    [ "$(boards)" = "$engine_sum" ] && [ "$(md5sum <"$work/out")" = "$all_out" ] ||
      { echo "$set: all cores and one core differ" >&2; exit 1; }
  done
  for ((i = 0; i < plain_runs; i++)); do
    fresh "$set"
    plain_times+=("$(seconds "$work/out" "$build/bench/plain_censor")")
  done
  [ "$(boards)" = "$engine_sum" ] || { echo "$set: quorvane and the plain passes differ" >&2; exit 1; }
  fresh "$set"
  rss=$(peak "$build/quorvane")
  fresh "$set"
  rss_one=$(peak "$build/quorvane" --jobs=1)
  c=$(printf '%s\n' "${cat_times[@]}" | median)
  q=$(printf '%s\n' "${quorvane_times[@]}" | median)
  o=$(printf '%s\n' "${one_times[@]}" | median)
  p=$(printf '%s\n' "${plain_times[@]}" | median)
  size=$(du -sm --apparent-size "$data/$set/MSGS" | cut -f1)
  printf '%-6s %5s MiB  cat %6.3f s  all cores %6.3f s (%4.2fx cat, peak RSS %s KiB)  --jobs=1 %6.3f s (%4.2fx cat, peak RSS %s KiB)  plain %7.3f s (%5.1fx --jobs=1)\n' \
    "$set" "$size" "$c" "$q" "$(echo "$q / $c" | bc -l)" "$rss" "$o" "$(echo "$o / $c" | bc -l)" \
    "$rss_one" "$p" "$(echo "$p / $o" | bc -l)"
done

fresh huge
q=$(seconds "$work/out" "$build/quorvane")
fresh huge
rss=$(peak "$build/quorvane")
printf '%-6s %5s MiB  quorvane %6.3f s  peak RSS %s KiB\n' huge \
  "$(du -sm --apparent-size "$data/huge/MSGS" | cut -f1)" "$q" "$rss"
