// What the sweeps of word_scan_*.cc share, and no one else: their tables and the check of the
// starts that survive them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/folded_bytes.h"
#include "engine/letter_case.h"
#include "engine/word_scan.h"

namespace quorvane {

/// The bytes of each word the sweep looks at before it compares the whole word.
inline constexpr int kPrefix = 4;

/// The words of a sweep by their first bytes (upper-cased, as loaded by LoadPrefix): an open
/// addressing table from a prefix to the words that begin with it.
class PrefixTable {
 public:
  /// The words whose prefix is `key`, as indices into `members()`: [begin, end).
  struct Group {
    uint32_t begin = 0;
    uint32_t end = 0;
  };

  void Build(const std::vector<std::pair<uint32_t, uint32_t>>& keyed_words);
  bool empty() const { return members_.empty(); }
  const std::vector<uint32_t>& members() const { return members_; }

  Group Find(uint32_t key) const {
    for (uint32_t i = Hash(key);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.end == 0) return {};
      if (slot.key == key) return {slot.begin, slot.end};
    }
  }

 private:
  struct Slot {
    uint32_t key = 0;
    uint32_t begin = 0;
    uint32_t end = 0;  // 0: an empty slot (a group is never empty)
  };
  uint32_t Hash(uint32_t key) const { return (key * 0x9E3779B1u) >> shift_; }

  std::vector<Slot> slots_{1};
  uint32_t mask_ = 0;
  int shift_ = 31;
  std::vector<uint32_t> members_;  // word indices, grouped by prefix
};

/// The tables of a sweep. Words have 3 or more characters; any number of them, spread over
/// kBuckets buckets by their first bytes.
struct ScanTables {
  static constexpr int kBuckets = 8;
  std::vector<std::string> words;
  std::vector<std::string> padded_words;  // the same as the folded compares take them
  // first[o][c]: the buckets of the words whose byte o is c or its other case (any byte for a
  // word of 3 at o = 3).
  std::array<std::array<uint8_t, 256>, kPrefix> first{};
  // Nibble buckets of the vector sweep: bit b of low[o][n] & high[o][m] says that some word of
  // bucket b may have, at byte o, a byte of low nibble n and high nibble m. Words of 3 bytes
  // have buckets of their own, so that the fourth byte sorts out the others.
  std::array<std::array<uint8_t, 16>, kPrefix> low{};
  std::array<std::array<uint8_t, 16>, kPrefix> high{};
  // The buckets that hold words of 3 bytes, and those that hold longer ones.
  uint8_t short_buckets = 0;
  uint8_t long_buckets = 0;
  // The words of 4 or more bytes by their first four, those of 3 by their three.
  PrefixTable long_words;
  PrefixTable short_words;
  // For long lists, whose words fill every bucket at every byte, the sweep looks each start up
  // instead (ScanHashed): seen[HashedSlot(k)] has kSeenLong for the prefix k of every word of
  // 4 or more bytes, k its first four bytes with the bit of case (0x20) cleared, and
  // kSeenShort for the three of every word of 3. Empty for short lists.
  static constexpr uint8_t kSeenLong = 0x80;
  static constexpr uint8_t kSeenShort = 0x40;
  std::vector<uint8_t> seen;
  int seen_shift = 32;
  // The same slots as bits, for the sweeps that look sixteen starts up at once by gathering
  // 32-bit words: bit s % 32 of seen_long_bits[s / 32] is set where seen[s] has kSeenLong, of
  // seen_short_bits where it has kSeenShort. An eighth of the bytes, so that they stay in the
  // first-level cache where the byte slots of a few thousand words would not.
  std::vector<uint32_t> seen_long_bits;
  std::vector<uint32_t> seen_short_bits;
  // The pairs of bytes of long lists, for processors that look them up 64 starts at a time:
  // bit PairKey(a, b) of pairs[p] is set where some word has the bytes a, b (either case) at
  // its bytes kPairAt[p]: the first kLongPairs tables for the words of 4 or more bytes, the
  // rest for those of 3.
  static constexpr int kPairTables = 8;
  static constexpr int kLongPairs = 5;
  static constexpr std::array<std::array<int, 2>, kPairTables> kPairAt = {
      {{0, 1}, {1, 2}, {2, 3}, {0, 2}, {1, 3}, {0, 1}, {1, 2}, {0, 2}}};
  std::array<std::array<uint8_t, 128>, kPairTables> pairs{};
  // The same pairs in half the bits, for sweeps that look a byte up among 64 at most
  // (NarrowPairKey): narrow_pairs[p] is to NarrowPairKey what pairs[p] is to PairKey.
  std::array<std::array<uint8_t, 64>, kPairTables> narrow_pairs{};
  // Where the narrow pairs pass few enough starts to be worth looking up.
  bool sift_narrow = false;
  // The share of starts of four random letters that the pairs pass.
  double pair_share = 1;
  // The triples of long lists, one look-up a start shared by all words: for the caseless
  // three bytes at a start, hashed (TripleSlot), the low byte of triples[slot] has the bit of
  // every bucket none of whose words begins with those three, the high byte of every bucket
  // none of whose words of 4 or more has them at its bytes 1 to 3 (the buckets of the words of
  // 3 are never in it). A start may hold a word of bucket b only where bit b is clear in the
  // low byte of its own entry and in the high byte of the next start's (TripleBuckets).
  // Two bytes more than the slots, for the sweeps that gather 32-bit words at them.
  std::vector<uint16_t> triples;
  int triple_shift = 32;
  // The share of starts the triples would pass if a text's triples fell on the slots evenly,
  // and whether that is few enough for their sweep to be the faster.
  double triple_share = 1;
  bool sift_triples = false;
};

/// The bit of ScanTables::pairs that stands for bytes a, b: the same for either case of a
/// letter (and for a few other bytes besides).
inline int PairKey(unsigned char a, unsigned char b) { return (a & 31) * 32 + (b & 31); }

/// The bit of ScanTables::narrow_pairs that stands for bytes a, b: five bits of a and four of
/// b, the same for either case of a letter.
inline int NarrowPairKey(unsigned char a, unsigned char b) { return (a & 31) * 16 + (b & 15); }

/// The prefix of four bytes at `at` with the bit of case cleared in each byte: the same for
/// either case of a letter (and for a few other bytes besides).
inline uint32_t CaselessPrefix(const char* at) {
  uint32_t x;
  std::memcpy(&x, at, sizeof x);
  return x & 0xdfdfdfdfu;
}

/// The multiplier of HashedSlot.
inline constexpr uint32_t kSeenMultiplier = 0x9E3779B1u;

/// The slot of ScanTables::seen that stands for the caseless prefix `key`.
inline uint32_t HashedSlot(uint32_t key, int shift) { return (key * kSeenMultiplier) >> shift; }

/// The buckets whose words RecordHits checks at start i of a group, where the seen slots
/// marked its prefix of four bytes (bit i of `longs`) or of three (of `shorts`).
inline uint32_t HashedBuckets(const ScanTables& tables, uint32_t longs, uint32_t shorts, int i) {
  return (((longs >> i) & 1) != 0 ? tables.long_buckets : 0u) |
         (((shorts >> i) & 1) != 0 ? tables.short_buckets : 0u);
}

/// The sweep of long lists by the triples: one look-up a start, then the words.
int64_t ScanTriples(const ScanTables& tables, const char* text, int64_t base, int64_t size,
                    int64_t from, int64_t to, size_t limit,
                    std::vector<std::vector<int64_t>>& hits);

/// The sweep of long lists: a look-up of each start's prefixes in `seen`, then the words.
int64_t ScanHashed(const ScanTables& tables, const char* text, int64_t base, int64_t size,
                   int64_t from, int64_t to, size_t limit,
                   std::vector<std::vector<int64_t>>& hits);

/// A sweep as WordScan::Scan describes it, over `tables`.
using ScanFunction = int64_t (*)(const ScanTables& tables, const char* text, int64_t base,
                                 int64_t size, int64_t from, int64_t to, size_t limit,
                                 std::vector<std::vector<int64_t>>& hits);

/// The portable sweep: four table look-ups per start.
int64_t ScanPortable(const ScanTables& tables, const char* text, int64_t base, int64_t size,
                     int64_t from, int64_t to, size_t limit,
                     std::vector<std::vector<int64_t>>& hits);

/// The fastest sweep of short lists this processor runs over `tables`, chosen when the program
/// runs (word_scan_<cpu>.cc).
ScanFunction FastestScan(const ScanTables& tables);

/// The vector sweep of short lists that every processor of this family runs (AVX2 on x86-64,
/// NEON on aarch64; the portable sweep where there is none or the processor lacks it).
ScanFunction NarrowScan();

/// The fastest sweep of long lists this processor runs over `tables` (word_scan_<cpu>.cc).
ScanFunction FastestHashedScan(const ScanTables& tables);

/// Every sweep of long lists this processor runs, whichever FastestHashedScan would choose: each
/// finds the same starts over any tables (word_scan_<cpu>.cc).
std::vector<ScanFunction> HashedScans();

/// The tables of the sweeps for `words` (upper case, 3 or more bytes), as WordScan makes them.
ScanTables MakeScanTables(std::span<const std::string> words);

/// The four bytes at `at`, upper-cased (a to z only), as one number; a word's prefix and the
/// text's bytes are loaded alike, so that equal bytes make equal numbers on any processor.
inline uint32_t LoadPrefix(const char* at) {
  uint32_t x;
  std::memcpy(&x, at, sizeof x);
  // Per byte: the high bit of `lower` is set for a to z alone (bytes with the high bit set
  // stay as they are), and 0x80 >> 2 is the distance between the cases.
  const uint32_t seven = x & 0x7f7f7f7fu;
  const uint32_t from_a = seven + 0x1f1f1f1fu;   // high bit: at least 'a'
  const uint32_t past_z = seven + 0x05050505u;   // high bit: past 'z'
  const uint32_t lower = from_a & ~past_z & ~x & 0x80808080u;
  return x - (lower >> 2);
}

/// The mask that keeps the first three bytes of a loaded prefix.
inline uint32_t ShortPrefixMask() {
  const unsigned char bytes[4] = {0xff, 0xff, 0xff, 0};
  uint32_t mask;
  std::memcpy(&mask, bytes, sizeof mask);
  return mask;
}

/// The slot of ScanTables::triples for the three bytes at `at`.
inline uint32_t TripleSlot(const char* at, int shift) {
  return HashedSlot(CaselessPrefix(at) & ShortPrefixMask(), shift);
}

/// The buckets whose words may stand at `at`, judged by the triples at it and after it.
inline uint32_t TripleBuckets(const ScanTables& tables, const char* at) {
  const int shift = tables.triple_shift;
  return ~(tables.triples[TripleSlot(at, shift)] |
           (tables.triples[TripleSlot(at + 1, shift)] >> 8)) & 0xffu;
}

/// The buckets whose words may stand at `at`, judged by their first kPrefix bytes.
inline uint32_t PrefixBuckets(const ScanTables& tables, const unsigned char* at) {
  return tables.first[0][at[0]] & tables.first[1][at[1]] & tables.first[2][at[2]] &
         tables.first[3][at[3]];
}

/// Checks the words of the buckets `buckets` at `start` and records those that stand there.
inline size_t RecordHits(const ScanTables& tables, const char* text, int64_t base, int64_t size,
                         int64_t start, uint32_t buckets,
                         std::vector<std::vector<int64_t>>& hits) {
  size_t found = 0;
  const uint32_t prefix = LoadPrefix(text + start);
  auto record = [&](const PrefixTable& table, uint32_t key, size_t checked) {
    const PrefixTable::Group group = table.Find(key);
    for (uint32_t m = group.begin; m < group.end; ++m) {
      const uint32_t j = table.members()[m];
      const auto length = static_cast<int64_t>(tables.words[j].size());
      // The text's slack holds the bytes the compare reads past a word at its end.
      if (start + length <= size && HoldsFolded(text + start, tables.padded_words[j].data(),
                                                static_cast<int64_t>(checked), length)) {
        hits[j].push_back(base + start);
        ++found;
      }
    }
  };
  if ((buckets & tables.long_buckets) != 0) record(tables.long_words, prefix, kPrefix);
  if ((buckets & tables.short_buckets) != 0) {
    record(tables.short_words, prefix & ShortPrefixMask(), kPrefix - 1);
  }
  return found;
}

/// Records the hits among the 32 starts from `group` whose pairs of bytes passed (bits `longs`
/// for the words of 4 or more bytes, `shorts` for those of 3): their seen bits are looked up
/// without a branch on each (most are not marked), then the words at the starts marked.
inline size_t RecordPassedStarts(const ScanTables& tables, const char* text, int64_t base,
                                 int64_t size, int64_t group, uint32_t longs, uint32_t shorts,
                                 std::vector<std::vector<int64_t>>& hits) {
  const char* at = text + group;
  const int shift = tables.seen_shift;
  uint32_t marked_longs = 0, marked_shorts = 0;
  for (uint32_t left = longs; left != 0; left &= left - 1) {
    const int i = __builtin_ctz(left);
    const uint32_t slot = HashedSlot(CaselessPrefix(at + i), shift);
    marked_longs |= ((tables.seen_long_bits[slot / 32] >> (slot % 32)) & 1) << i;
  }
  for (uint32_t left = shorts; left != 0; left &= left - 1) {
    const int i = __builtin_ctz(left);
    const uint32_t slot = HashedSlot(CaselessPrefix(at + i) & ShortPrefixMask(), shift);
    marked_shorts |= ((tables.seen_short_bits[slot / 32] >> (slot % 32)) & 1) << i;
  }
  size_t found = 0;
  for (uint32_t left = marked_longs | marked_shorts; left != 0; left &= left - 1) {
    const int i = __builtin_ctz(left);
    found += RecordHits(tables, text, base, size, group + i,
                        HashedBuckets(tables, marked_longs, marked_shorts, i), hits);
  }
  return found;
}

}  // namespace quorvane
