// The text that stands in for a censored word.
#pragma once

#include <string>

namespace quorvane {

/// The replacement of a word of `length` (3 or more): "B", length - 2 letters "E", "P".
inline std::string BeepWord(size_t length) {
  std::string beep(length, 'E');
  beep.front() = 'B';
  beep.back() = 'P';
  return beep;
}

}  // namespace quorvane
