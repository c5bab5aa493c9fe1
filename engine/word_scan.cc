#include "engine/word_scan.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "engine/scan_tables.h"

namespace quorvane {
namespace {

constexpr int kBuckets = ScanTables::kBuckets;

// From this many words on the buckets hold too many each to sift the starts well, and the
// sweep looks every start up instead.
constexpr size_t kHashedFrom = 64;

// Where the triples pass fewer starts than this share, their sweep is the faster one wherever
// the pairs do not sift well.
constexpr double kTriplesBelow = 0.03;

void AddByte(ScanTables& tables, int offset, unsigned char c, int bucket) {
  auto bucket_bit = static_cast<uint8_t>(1u << bucket);
  // Every byte that folds to c: c itself, and its lower case when it is a letter.
  const int forms[2] = {c, c >= 'A' && c <= 'Z' ? c + 32 : c};
  for (int form : forms) {
    tables.first[offset][form] |= bucket_bit;
    tables.low[offset][form & 15] |= bucket_bit;
    tables.high[offset][form >> 4] |= bucket_bit;
  }
}

void AddAnyByte(ScanTables& tables, int offset, int bucket) {
  auto bucket_bit = static_cast<uint8_t>(1u << bucket);
  for (auto& buckets : tables.first[offset]) buckets |= bucket_bit;
  for (auto& buckets : tables.low[offset]) buckets |= bucket_bit;
  for (auto& buckets : tables.high[offset]) buckets |= bucket_bit;
}

}  // namespace

ScanTables MakeScanTables(std::span<const std::string> words) {
  ScanTables tables;
  tables.words.assign(words.begin(), words.end());
  for (const std::string& word : words) tables.padded_words.push_back(PaddedWord(word));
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
  std::vector<std::pair<uint32_t, uint32_t>> long_keys, short_keys;
  // The triples' slots: four or so per word, up to 16,384.
  const bool hashed = words.size() >= kHashedFrom;
  if (hashed) {
    int bits = 10;
    while ((size_t{1} << bits) < 4 * words.size() && bits < 14) ++bits;
    tables.triples.assign((size_t{1} << bits) + 2, 0xffff);
    tables.triple_shift = 32 - bits;
  }
  for (size_t rank = 0; rank < order.size(); ++rank) {
    size_t j = order[rank];
    auto bucket = static_cast<int>(
        rank < shorts ? rank * short_buckets / shorts
                      : short_buckets + (rank - shorts) * (kBuckets - short_buckets) / longs);
    for (int offset = 0; offset < kPrefix; ++offset) {
      if (offset < static_cast<int>(words[j].size())) {
        AddByte(tables, offset, static_cast<unsigned char>(words[j][offset]), bucket);
      } else {
        AddAnyByte(tables, offset, bucket);
      }
    }
    // The string's terminating NUL stands in for the fourth byte of a word of 3; the mask
    // drops it.
    const uint32_t prefix = LoadPrefix(words[j].c_str());
    if (hashed) {
      const auto bit = static_cast<uint16_t>(1u << bucket);
      tables.triples[TripleSlot(words[j].c_str(), tables.triple_shift)] &= ~bit;
      if (rank >= shorts) {
        tables.triples[TripleSlot(words[j].c_str() + 1, tables.triple_shift)] &=
            ~static_cast<uint16_t>(bit << 8);
      }
    }
    if (rank < shorts) {
      tables.short_buckets |= static_cast<uint8_t>(1u << bucket);
      short_keys.emplace_back(prefix & ShortPrefixMask(), static_cast<uint32_t>(j));
    } else {
      tables.long_buckets |= static_cast<uint8_t>(1u << bucket);
      long_keys.emplace_back(prefix, static_cast<uint32_t>(j));
    }
  }
  // A word of 3 may stand whatever follows its three bytes.
  for (uint16_t& entry : tables.triples) entry &= ~static_cast<uint16_t>(tables.short_buckets << 8);
  tables.long_words.Build(long_keys);
  tables.short_words.Build(short_keys);
  if (hashed) {
    // Some 128 slots per word (up to a mebibyte): a start whose prefixes no word has passes
    // one time in 64 or less.
    int bits = 7;
    while ((size_t{1} << bits) < 128 * words.size() && bits < 20) ++bits;
    tables.seen.assign(size_t{1} << bits, 0);
    tables.seen_shift = 32 - bits;
    tables.seen_long_bits.assign((size_t{1} << bits) / 32, 0);
    tables.seen_short_bits.assign((size_t{1} << bits) / 32, 0);
    for (const std::string& word : words) {
      const bool short_word = word.size() < kPrefix;
      uint32_t key = CaselessPrefix(word.c_str());
      if (short_word) key &= ShortPrefixMask();
      const uint32_t slot = HashedSlot(key, tables.seen_shift);
      tables.seen[slot] |= short_word ? ScanTables::kSeenShort : ScanTables::kSeenLong;
      (short_word ? tables.seen_short_bits : tables.seen_long_bits)[slot / 32] |= 1u << (slot % 32);
      for (int p = short_word ? ScanTables::kLongPairs : 0;
           p < (short_word ? ScanTables::kPairTables : ScanTables::kLongPairs); ++p) {
        const auto [a, b] = ScanTables::kPairAt[p];
        const int key_bit =
            PairKey(static_cast<unsigned char>(word[a]), static_cast<unsigned char>(word[b]));
        tables.pairs[p][key_bit / 8] |= static_cast<uint8_t>(1u << (key_bit % 8));
        const int narrow_bit = NarrowPairKey(static_cast<unsigned char>(word[a]),
                                             static_cast<unsigned char>(word[b]));
        tables.narrow_pairs[p][narrow_bit / 8] |= static_cast<uint8_t>(1u << (narrow_bit % 8));
      }
    }
    // The share of starts of four random letters that the narrow pairs would pass, for the
    // words of each kind: where they pass half or more, sifting costs more than it saves.
    // And the same for the wide pairs.
    double longs = long_keys.empty() ? 0 : 1, shorts = short_keys.empty() ? 0 : 1;
    double wide_longs = longs, wide_shorts = shorts;
    for (int p = 0; p < ScanTables::kPairTables; ++p) {
      int marked = 0, wide = 0;
      for (int a = 'A'; a <= 'Z'; ++a) {
        for (int b = 'A'; b <= 'Z'; ++b) {
          const int bit = NarrowPairKey(static_cast<unsigned char>(a), static_cast<unsigned char>(b));
          marked += (tables.narrow_pairs[p][bit / 8] >> (bit % 8)) & 1;
          const int wide_bit = PairKey(static_cast<unsigned char>(a), static_cast<unsigned char>(b));
          wide += (tables.pairs[p][wide_bit / 8] >> (wide_bit % 8)) & 1;
        }
      }
      (p < ScanTables::kLongPairs ? longs : shorts) *= marked / (26.0 * 26.0);
      (p < ScanTables::kLongPairs ? wide_longs : wide_shorts) *= wide / (26.0 * 26.0);
    }
    tables.sift_narrow = longs + shorts < 0.5;
    tables.pair_share = wide_longs + wide_shorts;
    // The share of starts whose triples pass, if the text's triples fell on the slots evenly:
    // for each bucket, the share of slots that pass it at a start times that at the next.
    const size_t slots = tables.triples.size() - 2;
    double triples = 0;
    for (int bucket = 0; bucket < kBuckets; ++bucket) {
      size_t own = 0, next = 0;
      for (size_t slot = 0; slot < slots; ++slot) {
        own += (tables.triples[slot] >> bucket) & 1 ? 0 : 1;
        next += (tables.triples[slot] >> (8 + bucket)) & 1 ? 0 : 1;
      }
      triples += static_cast<double>(own) * static_cast<double>(next) /
                 (static_cast<double>(slots) * static_cast<double>(slots));
    }
    tables.triple_share = triples;
    tables.sift_triples = triples < kTriplesBelow;
  }
  return tables;
}

void PrefixTable::Build(const std::vector<std::pair<uint32_t, uint32_t>>& keyed_words) {
  std::vector<std::pair<uint32_t, uint32_t>> sorted = keyed_words;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // At most half the slots taken, so that a look-up for a prefix no word has ends soon.
  int bits = 1;
  while ((size_t{1} << bits) < 2 * sorted.size()) ++bits;
  slots_.assign(size_t{1} << bits, Slot{});
  mask_ = (1u << bits) - 1;
  shift_ = 32 - bits;
  members_.clear();
  for (size_t i = 0; i < sorted.size();) {
    const uint32_t key = sorted[i].first;
    const auto begin = static_cast<uint32_t>(members_.size());
    for (; i < sorted.size() && sorted[i].first == key; ++i) members_.push_back(sorted[i].second);
    uint32_t at = Hash(key);
    while (slots_[at].end != 0) at = (at + 1) & mask_;
    slots_[at] = Slot{key, begin, static_cast<uint32_t>(members_.size())};
  }
}

namespace {

ScanFunction ChosenScan(const ScanTables& tables, ScanMethod method) {
  if (!tables.seen.empty()) return method == ScanMethod::kPortable ? &ScanHashed
                                                                   : FastestHashedScan(tables);
  switch (method) {
    case ScanMethod::kFastest: return FastestScan(tables);
    case ScanMethod::kNarrowVector: return NarrowScan();
    case ScanMethod::kPortable: break;
  }
  return &ScanPortable;
}

}  // namespace

WordScan::WordScan(std::span<const std::string> words, ScanMethod method)
    : tables_(std::make_unique<const ScanTables>(MakeScanTables(words))),
      scan_(ChosenScan(*tables_, method)) {}

WordScan::~WordScan() = default;

int64_t ScanPortable(const ScanTables& tables, const char* text, int64_t base, int64_t size,
                     int64_t from, int64_t to, size_t limit,
                     std::vector<std::vector<int64_t>>& hits) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t found = 0;
  for (int64_t group = from; group < to; group += 32) {
    int64_t end = std::min(to, group + 32);
    for (int64_t s = group; s < end; ++s) {
      uint32_t buckets = PrefixBuckets(tables, bytes + s);
      if (buckets != 0) found += RecordHits(tables, text, base, size, s, buckets, hits);
    }
    if (found >= limit) return end;
  }
  return std::max(from, to);
}

int64_t ScanTriples(const ScanTables& tables, const char* text, int64_t base, int64_t size,
                    int64_t from, int64_t to, size_t limit,
                    std::vector<std::vector<int64_t>>& hits) {
  const uint16_t* triples = tables.triples.data();
  const int shift = tables.triple_shift;
  size_t found = 0;
  for (int64_t group = from; group < to; group += 32) {
    const int64_t end = std::min(to, group + 32);
    uint32_t here = triples[TripleSlot(text + group, shift)];
    for (int64_t s = group; s < end; ++s) {
      const uint32_t next = triples[TripleSlot(text + s + 1, shift)];
      const uint32_t buckets = ~(here | (next >> 8)) & 0xffu;
      if (buckets != 0) found += RecordHits(tables, text, base, size, s, buckets, hits);
      here = next;
    }
    if (found >= limit) return end;
  }
  return std::max(from, to);
}

namespace {

// Bit i of `longs` set where start i of the 32 at `at` may hold a word of 4 or more bytes of
// a long list, its caseless prefix marked in the seen slots, and of `shorts` where it may hold
// one of 3. Kept apart from the handling of the survivors, so that the loop stays in registers
// and has no branch.
template <bool kShorts>
__attribute__((noinline)) void HashedSurvivors(const ScanTables& tables, const char* at,
                                               uint32_t& longs, uint32_t& shorts) {
  const uint8_t* seen = tables.seen.data();
  const int shift = tables.seen_shift;
  const uint32_t short_mask = ShortPrefixMask();
  longs = shorts = 0;
  for (int i = 0; i < 32; ++i) {
    const uint32_t key = CaselessPrefix(at + i);
    longs |= static_cast<uint32_t>((seen[HashedSlot(key, shift)] & ScanTables::kSeenLong) != 0)
             << i;
    if (kShorts) {
      shorts |= static_cast<uint32_t>(
                    (seen[HashedSlot(key & short_mask, shift)] & ScanTables::kSeenShort) != 0)
                << i;
    }
  }
}

template <bool kShorts>
int64_t SweepHashed(const ScanTables& tables, const char* text, int64_t base, int64_t size,
                    int64_t from, int64_t to, size_t limit,
                    std::vector<std::vector<int64_t>>& hits) {
  size_t found = 0;
  for (int64_t group = from; group < to; group += 32) {
    uint32_t longs, shorts;
    HashedSurvivors<kShorts>(tables, text + group, longs, shorts);
    uint32_t survivors = longs | shorts;
    if (to - group < 32) survivors &= (1u << (to - group)) - 1;
    while (survivors != 0) {
      const int i = __builtin_ctz(survivors);
      survivors &= survivors - 1;
      found += RecordHits(tables, text, base, size, group + i,
                          HashedBuckets(tables, longs, shorts, i), hits);
    }
    if (found >= limit) return std::min(to, group + 32);
  }
  return std::max(from, to);
}

}  // namespace

int64_t ScanHashed(const ScanTables& tables, const char* text, int64_t base, int64_t size,
                   int64_t from, int64_t to, size_t limit,
                   std::vector<std::vector<int64_t>>& hits) {
  return tables.short_words.empty()
             ? SweepHashed<false>(tables, text, base, size, from, to, limit, hits)
             : SweepHashed<true>(tables, text, base, size, from, to, limit, hits);
}

}  // namespace quorvane
