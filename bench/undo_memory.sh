#!/usr/bin/env bash
# Peak memory and time of quorvane --undo on journals of over 100 MiB, in three shapes: one board
# that holds every place, one board of over a million places (a journal of about 300 MiB), and
# thousands of boards of a few places each. The words and the text
# between them come from SEED, so other seeds give other bases. Fails when undo's peak resident
# set passes LIMIT_MIB (64) or a board does not come back byte for byte.
#
#   bench/undo_memory.sh [SEED]    (BUILD=build directory, TMPDIR=where the bases are made)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
seed=${1:-1}
limit_mib=${LIMIT_MIB:-64}

cmake --build "$build" --target quorvane >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-undo.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT

# make_base DIRECTORY BOARDS BYTES_PER_BOARD: a base whose boards hold a listed word every few
# dozen bytes, in random case, among random text.
make_base() {
  python3 - "$1" "$2" "$3" "$seed" <<'EOF'
import os, random, sys
directory, boards, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(seed)
letters = "abcdefghijklmnopqrstuvwxyz"
words = sorted({"".join(rng.choice(letters) for _ in range(rng.randint(3, 9))) for _ in range(12)})
os.makedirs(os.path.join(directory, "MSGS"))
with open(os.path.join(directory, "QUORVANE.TXT"), "w") as f:
    f.write("\r\n".join(words) + "\r\n")
fields = [b"C:\\TG\\"] * 4 + [b"MSGS\\"]
with open(os.path.join(directory, "STATUS.DAT"), "wb") as f:
    f.write(b"".join(bytes([len(t)]) + t + b"\0" * (79 - len(t)) for t in fields))
filler = [w.encode() for w in ("the", "board", "went", "down", "again", "over", "weekend", "\r\n")]
for n in range(boards):
    parts, length = [], 0
    while length < size:
        word = rng.choice(words)
        word = "".join(c.upper() if rng.random() < 0.3 else c for c in word).encode()
        gap = b" ".join(rng.choice(filler) for _ in range(rng.randint(2, 9)))
        parts.append(gap + b" " + word + b" ")
        length += len(parts[-1])
    with open(os.path.join(directory, "MSGS", "B%05d.BRD" % n), "wb") as f:
        f.write(b"".join(parts))
EOF
}

measure() {  # measure NAME BOARDS BYTES_PER_BOARD
  local base="$work/$1"
  make_base "$base" "$2" "$3"
  local before
  before=$(cd "$base/MSGS" && cat ./*.BRD | md5sum)
  (cd "$base" && "$build/quorvane" -j1 --journal="$work/$1.jsonl" >/dev/null)
  local journal_mib=$(( $(stat -c %s "$work/$1.jsonl") / 1048576 ))
  (cd "$base" && /usr/bin/time -v "$build/quorvane" --undo="$work/$1.jsonl" \
      >"$work/$1.out" 2>"$work/$1.time")
  local peak_kib seconds
  peak_kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/$1.time")
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$work/$1.time")
  printf '%-10s journal %4d MiB, %s; undo peak RSS %d MiB, %s wall\n' "$1" "$journal_mib" \
    "$(cat "$work/$1.out")" $(( peak_kib / 1024 )) "$seconds"
  [ "$(cd "$base/MSGS" && cat ./*.BRD | md5sum)" = "$before" ] ||
    { echo "$1: the boards did not come back" >&2; exit 1; }
  [ "$journal_mib" -ge 100 ] || { echo "$1: the journal is under 100 MiB" >&2; exit 1; }
  [ $(( peak_kib / 1024 )) -le "$limit_mib" ] ||
    { echo "$1: undo's peak RSS is over $limit_mib MiB" >&2; exit 1; }
}

measure one-board 1 16000000
measure big-board 1 44000000
measure boards 4000 4000
