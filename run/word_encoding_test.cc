#include "run/word_encoding.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(WordEncoding, TellsUtf8FromCodePage437) {
  const struct {
    std::string text;
    bool utf8;
  } cases[] = {
      {"DAMN", false},                // ASCII alone needs nothing
      {"SCHEI\xC3\x9F" "E", true},    // ß
      {"SCHEI\xE1" "E", false},       // code page 437's ß: no UTF-8
      {"\xE2\x82\xAC", true},         // €, three bytes
      {"\xF0\x9F\x98\x80", true},     // four bytes
      {"\xC3", false},                // cut short
      {"\xC0\xAF", false},            // overlong
      {"\xED\xA0\x80", false},        // a surrogate
      {"\xF4\x90\x80\x80", false},    // past U+10FFFF
      {"\xC3\x9F\xE1", false},        // UTF-8, then a byte that is none
  };
  for (const auto& c : cases) EXPECT_EQ(IsUtf8BeyondAscii(c.text), c.utf8) << c.text;
}

TEST(WordEncoding, ConvertsToCodePage437OrNamesTheCharacterItLacks) {
  const struct {
    std::string utf8;
    std::string cp437;  // empty: refused
    std::string missing;
  } cases[] = {
      {"SCHEI\xC3\x9F" "E", "SCHEI\xE1" "E", ""},
      {"\xC3\x87\xC3\xBC", "\x80\x81", ""},         // the first of the upper half
      {"\xC2\xA0", "\xFF", ""},                     // the last: no-break space
      {"\xE2\x96\x91", "\xB0", ""},                 // a box-drawing shade
      {"EURO\xE2\x82\xAC", "", "\xE2\x82\xAC (U+20AC)"},
      {"\xF0\x9F\x98\x80", "", "\xF0\x9F\x98\x80 (U+1F600)"},
      {"\xE2\x98\xBA", "", "\xE2\x98\xBA (U+263A)"},  // a control byte's glyph: no word's
  };
  for (const auto& c : cases) {
    std::string cp437, missing;
    EXPECT_EQ(Utf8ToCp437(c.utf8, &cp437, &missing), c.missing.empty()) << c.utf8;
    if (c.missing.empty()) {
      EXPECT_EQ(cp437, c.cp437) << c.utf8;
    }
    EXPECT_EQ(missing, c.missing) << c.utf8;
  }
}

}  // namespace
}  // namespace quorvane
