#include "engine/word_scan.h"

#include <algorithm>
#include <numeric>

#include "engine/scan_tables.h"

namespace quorvane {
namespace {

constexpr int kBuckets = 8;

void AddByte(ScanTables& tables, int offset, unsigned char c, uint32_t word_bit, int bucket) {
  auto bucket_bit = static_cast<uint8_t>(1u << bucket);
  // Every byte that folds to c: c itself, and its lower case when it is a letter.
  for (int form = 0; form < 256; ++form) {
    if (Folded(static_cast<unsigned char>(form)) != c) continue;
    tables.first[offset][form] |= word_bit;
    tables.low[offset][form & 15] |= bucket_bit;
    tables.high[offset][form >> 4] |= bucket_bit;
  }
}

void AddAnyByte(ScanTables& tables, int offset, uint32_t word_bit, int bucket) {
  for (auto& words : tables.first[offset]) words |= word_bit;
  for (auto& buckets : tables.low[offset]) buckets |= static_cast<uint8_t>(1u << bucket);
  for (auto& buckets : tables.high[offset]) buckets |= static_cast<uint8_t>(1u << bucket);
}

ScanTables MakeTables(std::span<const std::string> words) {
  ScanTables tables;
  tables.words.assign(words.begin(), words.end());
  // Words of 3 bytes first, then by their first bytes: neighbours share a bucket, so that
  // buckets mix as little as can be.
  std::vector<size_t> order(words.size());
  std::iota(order.begin(), order.end(), 0);
  auto short_word = [&](size_t j) { return words[j].size() < kPrefix; };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (short_word(a) != short_word(b)) return short_word(a);
    return words[a].compare(0, kPrefix, words[b], 0, kPrefix) < 0;
  });
  const auto shorts = static_cast<size_t>(std::count_if(order.begin(), order.end(), short_word));
  const size_t longs = order.size() - shorts;
  // The buckets go to the two kinds as their numbers of words, each kind that has words at
  // least one.
  size_t short_buckets = shorts == 0 ? 0 : longs == 0 ? kBuckets
                         : std::clamp<size_t>((shorts * kBuckets + order.size() / 2) / order.size(),
                                              1, kBuckets - 1);
  for (size_t rank = 0; rank < order.size(); ++rank) {
    size_t j = order[rank];
    size_t bucket = rank < shorts ? rank * short_buckets / shorts
                                  : short_buckets + (rank - shorts) * (kBuckets - short_buckets) /
                                                        longs;
    for (int offset = 0; offset < kPrefix; ++offset) {
      if (offset < static_cast<int>(words[j].size())) {
        AddByte(tables, offset, static_cast<unsigned char>(words[j][offset]), 1u << j,
                static_cast<int>(bucket));
      } else {
        AddAnyByte(tables, offset, 1u << j, static_cast<int>(bucket));
      }
    }
  }
  return tables;
}

}  // namespace

WordScan::WordScan(std::span<const std::string> words, ScanMethod method)
    : tables_(std::make_unique<const ScanTables>(MakeTables(words))),
      scan_(method == ScanMethod::kFastest ? FastestScan() : &ScanPortable) {}

WordScan::~WordScan() = default;

int64_t ScanPortable(const ScanTables& tables, const char* text, int64_t base, int64_t size,
                     int64_t from, int64_t to, size_t limit,
                     std::vector<std::vector<int64_t>>& hits) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t found = 0;
  for (int64_t group = from; group < to; group += 32) {
    int64_t end = std::min(to, group + 32);
    for (int64_t s = group; s < end; ++s) {
      uint32_t candidates = PrefixCandidates(tables, bytes + s);
      if (candidates != 0) found += RecordHits(tables, text, base, size, s, candidates, hits);
    }
    if (found >= limit) return end;
  }
  return std::max(from, to);
}

}  // namespace quorvane
