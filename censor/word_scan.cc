/*
 * Finds the starts where a listed word may stand by looking up three consecutive text bytes in
 * tables made from the words' first three. The tables hold a bit per word by whole byte and a bit
 * per bucket by half byte; the portable sweep uses only the former and passes the surviving
 * candidates to RecordHits.
 */
#include "censor/word_scan.h"

#include <algorithm>
#include <numeric>

namespace quorvane {
namespace {

constexpr int kBuckets = 8;

// Enters both cases, so the text needs no folding: 'A' (0x41) and 'a' (0x61) share low half 1 but
// have high halves 4 and 6.
void AddByte(ScanTables& tables, int offset, unsigned char c, uint32_t word_bit, int bucket) {
  auto bucket_bit = static_cast<uint8_t>(1u << bucket);
  unsigned char lower = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
  for (unsigned char form : {c, lower}) {
    tables.first[offset][form] |= word_bit;
    tables.low[offset][form & 15] |= bucket_bit;
    tables.high[offset][form >> 4] |= bucket_bit;
  }
}

// Needs words of at least 3 bytes, and at most 32 of them, one per mask bit.
ScanTables MakeTables(std::span<const std::string> words) {
  ScanTables tables;
  tables.words.assign(words.begin(), words.end());
  // Words with the same first bytes share a bucket, so that buckets mix as little as can be.
  std::vector<size_t> order(words.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return words[a].compare(0, 3, words[b], 0, 3) < 0;
  });
  for (size_t rank = 0; rank < order.size(); ++rank) {
    size_t j = order[rank];
    // With 20 words, ranks 0 to 2 get bucket 0 and rank 3 gets bucket 1.
    int bucket = static_cast<int>(rank * kBuckets / order.size());
    for (int offset = 0; offset < 3; ++offset) {
      AddByte(tables, offset, static_cast<unsigned char>(words[j][offset]), 1u << j, bucket);
    }
  }
  return tables;
}

}  // namespace

WordScan::WordScan(std::span<const std::string> words, ScanMethod method)
    : tables_(MakeTables(words)),
      scan_(method == ScanMethod::kFastest ? FastestScan() : &ScanPortable) {}

// The two bytes from `to` on must be readable, as the last start looks at them.
int64_t ScanPortable(const ScanTables& tables, const char* text, int64_t base, int64_t size,
                     int64_t from, int64_t to, size_t limit,
                     std::vector<std::vector<int64_t>>& hits) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const auto& first = tables.first;
  size_t found = 0;
  for (int64_t group = from; group < to; group += 32) {
    int64_t end = std::min(to, group + 32);
    for (int64_t s = group; s < end; ++s) {
      uint32_t candidates = first[0][bytes[s]] & first[1][bytes[s + 1]] & first[2][bytes[s + 2]];
      if (candidates != 0) found += RecordHits(tables, text, base, size, s, candidates, hits);
    }
    // Tested only between groups, so hits may exceed the limit; the result is the next start to
    // sweep.
    if (found >= limit) return end;
  }
  return std::max(from, to);
}

}  // namespace quorvane
