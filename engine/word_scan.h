// The first sweep of the censor engine: one pass over a stretch of text that finds, for all the
// words of a group at once, every start at which a word stands (letters in either case).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorvane {

/// How the sweep runs: the fastest way this processor offers, or the portable one everywhere.
enum class ScanMethod { kFastest, kPortable };

/// Bytes past the valid text that the sweep may read (and ignore): the caller's buffer holds them.
inline constexpr int64_t kScanSlack = 64;

/// a to z as A to Z; every other byte as it is.
inline unsigned char Folded(unsigned char c) {
  return static_cast<unsigned char>(c - 'a') < 26 ? static_cast<unsigned char>(c - 32) : c;
}

/// True when `text` holds `word` (upper case), letters compared in either case.
inline bool EqualsFolded(const char* text, const std::string& word) {
  for (size_t i = 0; i < word.size(); ++i) {
    if (Folded(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(word[i])) {
      return false;
    }
  }
  return true;
}

/// The bytes of each word the sweep looks at before it compares the whole word.
inline constexpr int kPrefix = 4;

/// The tables of a sweep. Words have 3 or more characters; at most 32 words.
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

/// One sweep over `text` (its first byte at file offset `base`; `size` valid bytes followed by
/// kScanSlack readable ones): for every start in [from, to) at which word j stands wholly
/// within the valid bytes, appends base + start to hits[j], in ascending order. Once `limit`
/// hits have been appended in all it stops at the next boundary of 32 starts. Returns the first
/// start not checked (`to` when it did not stop early).
using ScanFunction = int64_t (*)(const ScanTables& tables, const char* text, int64_t base,
                                 int64_t size, int64_t from, int64_t to, size_t limit,
                                 std::vector<std::vector<int64_t>>& hits);

class WordScan {
 public:
  WordScan(std::span<const std::string> words, ScanMethod method);

  int64_t Scan(const char* text, int64_t base, int64_t size, int64_t from, int64_t to,
               size_t limit, std::vector<std::vector<int64_t>>& hits) const {
    return scan_(tables_, text, base, size, from, to, limit, hits);
  }

 private:
  ScanTables tables_;
  ScanFunction scan_;
};

/// The words that may stand at `at`, judged by their first kPrefix bytes.
inline uint32_t PrefixCandidates(const ScanTables& tables, const unsigned char* at) {
  return tables.first[0][at[0]] & tables.first[1][at[1]] & tables.first[2][at[2]] &
         tables.first[3][at[3]];
}

/// The portable sweep: four table look-ups per start.
int64_t ScanPortable(const ScanTables& tables, const char* text, int64_t base, int64_t size,
                     int64_t from, int64_t to, size_t limit,
                     std::vector<std::vector<int64_t>>& hits);

/// The fastest sweep this processor runs, chosen when the program runs (word_scan_<cpu>.cc).
ScanFunction FastestScan();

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
