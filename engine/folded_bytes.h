// Upper-casing and comparing eight bytes at a time, as Folded does one at a time: words are
// short, and a loop that leaves at a different byte for each word mispredicts its end.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/letter_case.h"

namespace quorvane {

/// The eight bytes of `bytes` upper-cased as Folded does, at once: a byte is a to z when its
/// top bit is clear and its low seven bits are from 'a' and not past 'z'.
inline uint64_t FoldedBytes(uint64_t bytes) {
  constexpr uint64_t kEach = 0x0101010101010101;
  const uint64_t low = bytes & (0x7f * kEach);
  const uint64_t from_a = low + (0x80 - 'a') * kEach;
  const uint64_t past_z = low + (0x80 - 'z' - 1) * kEach;
  const uint64_t lower = from_a & ~past_z & ~bytes & (0x80 * kEach);
  return bytes - (lower >> 2);
}

/// `word` as the folded compares below take it: its bytes and as many zero bytes as make it a
/// multiple of 8 long.
template <typename String>
String PaddedWord(const String& word) {
  String padded = word;
  padded.resize((word.size() + 7) / 8 * 8, '\0');
  return padded;
}

/// Calls differs(i) for every i in [from, length) where the byte at text + i upper-cased is not
/// byte i of `padded` (a word of `length` bytes, as PaddedWord makes it), in ascending order,
/// and stops at the first that answers false: false then, else true. The text is read eight
/// bytes at a time from the multiple of 8 at or before `from` up to the next one at or past
/// `length`: those bytes must be readable.
template <typename Differs>
inline bool ForEachDiffering(const char* text, const char* padded, int64_t from, int64_t length,
                             Differs differs) {
  if constexpr (std::endian::native != std::endian::little) {
    for (int64_t i = from; i < length; ++i) {
      if (Folded(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(padded[i]) &&
          !differs(i)) {
        return false;
      }
    }
    return true;
  } else {
    constexpr uint64_t kHigh = 0x8080808080808080;
    constexpr uint64_t kLow = ~kHigh;
    for (int64_t k = from & ~int64_t{7}; k < length; k += 8) {
      uint64_t bytes, word;
      std::memcpy(&bytes, text + k, 8);
      std::memcpy(&word, padded + k, 8);
      const uint64_t diff = FoldedBytes(bytes) ^ word;
      // The top bit of each byte that differs, then only those of the bytes [from, length).
      uint64_t differing = (((diff & kLow) + kLow) | diff) & kHigh;
      if (k < from) differing &= ~uint64_t{0} << (8 * (from - k));
      if (length - k < 8) differing &= ~(~uint64_t{0} << (8 * (length - k)));
      for (; differing != 0; differing &= differing - 1) {
        if (!differs(k + std::countr_zero(differing) / 8)) return false;
      }
    }
    return true;
  }
}

/// True when the bytes [from, length) at `text` upper-cased are those of `padded` (as
/// ForEachDiffering reads them).
inline bool HoldsFolded(const char* text, const char* padded, int64_t from, int64_t length) {
  return ForEachDiffering(text, padded, from, length, [](int64_t) { return false; });
}

}  // namespace quorvane
