#include "run/word_encoding.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>

#include "runtime/console.h"

namespace quorvane {
namespace {

constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// The character at `at` of `text`, moving `at` past it; kNotUtf8 for a byte that does not
// begin a well-formed sequence (overlong forms and surrogates included).
char32_t NextCharacter(std::string_view text, size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  int follow = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
  if (follow < 0 || lead > 0xF4 || at + static_cast<size_t>(follow) > text.size()) {
    return kNotUtf8;
  }
  char32_t code = lead & (0x3F >> follow);
  for (int i = 0; i < follow; ++i) {
    const auto next = static_cast<unsigned char>(text[at++]);
    if ((next & 0xC0) != 0x80) return kNotUtf8;
    code = (code << 6) | (next & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (code < kLeast[follow] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return kNotUtf8;
  }
  return code;
}

// The byte of code page 437 for each character of its upper half, as the console shows it.
const std::map<char32_t, char>& UpperHalf() {
  static const std::map<char32_t, char> table = [] {
    std::map<char32_t, char> made;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      const std::string glyph = Cp437ToUtf8(std::string(1, static_cast<char>(byte)));
      size_t at = 0;
      made[NextCharacter(glyph, at)] = static_cast<char>(byte);
    }
    return made;
  }();
  return table;
}

}  // namespace

bool IsUtf8BeyondAscii(std::string_view text) {
  bool beyond = false;
  for (size_t at = 0; at < text.size();) {
    const char32_t code = NextCharacter(text, at);
    if (code == kNotUtf8) return false;
    beyond = beyond || code >= 0x80;
  }
  return beyond;
}

bool Utf8ToCp437(std::string_view text, std::string* cp437, std::string* missing) {
  cp437->clear();
  for (size_t at = 0; at < text.size();) {
    const size_t from = at;
    const char32_t code = NextCharacter(text, at);
    if (code < 0x80) {
      *cp437 += static_cast<char>(code);
      continue;
    }
    auto found = UpperHalf().find(code);
    if (found == UpperHalf().end()) {
      char number[16];
      std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(code));
      *missing = std::string(text.substr(from, at - from)) + " (" + number + ")";
      return false;
    }
    *cp437 += found->second;
  }
  return true;
}

}  // namespace quorvane
