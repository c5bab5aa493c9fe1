#!/usr/bin/env bash
# Times the word options on the normal base (the set "base" of run.sh), or on the set BASE names,
# against the run with the set's 20 words, in one sitting: 200 and 2,000 words (--max-words; the base's 20 first, then
# made-up words of 4 to 9 letters), and -w and --except against the same run without them.
# Each run is on a fresh copy with the page cache warm, on one core and on all of them; prints
# medians, ratios and the words each replaced (made-up words that happen to stand in the text
# add to the count).
#
#   bench/word_options.sh [RUNS]     (BUILD=build directory, DATA=where the boards are made)
#   BASE=bench/data/scale1/dense bench/word_options.sh [RUNS]    (a set of bench/run.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
data=${DATA:-$root/bench/data}
runs=${1:-5}

cmake --build "$build" --target quorvane make_board >/dev/null
mkdir -p "$data"
base=${BASE:-$data/base}
[ -n "${BASE:-}" ] || [ -f "$base/QUORVANE.TXT" ] || "$build/bench/make_board" "$base" 256 50 10240 1

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-bench.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT

# The lists: the base's words, then made-up ones (a fixed seed, so every sitting has the same).
made_up() {  # COUNT
  awk -v n="$1" 'BEGIN { srand(27); while (k < n) { w = ""; l = 4 + int(rand() * 6);
    for (i = 0; i < l; i++) w = w sprintf("%c", 97 + int(rand() * 26));
    if (!(w in seen)) { seen[w] = 1; printf "%s\r\n", w; k++ } } }'
}
cp "$base/QUORVANE.TXT" "$work/words20"
for n in 200 2000; do
  { cat "$base/QUORVANE.TXT"; made_up $((n - 20)); } >"$work/words$n"
done
printf 'classic\r\nassume\r\npassport\r\nscrapbook\r\nheckle\r\n' >"$work/except"

fresh() {  # a fresh copy of the base with word list $1, written out and read into the cache
  rm -rf --one-file-system "$work/board"
  cp -r "$base" "$work/board"
  cp "$work/$1" "$work/board/QUORVANE.TXT"
  sync
  cat "$work/board"/MSGS/*.BRD >/dev/null
}
seconds() {  # wall time of COMMAND... in $work/board, its stdout to $work/out
  local TIMEFORMAT=%4R
  # The last run's output goes first, outside the timing, so that every timed run writes a new
  # file: a 2,000-word run printed some 215 MiB while a stream showed every block's figure (now
  # some 22 KiB), and the redirection cut such a file short inside the timing (35-60 ms to drop
  # its cached pages), then ext4 wrote back the file cut short and written again when it was
  # closed (10-100 ms), both counted to whichever run came next.
  rm -f "$work/out"
  cd "$work/board"
  { time "$@" >"$work/out" 2>/dev/null; } 2>&1
  cd "$root"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
replaced() { grep -a -o 'Replaced [0-9]*' "$work/out" | cut -d' ' -f2; }

# The runs of every configuration take turns, so that a slower stretch of the machine weighs
# on all of them alike: name, word list, options.
configs=(
  "w20|words20|"
  "w200|words200|--max-words=200"
  "w2000|words2000|--max-words=2000"
  "whole|words20|-w"
  "except|words20|--except=$work/except"
)
declare -A all one count
for ((i = 0; i < runs; i++)); do
  for config in "${configs[@]}"; do
    IFS='|' read -r name list options <<<"$config"
    fresh "$list"
    all[$name]+=" $(seconds "$build/quorvane" $options)"
    count[$name]=$(replaced)
    fresh "$list"
    one[$name]+=" $(seconds "$build/quorvane" --jobs=1 $options)"
  done
done
for config in "${configs[@]}"; do
  name=${config%%|*}
  all[$name]=$(printf '%s\n' ${all[$name]} | median)
  one[$name]=$(printf '%s\n' ${one[$name]} | median)
done

echo "cores online: $(nproc); base: $(du -sm --apparent-size "$base/MSGS" | cut -f1) MiB${BASE:+ ($base)}"
report() {  # name against goal
  printf '%-22s all cores %7.3f s (%5.2fx)  --jobs=1 %7.3f s (%5.2fx)  goal <= %sx  replaced %s\n' \
    "$1" "${all[$1]}" "$(echo "${all[$1]} / ${all[$2]}" | bc -l)" "${one[$1]}" \
    "$(echo "${one[$1]} / ${one[$2]}" | bc -l)" "$3" "${count[$1]}"
}
report w20 w20 1
report w200 w20 1.5
report w2000 w20 3
report whole w20 1.1
report except w20 -
