/*
 * Byte-wise text helpers. Upper-casing, on its own or for the command tail, ends in
 * UpperCaseInPlace, which keeps the length. Input that a function refuses is raised at the
 * caller's `where`.
 */
#include "runtime/text.h"

#include <cstring>

#include "engine/letter_case.h"

namespace quorvane {

void UpperCaseInPlace(char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<char>(Folded(static_cast<unsigned char>(bytes[i])));
  }
}

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  UpperCaseInPlace(upper.data(), upper.size());
  return upper;
}

int64_t FindText(int64_t start, std::string_view text, std::string_view pattern,
                 const Where& where) {
  // Tested before the empty-text return, so a bad start fails even when there is nothing to
  // search.
  if (start <= 0) Raise(kIllegalFunctionCall, where);
  auto length = static_cast<int64_t>(text.size());
  if (text.empty()) return 0;
  // An empty pattern matches at `start` itself, but only on an existing byte: in "ABC" 3 gives 3
  // and 4 gives 0.
  if (pattern.empty()) return start <= length ? start : 0;
  if (start > length) return 0;
  // From 1-based to 0-based and back: start 3 in "XBEEPBEEP" searches from index 2, finds "BEEP"
  // at 5 and returns 6.
  size_t found = text.find(pattern, static_cast<size_t>(start - 1));
  return found == std::string_view::npos ? 0 : static_cast<int64_t>(found) + 1;
}

int FirstByteCode(std::string_view text, const Where& where) {
  if (text.empty()) Raise(kIllegalFunctionCall, where);
  return static_cast<unsigned char>(text[0]);
}

std::string Shown(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    // Without the cast, bytes from 128 up would be negative where char is signed and turn into
    // '?'.
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  return shown;
}

std::string CommandTail(const std::vector<std::string>& arguments, const Where& where) {
  std::string line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    line += arguments[i];
  }
  size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  std::string tail = UpperCase(std::string_view(line).substr(first));
  // Skipped leading blanks do not count towards the limit.
  if (tail.size() > kMaxTextLength) {
    RaiseExplained(kIllegalFunctionCall,
                   "the arguments make a file name of " + std::to_string(tail.size()) +
                       " characters, more than " + std::to_string(kMaxTextLength),
                   where);
  }
  return tail;
}

}  // namespace quorvane
