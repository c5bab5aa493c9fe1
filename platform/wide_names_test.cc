#include "platform/wide_names.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(WideNamesTest, ReadsUtf8AndTakesOtherBytesAsCodePage437) {
  struct Case {
    std::string bytes;
    std::u16string wide;
  };
  const Case cases[] = {
      {"MSGS\\GENERAL.BRD", u"MSGS\\GENERAL.BRD"},
      {"\xC3\x84RGER.BRD", u"ÄRGER.BRD"},                // UTF-8
      {"\x8ERGER.BRD", u"ÄRGER.BRD"},                    // the same name from a DOS program
      {"\xF0\x9F\x98\x80", u"\U0001F600"},               // beyond the basic plane: a pair
      {"\xC3", u"├"},                                    // a lead byte cut off at the end
      {"\xC3(", u"├("},                                  // a lead byte without continuation
      {"\xC0\x80", u"└Ç"},                               // an overlong NUL is no UTF-8
      {"\xF4\x90\x80\x80", u"⌠ÉÇÇ"},                     // past U+10FFFF
      {"\xED\xA0\x80", u"\xD800"},                       // a lone surrogate as NarrowName writes it
      {"\xFF\xE1", u"\u00A0ß"},
  };
  for (const Case& c : cases) EXPECT_EQ(WideName(c.bytes), c.wide) << c.bytes;
}

TEST(WideNamesTest, EveryNameTheSystemGivesComesBackUnchanged) {
  const std::u16string names[] = {
      u"GENERAL.BRD", u"Ärger ✓.brd", u"\U0001F600.BRD",
      std::u16string(1, char16_t{0xD800}) + u".BRD",     // a lone high surrogate
      u"x" + std::u16string(1, char16_t{0xDFFF}),        // a lone low surrogate at the end
      std::u16string(1, char16_t{0xDC00}) + std::u16string(1, char16_t{0xD800}),  // reversed pair
  };
  for (const std::u16string& name : names) {
    EXPECT_EQ(WideName(NarrowName(name)), name);
  }
  EXPECT_EQ(NarrowName(u"Ä\U0001F600"), "\xC3\x84\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace quorvane
