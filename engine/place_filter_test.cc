#include "engine/place_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

TEST(PlaceFilter, WordBytesAreAsciiLettersDigitsAndTheLettersOfCodePage437) {
  const struct {
    unsigned char byte;
    bool word;
  } cases[] = {
      {'/', false}, {'0', true},  {'9', true},  {':', false}, {'@', false}, {'A', true},
      {'Z', true},  {'[', false}, {'`', false}, {'a', true},  {'z', true},  {'{', false},
      {'_', false}, {' ', false}, {0x00, false}, {0x7F, false}, {0x80, true}, {0x9A, true},
      {0x9B, false}, {0x9F, false}, {0xA0, true}, {0xA5, true}, {0xA6, false}, {0xE0, false},
      {0xE1, true}, {0xE2, false}, {0xFF, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWordByte(c.byte), c.word) << int{c.byte};
}

// A place of the word in `text` at `at`, judged with all of `text` around it.
bool Allows(const PlaceFilter& filter, const std::string& word, const std::string& text,
            size_t at) {
  WordFilter word_filter(filter, word);
  const auto before = static_cast<int64_t>(at);
  const auto after = static_cast<int64_t>(text.size() - at - word.size());
  return word_filter.Allows(text.data() + at, before, after);
}

TEST(PlaceFilter, JudgesAPlaceByTheBytesAroundIt) {
  const PlaceFilter whole{true, {}};
  const PlaceFilter classic{false, {"CLASSIC", "ASSASS"}};
  const struct {
    const PlaceFilter& filter;
    std::string text;
    size_t at;
    bool allowed;
  } cases[] = {
      {whole, "ASS", 0, true},       {whole, "(ASS)", 1, true},   {whole, "CLASS", 2, false},
      {whole, "ASSUME", 0, false},   {whole, "1ASS", 1, false},   {whole, "ASS\xE1", 0, false},
      {classic, "CLASSIC", 2, false}, {classic, "cLaSSiC", 2, false},
      {classic, "CLASSI", 2, true},  {classic, "LASSIC", 1, true},  // cut short by the file
      {classic, "ASSASS", 0, false}, {classic, "ASSASS", 3, false}, {classic, "ASSAS", 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Allows(c.filter, "ASS", c.text, c.at), c.allowed) << c.text << " at " << c.at;
  }
}

TEST(PlaceFilter, LooksOnlyAsFarAsItsRulesNeed) {
  EXPECT_FALSE(WordFilter(PlaceFilter{}, "ASS").active());
  // An exception that cannot hold the word plays no part for it.
  WordFilter unrelated(PlaceFilter{false, {"HELLO"}}, "ASS");
  EXPECT_FALSE(unrelated.active());
  WordFilter whole(PlaceFilter{true, {}}, "ASS");
  EXPECT_EQ(whole.before(), 1);
  EXPECT_EQ(whole.after(), 1);
  // "ASS" stands in "BASSASSIN" at 1 and at 4: up to 4 bytes before, 4 after.
  WordFilter both(PlaceFilter{false, {"BASSASSIN"}}, "ASS");
  EXPECT_EQ(both.before(), 4);
  EXPECT_EQ(both.after(), 5);
}

}  // namespace
}  // namespace quorvane
