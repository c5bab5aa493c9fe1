/*
 * Judges whether a found word may be replaced where it stands. The constructor keeps one entry per
 * occurrence of the word in an exception and widens the reach on each side to fit; Allows then
 * compares those entries with the surrounding text, folding the text alone, so exceptions must
 * already be upper case.
 */
#include "engine/place_filter.h"

#include <algorithm>

#include "engine/letter_case.h"

namespace quorvane {

WordFilter::WordFilter(const PlaceFilter& filter, const std::string& word)
    : whole_words_(filter.whole_words), length_(static_cast<int64_t>(word.size())) {
  if (whole_words_) before_ = after_ = 1;
  for (const std::string& exception : filter.exceptions) {
    const auto size = static_cast<int64_t>(exception.size());
    // Resuming at + 1 also finds overlapping occurrences: ANA stands in ANANAS at 0 and 2.
    for (size_t at = exception.find(word); at != std::string::npos;
         at = exception.find(word, at + 1)) {
      const auto offset = static_cast<int64_t>(at);
      containing_.push_back({exception, offset});
      before_ = std::max(before_, offset);
      after_ = std::max(after_, size - offset - length_);
    }
  }
}

bool WordFilter::Allows(const char* place, int64_t before, int64_t after) const {
  if (whole_words_) {
    if (before > 0 && IsWordByte(static_cast<unsigned char>(place[-1]))) return false;
    if (after > 0 && IsWordByte(static_cast<unsigned char>(place[length_]))) return false;
  }
  for (const auto& [exception, offset] : containing_) {
    const auto size = static_cast<int64_t>(exception.size());
    // Too few bytes for the whole exception means no match, and skipping keeps the compare within
    // them.
    if (offset > before || size - offset - length_ > after) continue;
    const char* from = place - offset;
    bool holds = true;
    for (int64_t i = 0; i < size && holds; ++i) {
      holds = Folded(static_cast<unsigned char>(from[i])) ==
              static_cast<unsigned char>(exception[static_cast<size_t>(i)]);
    }
    if (holds) return false;
  }
  return true;
}

}  // namespace quorvane
