// Storing a replacement into shared memory that another program may write at the same moment:
// each aligned 8-byte word holding part of the place is checked and changed in one atomic
// compare-and-swap, so that no byte another program writes between the check and the store is
// ever overwritten.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/folded_bytes.h"
#include "engine/letter_case.h"

namespace quorvane {
namespace compare_and_store {

inline constexpr int64_t kWordBytes = 8;
// Words whose first loads are kept on the stack for taking a store back: any place of up to
// 256 bytes, wherever it starts.
inline constexpr int64_t kStackWords = 33;

// The bytes [begin, end) of a word as bytes, whatever the byte order.
struct WordBytes {
  unsigned char at[kWordBytes];
  explicit WordBytes(uint64_t word) { std::memcpy(at, &word, sizeof word); }
  uint64_t Word() const {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
  }
};

// The `count` bytes at `bytes` (1 to 8) as the first bytes of a word, the rest 0, read without
// a loop or a byte past them: two loads that overlap, whose shared bytes are the same.
inline uint64_t FirstBytes(const char* bytes, int64_t count) {
  const auto byte = [&](int64_t i) { return uint64_t{static_cast<unsigned char>(bytes[i])}; };
  if (count < 4) {
    return byte(0) | byte(count / 2) << (8 * (count / 2)) | byte(count - 1) << (8 * (count - 1));
  }
  uint32_t head, tail;
  std::memcpy(&head, bytes, 4);
  std::memcpy(&tail, bytes + count - 4, 4);
  return uint64_t{head} | uint64_t{tail} << (8 * (count - 4));
}

// The bytes [begin, end) of a word, each 0xff.
inline uint64_t PartMask(int64_t begin, int64_t end) {
  return ~uint64_t{0} >> (8 * (kWordBytes - (end - begin))) << (8 * begin);
}

// True when the bytes [begin, end) of `word` upper-cased are `expected`.
inline bool PartHolds(uint64_t word, int64_t begin, int64_t end, const char* expected) {
  if constexpr (std::endian::native == std::endian::little) {
    // All the part's bytes at once: a loop a byte at a time would leave at a different byte
    // for each length of place.
    return ((FoldedBytes(word) ^ FirstBytes(expected, end - begin) << (8 * begin)) &
            PartMask(begin, end)) == 0;
  } else {
    WordBytes bytes(word);
    for (int64_t i = begin; i < end; ++i) {
      if (Folded(bytes.at[i]) != static_cast<unsigned char>(expected[i - begin])) return false;
    }
    return true;
  }
}

// True when the bytes [begin, end) of `a` and `b` are the same.
inline bool PartSame(uint64_t a, uint64_t b, int64_t begin, int64_t end) {
  WordBytes x(a), y(b);
  return std::memcmp(x.at + begin, y.at + begin, static_cast<size_t>(end - begin)) == 0;
}

// `word` with `text` in its bytes [begin, end).
inline uint64_t WithPart(uint64_t word, int64_t begin, int64_t end, const char* text) {
  if constexpr (std::endian::native == std::endian::little) {
    return (word & ~PartMask(begin, end)) | FirstBytes(text, end - begin) << (8 * begin);
  } else {
    WordBytes bytes(word);
    std::memcpy(bytes.at + begin, text, static_cast<size_t>(end - begin));
    return bytes.Word();
  }
}

// `word` with the bytes of `original` back in those of its bytes [begin, end) that still hold
// `text`; a byte that holds anything else was written by another program and stays.
inline uint64_t TakenBack(uint64_t word, uint64_t original, int64_t begin, int64_t end,
                          const char* text) {
  WordBytes bytes(word);
  WordBytes before(original);
  for (int64_t i = begin; i < end; ++i) {
    if (bytes.at[i] == static_cast<unsigned char>(text[i - begin])) bytes.at[i] = before.at[i];
  }
  return bytes.Word();
}

// Checks the part [begin, end) of `word` against `expected` and stores `text` there in one
// compare-and-swap, tried again while only bytes outside the part change. True when stored;
// `seen` is then the word as it was just before.
__attribute__((always_inline)) inline bool StorePart(uint64_t* word, int64_t begin,
                                                     int64_t end, const char* text,
                                                     const char* expected, uint64_t& seen) {
  uint64_t first = __atomic_load_n(word, __ATOMIC_RELAXED);
  if (!PartHolds(first, begin, end, expected)) return false;
  seen = first;
  while (!__atomic_compare_exchange_n(word, &seen, WithPart(seen, begin, end, text), false,
                                      __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    if (!PartSame(seen, first, begin, end)) return false;  // another program wrote the place
  }
  return true;
}

// Puts `original`'s bytes back in the part [begin, end) of `word` wherever `text` still stands.
inline void TakeBackPart(uint64_t* word, uint64_t original, int64_t begin, int64_t end,
                         const char* text) {
  uint64_t now = __atomic_load_n(word, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(word, &now, TakenBack(now, original, begin, end, text),
                                      false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

}  // namespace compare_and_store

/// Writes `text` over the `length` bytes at `place` if they hold `expected` (upper case,
/// compared as HoldsExpected compares), and says whether it did. The aligned 8-byte words that
/// hold the place are stored one at a time, from the first, each checked and changed in one
/// compare-and-swap, so a byte another program writes meanwhile is never overwritten. If
/// another program changes a later word's part of the place first, the place is left as it
/// was: the earlier words get their bytes back wherever ours still stand, and false comes back.
/// Every aligned word holding a byte of the place must be readable and writable.
inline bool StoreIfHolds(char* place, const char* text, const char* expected, int64_t length) {
  using namespace compare_and_store;
  // Touch the place for writing first, without changing it (an atomic or with 0 never loses
  // another program's byte), so that its page faults in once, writable, rather than once to be
  // read and again to be written. Its result stays unused: a compiler may make an or with 0
  // whose result is used into a load.
  __atomic_fetch_or(reinterpret_cast<unsigned char*>(place), 0, __ATOMIC_RELAXED);
  const auto address = reinterpret_cast<uintptr_t>(place);
  uint64_t* const first = reinterpret_cast<uint64_t*>(address & ~uintptr_t{kWordBytes - 1});
  const int64_t offset = static_cast<int64_t>(address & (kWordBytes - 1));
  if (offset + length <= kWordBytes) {  // most places: one word, nothing to take back
    uint64_t seen;
    return StorePart(first, offset, offset + length, text, expected, seen);
  }
  const int64_t words = (offset + length + kWordBytes - 1) / kWordBytes;
  uint64_t on_stack[kStackWords];
  std::unique_ptr<uint64_t[]> on_heap;
  uint64_t* seen = on_stack;
  if (words > kStackWords) {
    on_heap = std::make_unique_for_overwrite<uint64_t[]>(static_cast<size_t>(words));
    seen = on_heap.get();
  }
  // Word w holds the place's bytes [w * 8 - offset, ...), its own bytes [begin, end).
  auto begin_of = [&](int64_t w) { return w == 0 ? offset : 0; };
  auto end_of = [&](int64_t w) { return std::min(kWordBytes, offset + length - w * kWordBytes); };
  auto from_of = [&](int64_t w) { return w * kWordBytes - offset + begin_of(w); };
  for (int64_t w = 0; w < words; ++w) {
    const int64_t from = from_of(w);
    if (StorePart(first + w, begin_of(w), end_of(w), text + from, expected + from, seen[w])) {
      continue;
    }
    for (int64_t back = 0; back < w; ++back) {
      TakeBackPart(first + back, seen[back], begin_of(back), end_of(back), text + from_of(back));
    }
    return false;
  }
  return true;
}

}  // namespace quorvane
