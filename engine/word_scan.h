// The first sweep of the censor engine: one pass over a stretch of text that finds, for all the
// words of a group at once, every start at which a word stands (letters in either case).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quorvane {

/// How the sweep runs: the fastest way this processor offers, or the portable one everywhere;
/// or, for lists of fewer than 64 words, the vector sweep that every processor of its family
/// runs (AVX2 on x86-64, NEON on aarch64: what a processor without the wider vectors takes).
enum class ScanMethod { kFastest, kPortable, kNarrowVector };

/// Bytes past the valid text that the sweep may read (and ignore): the caller's buffer holds them.
/// The widest sweep loads 64 bytes at each of the first four bytes of a start, the last start
/// being the text's last byte.
inline constexpr int64_t kScanSlack = 64 + 3;

struct ScanTables;  // engine/scan_tables.h: the sweeps' own

class WordScan {
 public:
  /// For `words`: upper case, 3 or more bytes, any number of them.
  WordScan(std::span<const std::string> words, ScanMethod method);
  ~WordScan();

  /// One sweep over `text` (its first byte at file offset `base`; `size` valid bytes followed
  /// by kScanSlack readable ones): for every start in [from, to) at which word j stands wholly
  /// within the valid bytes, appends base + start to hits[j], in ascending order. Once `limit`
  /// hits have been appended in all it stops at the next boundary of 32 starts. Returns the
  /// first start not checked (`to` when it did not stop early).
  int64_t Scan(const char* text, int64_t base, int64_t size, int64_t from, int64_t to,
               size_t limit, std::vector<std::vector<int64_t>>& hits) const {
    return scan_(*tables_, text, base, size, from, to, limit, hits);
  }

 private:
  std::unique_ptr<const ScanTables> tables_;
  int64_t (*scan_)(const ScanTables& tables, const char* text, int64_t base, int64_t size,
                   int64_t from, int64_t to, size_t limit,
                   std::vector<std::vector<int64_t>>& hits);
};

}  // namespace quorvane
