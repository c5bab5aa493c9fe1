// Which places of a word may be replaced, beyond the word standing there: whole words only
// (-w), and never inside an exception word (--except). Without either, every place may.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

/// True for the bytes that make up words: the ASCII letters and digits, and the letters of
/// code page 437 (0x80 to 0x9A, 0xA0 to 0xA5 and 0xE1, the sharp s).
constexpr bool IsWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= 0x80 && c <= 0x9A) || (c >= 0xA0 && c <= 0xA5) || c == 0xE1;
}

/// The rules of a run, for all its words.
struct PlaceFilter {
  bool whole_words = false;             // the bytes on either side must not be word bytes
  std::vector<std::string> exceptions;  // upper case: a place inside one of them is left
  bool active() const { return whole_words || !exceptions.empty(); }
  bool operator==(const PlaceFilter&) const = default;
};

/// The rules as they apply to the places of one word (upper case).
class WordFilter {
 public:
  WordFilter() = default;
  WordFilter(const PlaceFilter& filter, const std::string& word);

  /// False when every place may be replaced: no rule applies to this word.
  bool active() const { return whole_words_ || !containing_.empty(); }
  /// True when only the bytes right before and after a place count (-w without exceptions
  /// that hold the word).
  bool neighbours_only() const { return whole_words_ && containing_.empty(); }
  /// The bytes before and after a place that Allows looks at, at most.
  int64_t before() const { return before_; }
  int64_t after() const { return after_; }

  /// True when the place at `place` (the word's bytes, as they were found) may be replaced.
  /// `before` bytes before it and `after` bytes after its end belong to the file (fewer than
  /// before() and after() only at the file's start and end, which count as non-word).
  bool Allows(const char* place, int64_t before, int64_t after) const;

 private:
  bool whole_words_ = false;
  int64_t length_ = 0;
  // The exceptions that hold the word, each with the offset of the word in it.
  std::vector<std::pair<std::string, int64_t>> containing_;
  int64_t before_ = 0;
  int64_t after_ = 0;
};

}  // namespace quorvane
