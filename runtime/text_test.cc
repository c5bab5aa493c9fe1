/*
 * Checks the text helpers at their edges: first and last positions, empty texts, zero and high
 * bytes, and the length limit. Tables of cases cover the ordinary results, and FailureOf turns an
 * expected failure into a code to compare.
 */
#include "runtime/text.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace quorvane {
namespace {

TEST(TextTest, FindText) {
  struct Case {
    int64_t start;
    // A std::string rather than a C string, so that the case with a zero byte keeps its full
    // length of 3.
    std::string text;
    std::string pattern;
    int64_t expected;
  } cases[] = {
      {1, "AAAA", "AAA", 1},
      {2, "AAAA", "AAA", 2},
      {3, "AAAA", "AAA", 0},  // overlapping
      {1, "", "A", 0},
      {1, "", "", 0},
      {1, "ABC", "", 1},
      {3, "ABC", "", 3},
      {4, "ABC", "", 0},
      {9, "ABC", "C", 0},
      {1, "abcABC", "ABC", 4},  // case counts
      {1, "AB", "ABC", 0},      // the pattern must stand wholly inside
      {2, "XBEEPBEEP", "BEEP", 2},
      {3, "XBEEPBEEP", "BEEP", 6},
      {1, std::string("A\0B", 3), std::string("\0B", 2), 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindText(c.start, c.text, c.pattern), c.expected)
        << c.start << " '" << c.text << "' '" << c.pattern << "'";
  }
}

TEST(TextTest, FindTextRefusesStartBelowOneFirst) {
  for (int64_t start : {0, -1}) {
    // With both texts empty, a search that looked at them before the start would return 0 instead
    // of failing.
    EXPECT_EQ(FailureOf([&] { FindText(start, "", ""); }), kIllegalFunctionCall) << start;
  }
}

TEST(TextTest, UpperCaseChangesPlainLettersOnly) {
  EXPECT_EQ(UpperCase("\x61\x84\x7a"), "\x41\x84\x5a");  // a, a-diaeresis (cp437), z
  EXPECT_EQ(UpperCase("`az{@AZ["), "`AZ{@AZ[");          // the neighbours of the letters stay
  EXPECT_EQ(UpperCase(""), "");
}

TEST(TextTest, FirstByteCode) {
  EXPECT_EQ(FirstByteCode("A"), 65);
  // The high byte must come back as 255, not as the -1 that a signed char would give.
  EXPECT_EQ(FirstByteCode("\xff"
                          "x"),
            255);
  // Built with a count because the literal "\0" would convert to an empty text, which fails.
  EXPECT_EQ(FirstByteCode(std::string(1, '\0')), 0);
  EXPECT_EQ(FailureOf([] { FirstByteCode(""); }), kIllegalFunctionCall);
}

TEST(TextTest, CommandTail) {
  struct Case {
    // A list, since the joining is tested too: two empty arguments make a single blank, which is
    // then skipped as a leading one.
    std::vector<std::string> arguments;
    std::string expected;
  } cases[] = {
      {{"  myfile.brd  "}, "MYFILE.BRD  "},  // leading blanks skipped, trailing ones kept
      {{}, ""},
      {{"   "}, ""},
      {{"", ""}, ""},  // one joining blank only
      {{"c:\\tg\\msgs", "x"}, "C:\\TG\\MSGS X"},
      {{"\tname"}, "\tNAME"},  // only blanks are skipped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandTail(c.arguments), c.expected) << testing::PrintToString(c.arguments);
  }
}

TEST(TextTest, CommandTailPastTheTextLimitFails) {
  // The limit itself still passes, and one byte more fails.
  EXPECT_EQ(CommandTail({std::string(kMaxTextLength, 'a')}), std::string(kMaxTextLength, 'A'));
  EXPECT_EQ(FailureOf([] { CommandTail({std::string(kMaxTextLength + 1, 'a')}); }),
            kIllegalFunctionCall);
}

}  // namespace
}  // namespace quorvane
