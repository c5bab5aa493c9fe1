#!/usr/bin/env bash
# Times quorvane in board mode against `cat` of the same boards in the same run, on all cores and
# with --jobs=1, on fresh copies with the page cache warm, over the shapes of base below and over
# several word lists and texts (the scan's false candidates depend on both); prints medians,
# ratios and peak resident sets, and checks that every run leaves the bytes that the plain
# passes (bench/plain_censor) leave and that all cores and one core print the same output.
#
#   bench/run.sh [RUNS] [SHAPE...]
#
# SHAPE is a set below, journal (dense+jrnl), words200 or words2000, or a set with -w, --except
# (a short list of exceptions) or --journal as SET+w, SET+except or SET+jrnl, each against the
# same set without; a journal row also checks that --undo takes the run back.
#
# SCALE=N divides every size by N (SCALE=16 takes a minute or two); BUILD= the build directory,
# DATA= where the boards are made (under DATA/scaleN), TMPDIR= where the copies are run: a real
# disk, so that the journal's syncs cost what they do (on tmpfs they cost nothing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
scale=${SCALE:-1}
data=${DATA:-$root/bench/data}/scale$scale
runs=${1:-5}
shift || true
shapes=("$@")
[ ${#shapes[@]} -gt 0 ] ||
  shapes=(normal dense huge small journal huge+jrnl small+jrnl common longshort random words200
    words2000 normal+w)

cmake --build "$build" --target quorvane plain_censor make_board >/dev/null
mkdir -p "$data"

# The sets: MEBIBYTES BOARDS GAP SEED WORDS WORD_SET TEXT [MIN_KIB MAX_KIB] (bench/make_board.cc).
declare -A sets=(
  [normal]="256 50 10240 1 20 swear english"
  [dense]="128 50 500 2 20 swear english"
  [huge]="1024 1 10240 3 20 swear english"
  [small]="0 5000 10240 4 20 swear english 2 50"
  [common]="256 50 10240 5 20 common english"
  [longshort]="256 50 10240 6 20 longshort english"
  [random]="256 50 10240 7 20 swear random"
)
make_set() {  # name: the set's boards under $data/name, made once
  local -a a
  read -r -a a <<<"${sets[$1]}"
  local mib=$((a[0] / scale)) boards=${a[1]}
  [ "${a[0]}" -eq 0 ] || [ "$mib" -ge 1 ] || mib=1
  [ "${a[0]}" -ne 0 ] || boards=$((boards / scale))
  [ -f "$data/$1/QUORVANE.TXT" ] ||
    "$build/bench/make_board" "$data/$1" "$mib" "$boards" "${a[@]:2:5}" "${a[@]:7}"
}
make_list() {  # count: a list of `count` words, the normal set's 20 first, in $data/words<count>
  [ -f "$data/words$1/QUORVANE.TXT" ] ||
    "$build/bench/make_board" "$data/words$1" 1 1 10240 1 "$1" swear english >/dev/null
}

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-bench.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT
fs=$(df --output=fstype "$work" | tail -1 | tr -d ' ')

fresh() {  # set [list]: a fresh copy in $work/board (with the word list of `list`), cached
  rm -rf --one-file-system "$work/board" "$work/journal.jsonl"
  cp -r "$data/$1" "$work/board"
  [ -z "${2:-}" ] || cp "$data/$2/QUORVANE.TXT" "$work/board/QUORVANE.TXT"
  sync
  cat "$work/board"/MSGS/*.BRD >/dev/null
}
seconds() {  # seconds COMMAND...: wall time of COMMAND run in $work/board, stdout to $work/out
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
peak() {  # peak resident set in MiB of "$@" run in $work/board
  (cd "$work/board" && /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1) |
    awk '{ printf "%.1f", $1 / 1024 }'
}
boards() { (cd "$work/board/MSGS" && cat ./*.BRD | md5sum | cut -d' ' -f1); }
ratio() { echo "$1 / $2" | bc -l | xargs printf '%.2f'; }

# Times one row: set, word list (or ""), quorvane's options. Prints the medians and ratios, and
# leaves the all-cores median in $all_time.
row() {
  local name=$1 set=$2 list=$3
  shift 3
  local -a options=("$@") cat_t=() all_t=() one_t=()
  local sum out i
  for ((i = 0; i < runs; i++)); do
    fresh "$set" "$list"
    cat_t+=("$(seconds sh -c 'cat MSGS/*.BRD >/dev/null')")
    fresh "$set" "$list"
    all_t+=("$(seconds "$build/quorvane" "${options[@]}")")
    sum=$(boards) out=$(md5sum <"$work/out")
    fresh "$set" "$list"
    one_t+=("$(seconds "$build/quorvane" --jobs=1 "${options[@]}")")
    [ "$(boards)" = "$sum" ] && [ "$(md5sum <"$work/out")" = "$out" ] ||
      { echo "$name: all cores and one core differ" >&2; exit 1; }
  done
  # The plain passes' bytes: over the whole set for 20 words; for long lists over the first
  # board alone (one plain pass per word over every board would take hours).
  fresh "$set" "$list"
  local checked="every board"
  if [ -n "$list" ]; then
    find "$work/board/MSGS" -name '*.BRD' ! -name BOARD000.BRD -delete
    checked="the first board"
  fi
  cp -r "$work/board" "$work/plain"
  local max_words=20
  [ -z "$list" ] || max_words=${list#words}
  local -a word_options=()  # the plain passes take the row's -w and --except too
  for i in "${options[@]}"; do
    case $i in -w | --except=*) word_options+=("$i") ;; esac
  done
  (cd "$work/plain" && "$build/bench/plain_censor" "$max_words" "${word_options[@]}" >/dev/null 2>&1)
  (cd "$work/board" && "$build/quorvane" "${options[@]}" >/dev/null 2>&1) || true
  [ "$(cd "$work/plain/MSGS" && cat ./*.BRD | md5sum)" = "$(cd "$work/board/MSGS" && cat ./*.BRD | md5sum)" ] ||
    { echo "$name: quorvane and the plain passes differ" >&2; exit 1; }
  rm -rf --one-file-system "$work/plain"
  fresh "$set" "$list"
  local rss=$(peak "$build/quorvane" "${options[@]}")
  fresh "$set" "$list"
  local rss_one=$(peak "$build/quorvane" --jobs=1 "${options[@]}")
  local c a o
  c=$(printf '%s\n' "${cat_t[@]}" | median)
  a=$(printf '%s\n' "${all_t[@]}" | median)
  o=$(printf '%s\n' "${one_t[@]}" | median)
  all_time=$a one_time=$o
  printf '%-10s %5s MiB %5s boards  cat %6.3f s  all cores %6.3f s (%sx cat, %s MiB)  --jobs=1 %6.3f s (%sx cat, %s MiB)  plain passes: same (%s)%s\n' \
    "$name" "$(du -sm --apparent-size "$data/$set/MSGS" | cut -f1)" \
    "$(find "$data/$set/MSGS" -name '*.BRD' | wc -l)" "$c" "$a" "$(ratio "$a" "$c")" "$rss" \
    "$o" "$(ratio "$o" "$c")" "$rss_one" "$checked" "${suffix:-}"
}

# The exceptions of SET+except: words that hold listed ones; the sets hold dumbass (a listed word,
# and it holds ass), so those places are kept and the check against the plain passes sees it.
printf 'classic\r\nassume\r\npassport\r\nheckle\r\ndumbass\r\n' >"$work/except"

echo "cores online: $(nproc); scale 1/$scale; $runs runs; $work on $fs; load:$(uptime | sed 's/.*load average://')"
for shape in "${shapes[@]}"; do
  suffix=
  case $shape in
    normal | dense | huge | small | common | longshort | random)
      make_set "$shape"
      row "$shape" "$shape" ""
      eval "${shape}_all=\$all_time ${shape}_one=\$one_time"
      ;;
    journal | *+jrnl)  # a set with --journal (journal: the dense set), against the same set
      # without; then the journal of a fresh run is taken back, which must leave the set as made
      set=${shape%+jrnl}
      [ "$shape" != journal ] || set=dense
      [ -n "${sets[$set]:-}" ] || { echo "no shape $shape" >&2; exit 2; }
      make_set "$set"
      [ "$fs" != tmpfs ] || echo "warning: $work is on tmpfs; the journal's syncs cost nothing there" >&2
      if [ -z "$(eval echo "\${${set}_all:-}")" ]; then
        row "$set" "$set" ""
        eval "${set}_all=\$all_time ${set}_one=\$one_time"
      fi
      row "$set+jrnl" "$set" "" --journal="$work/journal.jsonl" >"$work/row"
      fresh "$set" ""
      (cd "$work/board" && "$build/quorvane" --journal="$work/journal.jsonl" >/dev/null 2>&1) || true
      [ "$(boards)" != "$(cd "$data/$set/MSGS" && cat ./*.BRD | md5sum | cut -d' ' -f1)" ] ||
        { echo "$shape: the journaled run changed nothing" >&2; exit 1; }
      (cd "$work/board" && "$build/quorvane" --undo="$work/journal.jsonl" >/dev/null 2>&1) ||
        { echo "$shape: the undo failed" >&2; exit 1; }
      [ "$(boards)" = "$(cd "$data/$set/MSGS" && cat ./*.BRD | md5sum | cut -d' ' -f1)" ] ||
        { echo "$shape: the undo did not bring back the set as made" >&2; exit 1; }
      printf '%s  (%sx all cores, %sx --jobs=1 the run without; undone: as made)\n' "$(cat "$work/row")" \
        "$(ratio "$all_time" "$(eval echo "\$${set}_all")")" \
        "$(ratio "$one_time" "$(eval echo "\$${set}_one")")"
      ;;
    words200 | words2000)  # the normal set with a longer list: its 20 words, then made-up ones
      count=${shape#words}
      make_set normal
      make_list "$count"
      if [ -z "${normal_all:-}" ]; then row normal normal ""; normal_all=$all_time normal_one=$one_time; fi
      row "$shape" normal "words$count" --max-words="$count" >"$work/row"
      printf '%s  (%sx all cores, %sx --jobs=1 the 20 words)\n' "$(cat "$work/row")" \
        "$(ratio "$all_time" "$normal_all")" "$(ratio "$one_time" "$normal_one")"
      ;;
    *+w | *+except)  # a set with -w or --except, against the same set without
      set=${shape%+*}
      [ -n "${sets[$set]:-}" ] || { echo "no shape $shape" >&2; exit 2; }
      make_set "$set"
      if [ -z "$(eval echo "\${${set}_all:-}")" ]; then
        row "$set" "$set" ""
        eval "${set}_all=\$all_time ${set}_one=\$one_time"
      fi
      option=-w
      [ "${shape#*+}" = w ] || option=--except="$work/except"
      row "$shape" "$set" "" "$option" >"$work/row"
      printf '%s  (%sx all cores, %sx --jobs=1 the run without)\n' "$(cat "$work/row")" \
        "$(ratio "$all_time" "$(eval echo "\$${set}_all")")" \
        "$(ratio "$one_time" "$(eval echo "\$${set}_one")")"
      ;;
    *) echo "no shape $shape" >&2; exit 2 ;;
  esac
done
echo "load:$(uptime | sed 's/.*load average://')"
