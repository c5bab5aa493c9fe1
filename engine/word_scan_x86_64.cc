// The vector sweeps for x86-64 processors with AVX2, chosen when the program runs; others take
// the portable sweeps. Each group of 32 starts costs four loads and a few nibble look-ups: a
// start survives when, at each of its first four bytes, some word of one bucket may stand.
// With AVX-512 VBMI a group is 64 starts and each of their first four bytes is looked up whole
// (two byte permutations over a table of 256), which also passes fewer starts than the nibbles.
// For long lists the starts are first sifted by the pairs of their first bytes, 64 at a time
// with AVX-512 VBMI, 32 with AVX2 (in tables of half the bits, where those pass few starts;
// otherwise eight starts at a time compute the slots of their prefixes). Where the pairs pass
// most starts and the triples few, the slots of the starts' triples are computed in vectors and
// their entries gathered instead.
#include <immintrin.h>

#include "engine/scan_tables.h"

namespace quorvane {
namespace {

__attribute__((target("avx2"))) __m256i Table(const std::array<uint8_t, 16>& nibbles) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles.data())));
}

// Bit b of each byte: some word of bucket b may have, at this byte's offset, this byte.
__attribute__((target("avx2"))) inline __m256i Buckets(const char* at, __m256i low,
                                                       __m256i high) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  __m256i lo = _mm256_and_si256(x, nibble);
  __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
  return _mm256_and_si256(_mm256_shuffle_epi8(low, lo), _mm256_shuffle_epi8(high, hi));
}

struct NibbleTables {
  __m256i low[kPrefix];
  __m256i high[kPrefix];
};

// Bit i set where start i of the 32 at `at` survives.
__attribute__((target("avx2"), always_inline)) inline uint32_t Sift(const NibbleTables& t,
                                                                    const char* at) {
  __m256i r = _mm256_and_si256(Buckets(at, t.low[0], t.high[0]),
                               Buckets(at + 1, t.low[1], t.high[1]));
  r = _mm256_and_si256(r, _mm256_and_si256(Buckets(at + 2, t.low[2], t.high[2]),
                                           Buckets(at + 3, t.low[3], t.high[3])));
  return ~static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(r, _mm256_setzero_si256())));
}

// The groups after the first with survivors that the sweeps sift without a branch on each
// and hand back with it, so that where starts survive often the loop is left less often.
constexpr int kAfter = 7;

// The groups of 32 starts from the first at or after `group` (before `to`) in which some start
// survives, and up to kAfter groups after it, as far as `next`: groups[k] and its survivors[k]
// for each of them with a survivor, k below the number returned (0: none before `to`). Kept
// apart from the handling of the survivors, so that the tables stay in registers.
__attribute__((target("avx2"), noinline)) int NextSurvivors(const ScanTables& tables,
                                                            const char* text, int64_t group,
                                                            int64_t to, int64_t& next,
                                                            int64_t* groups,
                                                            uint32_t* survivors) {
  const NibbleTables t = {{Table(tables.low[0]), Table(tables.low[1]), Table(tables.low[2]),
                           Table(tables.low[3])},
                          {Table(tables.high[0]), Table(tables.high[1]), Table(tables.high[2]),
                           Table(tables.high[3])}};
  uint32_t found = 0;
  for (; group < to; group += 32) {
    found = Sift(t, text + group);
    if (found != 0) break;
  }
  if (group >= to) {
    next = group;
    return 0;
  }
  groups[0] = group;
  survivors[0] = found;
  int count = 1;
  const int64_t end = std::min(to, group + 32 * (kAfter + 1));
  for (group += 32; group < end; group += 32) {
    found = Sift(t, text + group);
    groups[count] = group;
    survivors[count] = found;
    count += found != 0;
  }
  next = group;
  return count;
}

__attribute__((target("avx2"))) int64_t ScanAvx2(const ScanTables& tables, const char* text,
                                                 int64_t base, int64_t size, int64_t from,
                                                 int64_t to, size_t limit,
                                                 std::vector<std::vector<int64_t>>& hits) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t found = 0;
  int64_t groups[kAfter + 1];
  uint32_t survivors[kAfter + 1];
  for (int64_t group = from; group < to;) {
    const int count = NextSurvivors(tables, text, group, to, group, groups, survivors);
    for (int k = 0; k < count; ++k) {
      uint32_t left = survivors[k];
      if (to - groups[k] < 32) left &= (1u << (to - groups[k])) - 1;
      for (; left != 0; left &= left - 1) {
        const int64_t s = groups[k] + __builtin_ctz(left);
        const uint32_t buckets = PrefixBuckets(tables, bytes + s);
        if (buckets != 0) found += RecordHits(tables, text, base, size, s, buckets, hits);
      }
      if (found >= limit) return std::min(to, groups[k] + 32);
    }
  }
  return std::max(from, to);
}

#define QUORVANE_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// How the 64-start sweep treats a byte past 127 at one of a start's first four bytes. Such a
// byte is looked up whole (kWhole: two permutations of 128 table bytes, one for each value of
// its top bit), unless no word has one in its first four bytes: then a start with one at
// bytes 0 to 2 (kCutFirstThree) or 0 to 3 (kCutAll) holds no word, and at byte 3 of
// kCutFirstThree only the words of 3 stand over it, whose buckets every byte there passes: the
// byte's low seven bits look it up as if it were below 128, which passes a superset.
enum class UpperBytes { kWhole, kCutFirstThree, kCutAll };

// The buckets of 64 bytes at one offset of a start: each byte looked up in that offset's
// table of 256 (ScanTables::first, its four quarters in `t`); where the sweep cuts the starts
// with bytes past 127, by its low seven bits alone.
template <UpperBytes kUpper>
QUORVANE_VBMI __attribute__((always_inline)) inline __m512i ByteBuckets(const __m512i* t,
                                                                        __m512i x) {
  const __m512i lower = _mm512_permutex2var_epi8(t[0], x, t[1]);
  if (kUpper != UpperBytes::kWhole) return lower;
  const __m512i upper = _mm512_permutex2var_epi8(t[2], x, t[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lower, upper);
}

// Bit i set for start i of the 64 at `at` that survives: every start at which PrefixBuckets
// finds some bucket (with kWhole, only those).
template <UpperBytes kUpper>
QUORVANE_VBMI __attribute__((always_inline)) inline uint64_t Sift(const __m512i (*t)[4],
                                                                  const char* at) {
  const __m512i x0 = _mm512_loadu_si512(at), x1 = _mm512_loadu_si512(at + 1);
  const __m512i x2 = _mm512_loadu_si512(at + 2), x3 = _mm512_loadu_si512(at + 3);
  const __m512i r = _mm512_and_si512(
      _mm512_and_si512(ByteBuckets<kUpper>(t[0], x0), ByteBuckets<kUpper>(t[1], x1)),
      _mm512_and_si512(ByteBuckets<kUpper>(t[2], x2), ByteBuckets<kUpper>(t[3], x3)));
  uint64_t found = _mm512_test_epi8_mask(r, r);
  if (kUpper != UpperBytes::kWhole) {
    __m512i upper = _mm512_or_si512(_mm512_or_si512(x0, x1), x2);
    if (kUpper == UpperBytes::kCutAll) upper = _mm512_or_si512(upper, x3);
    found &= ~static_cast<uint64_t>(_mm512_movepi8_mask(upper));
  }
  return found;
}

// The groups of 64 starts from the first at or after `group` (before `to`) in which some
// start survives, and up to kAfter groups after it, as far as `next`: groups[k] and its
// survivors[k] for each of them with a survivor, k below the number returned (0: none before
// `to`).
template <UpperBytes kUpper>
QUORVANE_VBMI __attribute__((noinline)) int NextSurvivorsVbmi(const ScanTables& tables,
                                                             const char* text, int64_t group,
                                                             int64_t to, int64_t& next,
                                                             int64_t* groups,
                                                             uint64_t* survivors) {
  constexpr int kQuarters = kUpper == UpperBytes::kWhole ? 4 : 2;
  __m512i t[kPrefix][4];
#pragma GCC unroll 4
  for (int o = 0; o < kPrefix; ++o) {
#pragma GCC unroll 4
    for (int q = 0; q < kQuarters; ++q) {
      t[o][q] = _mm512_loadu_si512(tables.first[o].data() + 64 * q);
    }
  }
  uint64_t found = 0;
  for (; group < to; group += 64) {
    found = Sift<kUpper>(t, text + group);
    if (found != 0) break;
  }
  if (group >= to) {
    next = group;
    return 0;
  }
  groups[0] = group;
  survivors[0] = found;
  int count = 1;
  next = std::min(to, group + 64 * (kAfter + 1));
  for (group += 64; group < next; group += 64) {
    found = Sift<kUpper>(t, text + group);
    groups[count] = group;
    survivors[count] = found;
    count += found != 0;
  }
  next = group;
  return count;
}

// The sweep of ScanAvx2, 64 starts a time; it stops where ScanAvx2 does, on a boundary of 32.
template <UpperBytes kUpper>
QUORVANE_VBMI int64_t SweepVbmi(const ScanTables& tables, const char* text, int64_t base,
                                int64_t size, int64_t from, int64_t to, size_t limit,
                                std::vector<std::vector<int64_t>>& hits) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t found = 0;
  int64_t groups[kAfter + 1];
  uint64_t survivors[kAfter + 1];
  for (int64_t group = from; group < to;) {
    const int count =
        NextSurvivorsVbmi<kUpper>(tables, text, group, to, group, groups, survivors);
    for (int k = 0; k < count; ++k) {
      uint64_t mask = survivors[k];
      if (to - groups[k] < 64) mask &= (uint64_t{1} << (to - groups[k])) - 1;
      for (int half = 0; half < 2; ++half) {
        const int64_t first = groups[k] + 32 * half;
        for (auto left = static_cast<uint32_t>(mask >> (32 * half)); left != 0;
             left &= left - 1) {
          const int64_t s = first + __builtin_ctz(left);
          const uint32_t buckets = PrefixBuckets(tables, bytes + s);
          if (buckets != 0) found += RecordHits(tables, text, base, size, s, buckets, hits);
        }
        if (found >= limit) return std::min(to, first + 32);
      }
    }
  }
  return std::max(from, to);
}

// How SweepVbmi may treat the bytes past 127 for `tables` (see UpperBytes).
UpperBytes UpperBytesOf(const ScanTables& tables) {
  auto upper_is = [&](int o, uint8_t buckets) {
    for (int c = 128; c < 256; ++c) {
      if (tables.first[o][c] != buckets) return false;
    }
    return true;
  };
  for (int o = 0; o < kPrefix - 1; ++o) {
    if (!upper_is(o, 0)) return UpperBytes::kWhole;
  }
  if (upper_is(kPrefix - 1, 0)) return UpperBytes::kCutAll;
  // The buckets that take any byte at byte 3 must be in every entry of the lower half.
  const uint8_t any = tables.first[kPrefix - 1][128];
  if (!upper_is(kPrefix - 1, any)) return UpperBytes::kWhole;
  for (int c = 0; c < 128; ++c) {
    if ((tables.first[kPrefix - 1][c] & any) != any) return UpperBytes::kWhole;
  }
  return UpperBytes::kCutFirstThree;
}

// Bit i set where start i of the 32 at `at` may hold a word of a long list, as ScanHashed
// judges it: its caseless prefix of four bytes (of three) marked in the seen slots. The slots
// are computed eight at a time; gathers cost more than the loads of one slot each.
template <bool kShorts>
__attribute__((target("avx2"))) inline void HashedSurvivors(const ScanTables& tables,
                                                            const char* at, uint32_t& longs,
                                                            uint32_t& shorts) {
  // The four bytes of starts 0 to 3 of the lane's sixteen, and in the upper lane of 4 to 7.
  const __m256i windows = _mm256_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6,
                                           0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6);
  const __m256i caseless = _mm256_set1_epi32(static_cast<int>(0xdfdfdfdfu));
  const __m256i multiplier = _mm256_set1_epi32(static_cast<int>(kSeenMultiplier));
  const __m256i short_mask = _mm256_set1_epi32(static_cast<int>(ShortPrefixMask()));
  const __m128i shift = _mm_cvtsi32_si128(tables.seen_shift);
  alignas(32) uint32_t slots[32];
  alignas(32) uint32_t short_slots[32];
  for (int eighth = 0; eighth < 4; ++eighth) {
    const char* p = at + 8 * eighth;
    __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 4),
                                        reinterpret_cast<const __m128i*>(p));
    __m256i key = _mm256_and_si256(_mm256_shuffle_epi8(bytes, windows), caseless);
    _mm256_store_si256(reinterpret_cast<__m256i*>(slots + 8 * eighth),
                       _mm256_srl_epi32(_mm256_mullo_epi32(key, multiplier), shift));
    if (kShorts) {
      _mm256_store_si256(
          reinterpret_cast<__m256i*>(short_slots + 8 * eighth),
          _mm256_srl_epi32(_mm256_mullo_epi32(_mm256_and_si256(key, short_mask), multiplier),
                           shift));
    }
  }
  const uint8_t* seen = tables.seen.data();
  alignas(32) uint8_t marks[32];
  for (int i = 0; i < 32; ++i) {
    uint8_t mark = seen[slots[i]] & ScanTables::kSeenLong;
    if (kShorts) mark |= seen[short_slots[i]] & ScanTables::kSeenShort;
    marks[i] = mark;
  }
  const __m256i all = _mm256_load_si256(reinterpret_cast<const __m256i*>(marks));
  longs = static_cast<uint32_t>(_mm256_movemask_epi8(all));
  // The short mark is the next bit down: moved up one, it is the byte's top bit.
  shorts = kShorts ? static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_add_epi8(all, all))) : 0;
}

template <bool kShorts>
__attribute__((target("avx2"))) int64_t SweepHashedAvx2(const ScanTables& tables,
                                                        const char* text, int64_t base,
                                                        int64_t size, int64_t from, int64_t to,
                                                        size_t limit,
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

__attribute__((target("avx2"))) int64_t ScanHashedAvx2(const ScanTables& tables,
                                                       const char* text, int64_t base,
                                                       int64_t size, int64_t from, int64_t to,
                                                       size_t limit,
                                                       std::vector<std::vector<int64_t>>& hits) {
  return tables.short_words.empty()
             ? SweepHashedAvx2<false>(tables, text, base, size, from, to, limit, hits)
             : SweepHashedAvx2<true>(tables, text, base, size, from, to, limit, hits);
}

// The bytes of one of a start's first four bytes that the narrow pair keys need, 32 starts at
// a time: as the first byte of a pair, (x & 7) * 2, the fourth of x's bits at the top of each
// byte and the fifth at the top (for the blends that pick the 16 bytes of the table); as the
// second, the fourth bit alone and the bit (1 << (x & 7)) of the byte looked up.
struct NarrowBytes {
  __m256i first_index, pick_low, pick_high, second_index, bit;
};

__attribute__((target("avx2"))) inline NarrowBytes Narrow(__m256i x) {
  const __m256i seven = _mm256_set1_epi8(7);
  const __m256i low = _mm256_and_si256(x, seven);
  // Byte k of every eight: 1 << k.
  const __m256i bit_of = _mm256_set1_epi64x(static_cast<int64_t>(0x8040201008040201u));
  // The 16-bit shifts move bits between bytes, but never into the bits each use keeps.
  return {_mm256_add_epi8(low, low), _mm256_slli_epi16(x, 4), _mm256_slli_epi16(x, 3),
          _mm256_and_si256(_mm256_srli_epi16(x, 3), _mm256_set1_epi8(1)),
          _mm256_shuffle_epi8(bit_of, low)};
}

// Bit i set where the pair (a, b) of start i is not marked in `table` (ScanTables::
// narrow_pairs): byte NarrowPairKey(a, b) / 8 = (a & 31) * 2 + (b & 15) / 8 of its 64, picked
// as byte (a & 7) * 2 + (b & 15) / 8 of the 16 that (a & 31) / 8 names.
__attribute__((target("avx2"))) inline __m256i UnmarkedPairs(const uint8_t* table,
                                                             const NarrowBytes& a,
                                                             const NarrowBytes& b) {
  const __m256i index = _mm256_or_si256(a.first_index, b.second_index);
  __m256i quarter[4];
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
    quarter[q] = _mm256_shuffle_epi8(
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * q))),
        index);
  }
  const __m256i bytes =
      _mm256_blendv_epi8(_mm256_blendv_epi8(quarter[0], quarter[1], a.pick_low),
                         _mm256_blendv_epi8(quarter[2], quarter[3], a.pick_low), a.pick_high);
  return _mm256_cmpeq_epi8(_mm256_and_si256(bytes, b.bit), _mm256_setzero_si256());
}

// The sweep of long lists on processors with AVX2 alone: as SweepPairsVbmi, 32 starts at a
// time, with the pairs in half the bits (a table of 64 bytes is four shuffles).
template <bool kShorts>
__attribute__((target("avx2"))) int64_t SweepPairsAvx2(const ScanTables& tables,
                                                       const char* text, int64_t base,
                                                       int64_t size, int64_t from, int64_t to,
                                                       size_t limit,
                                                       std::vector<std::vector<int64_t>>& hits) {
  size_t found = 0;
  for (int64_t group = from; group < to; group += 32) {
    const char* at = text + group;
    NarrowBytes x[kPrefix];
#pragma GCC unroll 4
    for (int o = 0; o < kPrefix; ++o) {
      x[o] = Narrow(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + o)));
    }
    __m256i unmarked = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int p = 0; p < ScanTables::kLongPairs; ++p) {
      unmarked = _mm256_or_si256(unmarked, UnmarkedPairs(tables.narrow_pairs[p].data(),
                                                         x[ScanTables::kPairAt[p][0]],
                                                         x[ScanTables::kPairAt[p][1]]));
    }
    auto longs = ~static_cast<uint32_t>(_mm256_movemask_epi8(unmarked));
    uint32_t shorts = 0;
    if (kShorts) {
      unmarked = _mm256_setzero_si256();
#pragma GCC unroll 8
      for (int p = ScanTables::kLongPairs; p < ScanTables::kPairTables; ++p) {
        unmarked = _mm256_or_si256(unmarked, UnmarkedPairs(tables.narrow_pairs[p].data(),
                                                           x[ScanTables::kPairAt[p][0]],
                                                           x[ScanTables::kPairAt[p][1]]));
      }
      shorts = ~static_cast<uint32_t>(_mm256_movemask_epi8(unmarked));
    }
    if (to - group < 32) {
      const uint32_t in_range = (1u << (to - group)) - 1;
      longs &= in_range;
      shorts &= in_range;
    }
    if ((longs | shorts) == 0) continue;
    found += RecordPassedStarts(tables, text, base, size, group, longs, shorts, hits);
    if (found >= limit) return std::min(to, group + 32);
  }
  return std::max(from, to);
}

__attribute__((target("avx2"))) int64_t ScanPairsAvx2(const ScanTables& tables,
                                                      const char* text, int64_t base,
                                                      int64_t size, int64_t from, int64_t to,
                                                      size_t limit,
                                                      std::vector<std::vector<int64_t>>& hits) {
  return tables.short_words.empty()
             ? SweepPairsAvx2<false>(tables, text, base, size, from, to, limit, hits)
             : SweepPairsAvx2<true>(tables, text, base, size, from, to, limit, hits);
}

// Bit i set where bytes i and i + 1 of the 64 pairs (a, b) are marked in `table`, its 128 bytes
// in `low` and `high`: byte PairKey(a, b) / 8 of it picked by a permutation, then the bit.
QUORVANE_VBMI __attribute__((always_inline)) inline uint64_t MarkedPairs(__m512i low, __m512i high, __m512i a, __m512i b) {
  const __m512i five_bits = _mm512_set1_epi8(31);
  // Byte k of every eight: 1 << k.
  const __m512i bit_of = _mm512_set1_epi64(static_cast<int64_t>(0x8040201008040201u));
  // (a & 31) * 4 + (b & 31) / 8, in 7 bits: the 16-bit shifts move no bit between the bytes
  // that the masks keep.
  const __m512i index = _mm512_or_si512(
      _mm512_slli_epi16(_mm512_and_si512(a, five_bits), 2),
      _mm512_and_si512(_mm512_srli_epi16(b, 3), _mm512_set1_epi8(3)));
  const __m512i bytes = _mm512_permutex2var_epi8(low, index, high);
  const __m512i bit = _mm512_shuffle_epi8(bit_of, _mm512_and_si512(b, _mm512_set1_epi8(7)));
  return _mm512_test_epi8_mask(bytes, bit);
}

// The sweep of long lists on processors with AVX-512 VBMI: 64 starts at a time, a start passes
// when each pair of its first bytes is marked for the words of its kind; the seen bits of
// those that pass are looked up, and only the starts marked there are checked. Even where the
// pairs pass most starts (thousands of words) this is faster than the look-up of every start:
// the bits are an eighth of the slots.
template <bool kShorts>
QUORVANE_VBMI int64_t SweepPairsVbmi(const ScanTables& tables, const char* text, int64_t base,
                                     int64_t size, int64_t from, int64_t to, size_t limit,
                                     std::vector<std::vector<int64_t>>& hits) {
  __m512i low[ScanTables::kPairTables], high[ScanTables::kPairTables];
  for (int p = 0; p < ScanTables::kPairTables; ++p) {
    low[p] = _mm512_loadu_si512(tables.pairs[p].data());
    high[p] = _mm512_loadu_si512(tables.pairs[p].data() + 64);
  }
  const uint32_t* long_bits = tables.seen_long_bits.data();
  const uint32_t* short_bits = tables.seen_short_bits.data();
  const int shift = tables.seen_shift;
  const uint32_t short_mask = ShortPrefixMask();
  size_t found = 0;
  for (int64_t group = from; group < to; group += 64) {
    const char* at = text + group;
    const __m512i x[kPrefix] = {_mm512_loadu_si512(at), _mm512_loadu_si512(at + 1),
                                _mm512_loadu_si512(at + 2), _mm512_loadu_si512(at + 3)};
    uint64_t longs = ~uint64_t{0}, shorts = 0;
#pragma GCC unroll 8
    for (int p = 0; p < ScanTables::kLongPairs; ++p) {
      longs &= MarkedPairs(low[p], high[p], x[ScanTables::kPairAt[p][0]],
                           x[ScanTables::kPairAt[p][1]]);
    }
    if (kShorts) {
      shorts = ~uint64_t{0};
#pragma GCC unroll 8
      for (int p = ScanTables::kLongPairs; p < ScanTables::kPairTables; ++p) {
        shorts &= MarkedPairs(low[p], high[p], x[ScanTables::kPairAt[p][0]],
                              x[ScanTables::kPairAt[p][1]]);
      }
    }
    if (to - group < 64) {
      const uint64_t in_range = (uint64_t{1} << (to - group)) - 1;
      longs &= in_range;
      shorts &= in_range;
    }
    if ((longs | shorts) == 0) continue;
    // The seen bits of the starts that passed, without a branch on what they hold: most of
    // them are not marked.
    uint64_t marked_longs = 0, marked_shorts = 0;
    for (uint64_t left = longs; left != 0; left &= left - 1) {
      const int i = __builtin_ctzll(left);
      const uint32_t slot = HashedSlot(CaselessPrefix(at + i), shift);
      marked_longs |= uint64_t{(long_bits[slot / 32] >> (slot % 32)) & 1} << i;
    }
    if (kShorts) {
      for (uint64_t left = shorts; left != 0; left &= left - 1) {
        const int i = __builtin_ctzll(left);
        const uint32_t slot = HashedSlot(CaselessPrefix(at + i) & short_mask, shift);
        marked_shorts |= uint64_t{(short_bits[slot / 32] >> (slot % 32)) & 1} << i;
      }
    }
    // Two groups of 32, so that the sweep stops where the others do.
    for (int half = 0; half < 2; ++half) {
      const int64_t first = group + 32 * half;
      const auto half_longs = static_cast<uint32_t>(marked_longs >> (32 * half));
      const auto half_shorts = static_cast<uint32_t>(marked_shorts >> (32 * half));
      for (uint32_t left = half_longs | half_shorts; left != 0; left &= left - 1) {
        const int i = __builtin_ctz(left);
        found += RecordHits(tables, text, base, size, first + i,
                            HashedBuckets(tables, half_longs, half_shorts, i), hits);
      }
      if (first < to && found >= limit) return std::min(to, first + 32);
    }
  }
  return std::max(from, to);
}

QUORVANE_VBMI int64_t ScanPairsVbmi(const ScanTables& tables, const char* text, int64_t base,
                                    int64_t size, int64_t from, int64_t to, size_t limit,
                                    std::vector<std::vector<int64_t>>& hits) {
  return tables.short_words.empty()
             ? SweepPairsVbmi<false>(tables, text, base, size, from, to, limit, hits)
             : SweepPairsVbmi<true>(tables, text, base, size, from, to, limit, hits);
}

// The sweep of long lists by the triples on processors with AVX-512 VBMI: the slots of 64
// starts' triples computed in vectors and their entries gathered, 16 at a time; a start
// survives where some bucket is clear in its own entry's low byte and the next start's high
// byte. The entries of the starts past a group's last are the next group's first, so each is
// gathered once.
QUORVANE_VBMI int64_t ScanTriplesVbmi(const ScanTables& tables, const char* text, int64_t base,
                                      int64_t size, int64_t from, int64_t to, size_t limit,
                                      std::vector<std::vector<int64_t>>& hits) {
  if (from >= to) return std::max(from, to);
  const void* entries = tables.triples.data();
  const int shift = tables.triple_shift;
  const __m512i caseless = _mm512_set1_epi32(static_cast<int>(0xdfdfdfdfu & ShortPrefixMask()));
  const auto multiplier = (__v16su)_mm512_set1_epi32(static_cast<int>(kSeenMultiplier));
  const __m512i low_byte = _mm512_set1_epi32(0xff);
  // The bytes of the triples at starts 1 to 64 of a group: the first 48 from the 64 bytes at
  // the group, the last 16 from those three bytes on (the fourth byte of each is dropped).
  __m512i windows[4];
  for (int q = 0; q < 4; ++q) {
    alignas(64) uint8_t index[64];
    for (int j = 0; j < 16; ++j) {
      for (int k = 0; k < 4; ++k) {
        index[4 * j + k] = static_cast<uint8_t>((q < 3 ? 1 + 16 * q + j + k : 46 + j + k) & 63);
      }
    }
    windows[q] = _mm512_load_si512(index);
  }
  __m512i before = _mm512_set1_epi32(tables.triples[TripleSlot(text + from, shift)]);
  size_t found = 0;
  for (int64_t group = from; group < to; group += 64) {
    const char* at = text + group;
    const __m512i x0 = _mm512_loadu_si512(at), x3 = _mm512_loadu_si512(at + 3);
    uint64_t survivors = 0;
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      // (Operators rather than intrinsics where these would start from an undefined vector,
      // which some compilers take for a read of an uninitialized one.)
      const __m512i x = q < 3 ? x0 : x3;
      const __m512i keys = _mm512_permutex2var_epi8(x, windows[q], x) & caseless;
      const auto slots =
          (__m512i)(((__v16su)keys * multiplier) >> static_cast<unsigned>(shift));
      const __m512i next =
          _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xffff, slots, entries, 2);
      const __m512i own = _mm512_maskz_alignr_epi32(0xffff, next, before, 15);
      const auto later = (__m512i)((__v16su)next >> 8u);
      const __m512i clear = ~(own | later) & low_byte;
      survivors |= uint64_t{_mm512_test_epi32_mask(clear, clear)} << (16 * q);
      before = next;
    }
    if (to - group < 64) survivors &= (uint64_t{1} << (to - group)) - 1;
    if (survivors == 0) continue;
    // Two groups of 32, so that the sweep stops where the others do.
    for (int half = 0; half < 2; ++half) {
      const int64_t first = group + 32 * half;
      for (auto left = static_cast<uint32_t>(survivors >> (32 * half)); left != 0;
           left &= left - 1) {
        const int64_t s = first + __builtin_ctz(left);
        found += RecordHits(tables, text, base, size, s, TripleBuckets(tables, text + s), hits);
      }
      if (first < to && found >= limit) return std::min(to, first + 32);
    }
  }
  return std::max(from, to);
}

// The same on processors with AVX2: 32 starts a group, eight entries gathered at a time.
__attribute__((target("avx2"))) int64_t ScanTriplesAvx2(const ScanTables& tables,
                                                        const char* text, int64_t base,
                                                        int64_t size, int64_t from, int64_t to,
                                                        size_t limit,
                                                        std::vector<std::vector<int64_t>>& hits) {
  if (from >= to) return std::max(from, to);
  const int* entries = reinterpret_cast<const int*>(tables.triples.data());
  const int shift = tables.triple_shift;
  // The three bytes of starts 0 to 3 of the lane's sixteen, and in the upper lane of 4 to 7.
  const __m256i windows = _mm256_setr_epi8(0, 1, 2, -1, 1, 2, 3, -1, 2, 3, 4, -1, 3, 4, 5, -1,
                                           0, 1, 2, -1, 1, 2, 3, -1, 2, 3, 4, -1, 3, 4, 5, -1);
  const __m256i caseless = _mm256_set1_epi32(static_cast<int>(0xdfdfdfdfu));
  const __m256i multiplier = _mm256_set1_epi32(static_cast<int>(kSeenMultiplier));
  const __m128i by = _mm_cvtsi32_si128(shift);
  const __m256i low_byte = _mm256_set1_epi32(0xff);
  const __m256i back_one = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
  __m256i before = _mm256_set1_epi32(tables.triples[TripleSlot(text + from, shift)]);
  size_t found = 0;
  for (int64_t group = from; group < to; group += 32) {
    uint32_t survivors = 0;
#pragma GCC unroll 4
    for (int e = 0; e < 4; ++e) {
      // The triples at starts 1 + 8e to 8 + 8e.
      const char* p = text + group + 1 + 8 * e;
      const __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 4),
                                                reinterpret_cast<const __m128i*>(p));
      const __m256i keys = _mm256_and_si256(_mm256_shuffle_epi8(bytes, windows), caseless);
      const __m256i slots = _mm256_srl_epi32(_mm256_mullo_epi32(keys, multiplier), by);
      const __m256i next = _mm256_i32gather_epi32(entries, slots, 2);
      // Entry j - 1 at j, the last of the eight before at 0.
      const __m256i own = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(next, back_one),
                                             _mm256_permutevar8x32_epi32(before, back_one), 1);
      const __m256i clear =
          _mm256_andnot_si256(_mm256_or_si256(own, _mm256_srli_epi32(next, 8)), low_byte);
      const __m256i none = _mm256_cmpeq_epi32(clear, _mm256_setzero_si256());
      survivors |= (~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(none))) & 0xffu)
                   << (8 * e);
      before = next;
    }
    if (to - group < 32) survivors &= (1u << (to - group)) - 1;
    for (uint32_t left = survivors; left != 0; left &= left - 1) {
      const int64_t s = group + __builtin_ctz(left);
      found += RecordHits(tables, text, base, size, s, TripleBuckets(tables, text + s), hits);
    }
    if (found >= limit) return std::min(to, group + 32);
  }
  return std::max(from, to);
}

bool RunsVbmi() {
  return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
}

}  // namespace

ScanFunction FastestScan(const ScanTables& tables) {
  if (RunsVbmi()) {
    switch (UpperBytesOf(tables)) {
      case UpperBytes::kWhole: return &SweepVbmi<UpperBytes::kWhole>;
      case UpperBytes::kCutFirstThree: return &SweepVbmi<UpperBytes::kCutFirstThree>;
      case UpperBytes::kCutAll: return &SweepVbmi<UpperBytes::kCutAll>;
    }
  }
  return NarrowScan();
}

ScanFunction NarrowScan() { return __builtin_cpu_supports("avx2") ? &ScanAvx2 : &ScanPortable; }

// With AVX-512 VBMI the pairs sift faster than the gathers of the triples, unless they pass
// most starts while the triples pass few.
constexpr double kPairsSaturated = 0.5;

ScanFunction FastestHashedScan(const ScanTables& tables) {
  if (RunsVbmi()) {
    return tables.sift_triples && tables.pair_share >= kPairsSaturated ? &ScanTriplesVbmi
                                                                       : &ScanPairsVbmi;
  }
  if (__builtin_cpu_supports("avx2")) {
    return tables.sift_narrow    ? &ScanPairsAvx2
           : tables.sift_triples ? &ScanTriplesAvx2
                                 : &ScanHashedAvx2;
  }
  return tables.sift_triples ? &ScanTriples : &ScanHashed;
}

std::vector<ScanFunction> HashedScans() {
  std::vector<ScanFunction> scans;
  if (RunsVbmi()) {
    scans.push_back(&ScanTriplesVbmi);
    scans.push_back(&ScanPairsVbmi);
  }
  if (__builtin_cpu_supports("avx2")) {
    scans.push_back(&ScanTriplesAvx2);
    scans.push_back(&ScanPairsAvx2);
    scans.push_back(&ScanHashedAvx2);
  }
  scans.push_back(&ScanTriples);
  scans.push_back(&ScanHashed);
  return scans;
}

}  // namespace quorvane
