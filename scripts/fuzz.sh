#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while over its kept inputs.
#   scripts/fuzz.sh [seconds per target]   (default 20; QUORVANE_NIGHTLY=1 makes it 600)
# New inputs go to build-fuzz/corpus/<target>; an input that makes a target fail is left as
# build-fuzz/crash-*; copy it under tests/fuzz/<target>/ once the fault is mended, so that the
# test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
# std::source_location needs clang 15 or later.
cxx=${QUORVANE_FUZZ_CXX:-$(command -v clang++-16 || command -v clang++-15 || echo clang++)}
seconds=${1:-$([[ "${QUORVANE_NIGHTLY:-}" == 1 ]] && echo 600 || echo 20)}
# The compilers go in through CC and CXX, which only a new build directory reads: one made
# with another compiler loses its cache (not its corpus).
if [[ -f build-fuzz/CMakeCache.txt ]] &&
   ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$cxx" build-fuzz/CMakeCache.txt; then
  rm -rf build-fuzz/CMakeCache.txt build-fuzz/CMakeFiles
fi
CC="${cxx//++/}" CXX="$cxx" cmake -S . -B build-fuzz -DQUORVANE_FUZZ=ON -DQUORVANE_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target word_list_fuzz status_dat_fuzz names_fuzz censor_fuzz engine_fuzz journal_fuzz
declare -A max_len=([word_list]=4096 [status_dat]=1024 [names]=300 [censor]=12000 [engine]=4096 [journal]=4096)
total=0
for target in word_list status_dat names censor engine journal; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  log=build-fuzz/$target.log
  (cd build-fuzz && "./tests/fuzz/${target}_fuzz" -max_total_time="$seconds" \
     -max_len="${max_len[$target]}" -print_final_stats=1 "corpus/$target" \
     "../tests/fuzz/$target") >"$log" 2>&1 || { tail -40 "$log"; echo "fuzz: $target FAILED"; exit 1; }
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  total=$((total + runs))
  echo "fuzz: $target: $runs executions in ${seconds}s, nothing found"
done
echo "fuzz: $total executions in all"
