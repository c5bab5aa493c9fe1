// Text services: upper-casing, substring search, first byte code, and the command tail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/failure.h"

namespace quorvane {

/// The longest text the program handles: a join past it fails with "Illegal function call".
inline constexpr size_t kMaxTextLength = 32767;

/// a to z become A to Z; every other byte, code page 437 letters included, stays.
std::string UpperCase(std::string_view text);
void UpperCaseInPlace(char* bytes, size_t count);

/// The smallest 1-based p >= start at which `pattern` stands wholly inside `text`, compared
/// byte for byte; 0 when there is none. A start of 0 or less fails with "Illegal function call".
int64_t FindText(int64_t start, std::string_view text, std::string_view pattern,
                 const Where& where = Where::current());

/// The first byte as 0 to 255; the empty text fails with "Illegal function call".
int FirstByteCode(std::string_view text, const Where& where = Where::current());

/// A name as a line on a terminal may show it: each control byte (below 32, and 127) as '?'.
std::string Shown(std::string_view name);

/// The command tail from the program's arguments: joined by single blanks, leading blanks
/// skipped, a to z upper-cased, trailing blanks kept. Empty or all blanks gives "".
std::string CommandTail(const std::vector<std::string>& arguments,
                        const Where& where = Where::current());

}  // namespace quorvane
