// The vector sweep for aarch64, where NEON is always there. It sifts the starts as the AVX2
// sweep does, 16 at a time: a start survives when, at each of its first four bytes, some word
// of one bucket may stand; each group of 32 starts is two halves of 16. Long lists are sifted
// by the pairs of their first bytes, as with AVX2.
#include <arm_neon.h>

#include <algorithm>

#include "engine/scan_tables.h"

namespace quorvane {
namespace {

struct NibbleTables {
  uint8x16_t low[kPrefix];
  uint8x16_t high[kPrefix];
};

// Bit b of each byte: some word of bucket b may have, at this byte's offset, this byte.
inline uint8x16_t Buckets(const char* at, uint8x16_t low, uint8x16_t high) {
  uint8x16_t x = vld1q_u8(reinterpret_cast<const uint8_t*>(at));
  return vandq_u8(vqtbl1q_u8(low, vandq_u8(x, vdupq_n_u8(0x0f))),
                  vqtbl1q_u8(high, vshrq_n_u8(x, 4)));
}

// Bit b of byte i: some word of bucket b may start at start i of the 16 at `at`.
inline uint8x16_t Sift(const NibbleTables& t, const char* at) {
  uint8x16_t r = vandq_u8(Buckets(at, t.low[0], t.high[0]), Buckets(at + 1, t.low[1], t.high[1]));
  return vandq_u8(r, vandq_u8(Buckets(at + 2, t.low[2], t.high[2]),
                              Buckets(at + 3, t.low[3], t.high[3])));
}

// Bit i set where byte i of the 32 bytes `first` then `second` is not zero.
inline uint32_t Mask(uint8x16_t first, uint8x16_t second) {
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t a = vandq_u8(vtstq_u8(first, first), weights);
  uint8x16_t b = vandq_u8(vtstq_u8(second, second), weights);
  // Three rounds of pairwise sums leave the four bytes of the mask in the first lane.
  uint8x16_t sum = vpaddq_u8(a, b);
  sum = vpaddq_u8(sum, sum);
  sum = vpaddq_u8(sum, sum);
  return vgetq_lane_u32(vreinterpretq_u32_u8(sum), 0);
}

// The first group at or after `group` (before `to`) in which some start survives, and its
// survivors in `survivors`; `to` or beyond when there is none.
__attribute__((noinline)) int64_t NextSurvivors(const ScanTables& tables, const char* text,
                                                int64_t group, int64_t to,
                                                uint32_t& survivors) {
  NibbleTables t;
  for (int o = 0; o < kPrefix; ++o) {
    t.low[o] = vld1q_u8(tables.low[o].data());
    t.high[o] = vld1q_u8(tables.high[o].data());
  }
  for (; group < to; group += 32) {
    const char* at = text + group;
    uint8x16_t first = Sift(t, at);
    uint8x16_t second = Sift(t, at + 16);
    uint64x2_t any = vreinterpretq_u64_u8(vorrq_u8(first, second));
    if ((vgetq_lane_u64(any, 0) | vgetq_lane_u64(any, 1)) != 0) {
      survivors = Mask(first, second);
      return group;
    }
  }
  survivors = 0;
  return group;
}

int64_t ScanNeon(const ScanTables& tables, const char* text, int64_t base, int64_t size,
                 int64_t from, int64_t to, size_t limit,
                 std::vector<std::vector<int64_t>>& hits) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t found = 0;
  for (int64_t group = from; group < to; group += 32) {
    uint32_t survivors;
    int64_t next = NextSurvivors(tables, text, group, to, survivors);
    if (next >= to) break;
    group = next;
    if (to - group < 32) survivors &= (1u << (to - group)) - 1;
    while (survivors != 0) {
      int64_t s = group + __builtin_ctz(survivors);
      survivors &= survivors - 1;
      uint32_t buckets = PrefixBuckets(tables, bytes + s);
      if (buckets != 0) found += RecordHits(tables, text, base, size, s, buckets, hits);
    }
    if (found >= limit) return std::min(to, group + 32);
  }
  return std::max(from, to);
}

// The bytes of one of a start's first four bytes that the narrow pair keys need, 16 starts at
// a time: as the first byte of a pair, (x & 31) * 2; as the second, its fourth bit and the bit
// 1 << (x & 7) of the byte looked up.
struct NarrowBytes {
  uint8x16_t first_index, second_index, bit;
};

inline NarrowBytes Narrow(const char* at) {
  const uint8x16_t x = vld1q_u8(reinterpret_cast<const uint8_t*>(at));
  return {vshlq_n_u8(vandq_u8(x, vdupq_n_u8(31)), 1), vandq_u8(vshrq_n_u8(x, 3), vdupq_n_u8(1)),
          vshlq_u8(vdupq_n_u8(1), vreinterpretq_s8_u8(vandq_u8(x, vdupq_n_u8(7))))};
}

// All ones in byte i where the pair (a, b) of start i is marked in `table` (ScanTables::
// narrow_pairs): byte NarrowPairKey(a, b) / 8 = (a & 31) * 2 + (b & 15) / 8 of its 64, in one
// look-up of four registers.
inline uint8x16_t MarkedPairs(const uint8x16x4_t& table, const NarrowBytes& a,
                              const NarrowBytes& b) {
  return vtstq_u8(vqtbl4q_u8(table, vorrq_u8(a.first_index, b.second_index)), b.bit);
}

// The sweep of long lists whose narrow pairs pass few starts: 32 starts at a time, as two
// halves of 16, a start passes when each pair of its first bytes is marked for the words of its
// kind; the seen bits of those that pass are looked up, then the words.
template <bool kShorts>
int64_t SweepPairsNeon(const ScanTables& tables, const char* text, int64_t base, int64_t size,
                       int64_t from, int64_t to, size_t limit,
                       std::vector<std::vector<int64_t>>& hits) {
  uint8x16x4_t pairs[ScanTables::kPairTables];
  for (int p = 0; p < ScanTables::kPairTables; ++p) {
    pairs[p] = vld1q_u8_x4(tables.narrow_pairs[p].data());
  }
  size_t found = 0;
  for (int64_t group = from; group < to; group += 32) {
    uint8x16_t longs[2], shorts[2];
    for (int half = 0; half < 2; ++half) {
      const char* at = text + group + 16 * half;
      const NarrowBytes x[kPrefix] = {Narrow(at), Narrow(at + 1), Narrow(at + 2), Narrow(at + 3)};
      longs[half] = vdupq_n_u8(0xff);
      for (int p = 0; p < ScanTables::kLongPairs; ++p) {
        longs[half] = vandq_u8(longs[half], MarkedPairs(pairs[p], x[ScanTables::kPairAt[p][0]],
                                                        x[ScanTables::kPairAt[p][1]]));
      }
      shorts[half] = vdupq_n_u8(0);
      if (kShorts) {
        shorts[half] = vdupq_n_u8(0xff);
        for (int p = ScanTables::kLongPairs; p < ScanTables::kPairTables; ++p) {
          shorts[half] = vandq_u8(shorts[half], MarkedPairs(pairs[p], x[ScanTables::kPairAt[p][0]],
                                                            x[ScanTables::kPairAt[p][1]]));
        }
      }
    }
    const uint64x2_t any =
        vreinterpretq_u64_u8(vorrq_u8(vorrq_u8(longs[0], longs[1]), vorrq_u8(shorts[0], shorts[1])));
    if ((vgetq_lane_u64(any, 0) | vgetq_lane_u64(any, 1)) == 0) continue;
    uint32_t long_starts = Mask(longs[0], longs[1]);
    uint32_t short_starts = kShorts ? Mask(shorts[0], shorts[1]) : 0;
    if (to - group < 32) {
      const uint32_t in_range = (1u << (to - group)) - 1;
      long_starts &= in_range;
      short_starts &= in_range;
    }
    found += RecordPassedStarts(tables, text, base, size, group, long_starts, short_starts, hits);
    if (found >= limit) return std::min(to, group + 32);
  }
  return std::max(from, to);
}

int64_t ScanPairsNeon(const ScanTables& tables, const char* text, int64_t base, int64_t size,
                      int64_t from, int64_t to, size_t limit,
                      std::vector<std::vector<int64_t>>& hits) {
  return tables.short_words.empty()
             ? SweepPairsNeon<false>(tables, text, base, size, from, to, limit, hits)
             : SweepPairsNeon<true>(tables, text, base, size, from, to, limit, hits);
}

}  // namespace

ScanFunction FastestScan(const ScanTables&) { return &ScanNeon; }

ScanFunction NarrowScan() { return &ScanNeon; }

// NEON has no gathers: long lists whose narrow pairs pass many starts take the portable
// look-ups, by the triples where those pass few.
ScanFunction FastestHashedScan(const ScanTables& tables) {
  return tables.sift_narrow    ? &ScanPairsNeon
         : tables.sift_triples ? &ScanTriples
                               : &ScanHashed;
}

std::vector<ScanFunction> HashedScans() { return {&ScanPairsNeon, &ScanTriples, &ScanHashed}; }

}  // namespace quorvane
