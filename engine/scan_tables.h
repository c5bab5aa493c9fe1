// What the sweeps of word_scan_*.cc share, and no one else: their tables and the check of the
// starts that survive them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/letter_case.h"
#include "engine/word_scan.h"

namespace quorvane {

/// The bytes of each word the sweep looks at before it compares the whole word.
inline constexpr int kPrefix = 4;

/// The tables of a sweep. Words have 3 or more characters; at most kMaxScanWords words, word j
/// having bit j of each mask.
struct ScanTables {
  std::vector<std::string> words;
  // first[o][c]: the words whose byte o is c or its other case (any byte for a word of 3 at
  // o = 3).
  std::array<std::array<uint32_t, 256>, kPrefix> first{};
  // Nibble buckets of the vector sweep: bit b of low[o][n] & high[o][m] says that some word of
  // bucket b may have, at byte o, a byte of low nibble n and high nibble m. Words of 3 bytes
  // have buckets of their own, so that the fourth byte sorts out the others.
  std::array<std::array<uint8_t, 16>, kPrefix> low{};
  std::array<std::array<uint8_t, 16>, kPrefix> high{};
};
static_assert(kMaxScanWords <= sizeof(ScanTables::first[0][0]) * 8,
              "every word of a sweep has a bit of the masks");

/// A sweep as WordScan::Scan describes it, over `tables`.
using ScanFunction = int64_t (*)(const ScanTables& tables, const char* text, int64_t base,
                                 int64_t size, int64_t from, int64_t to, size_t limit,
                                 std::vector<std::vector<int64_t>>& hits);

/// The portable sweep: four table look-ups per start.
int64_t ScanPortable(const ScanTables& tables, const char* text, int64_t base, int64_t size,
                     int64_t from, int64_t to, size_t limit,
                     std::vector<std::vector<int64_t>>& hits);

/// The fastest sweep this processor runs, chosen when the program runs (word_scan_<cpu>.cc).
ScanFunction FastestScan();

/// True when `text` holds `word` (upper case), letters compared in either case.
inline bool EqualsFolded(const char* text, const std::string& word) {
  for (size_t i = 0; i < word.size(); ++i) {
    if (Folded(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(word[i])) {
      return false;
    }
  }
  return true;
}

/// The words that may stand at `at`, judged by their first kPrefix bytes.
inline uint32_t PrefixCandidates(const ScanTables& tables, const unsigned char* at) {
  return tables.first[0][at[0]] & tables.first[1][at[1]] & tables.first[2][at[2]] &
         tables.first[3][at[3]];
}

/// Checks the words of `candidates` at `start` and records those that stand there.
inline size_t RecordHits(const ScanTables& tables, const char* text, int64_t base, int64_t size,
                         int64_t start, uint32_t candidates,
                         std::vector<std::vector<int64_t>>& hits) {
  size_t found = 0;
  while (candidates != 0) {
    int j = __builtin_ctz(candidates);
    candidates &= candidates - 1;
    const std::string& word = tables.words[j];
    if (start + static_cast<int64_t>(word.size()) <= size && EqualsFolded(text + start, word)) {
      hits[j].push_back(base + start);
      ++found;
    }
  }
  return found;
}

}  // namespace quorvane
