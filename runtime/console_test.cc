/*
 * Drives a Console with scripted calls and checks what reaches its sink, byte for byte for streams
 * and mostly as a picture for screens. Output runs the calls on a new console and returns the
 * collected bytes; for screens these are fed to Terminal, a small emulator that keeps a grid of
 * cells and reports whatever it does not expect. The sink holds everything only after a flush or
 * the console's destruction, so tests that look at it midway call Flush, WriteRaw or
 * Delivered::Take first. Widths must agree: a Terminal is made, or resized, with the column count
 * the console was told.
 */
#include "runtime/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "testing/test_support.h"
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <tuple>
#include <vector>

namespace quorvane {
namespace {

ConsoleSettings StreamSettings() { return {Destination::kStream, 80, true}; }
ConsoleSettings ScreenSettings(bool utf8 = true) { return {Destination::kScreen, 80, utf8}; }
// W stays 80 whatever `screen_width` is, so a move to column 74 is still valid on a terminal of 30
// columns and it is the layout that has to find room for it.
ConsoleSettings TerminalSettings(int screen_width, bool cursor_moves = true, bool utf8 = true) {
  return {Destination::kScreen, 80, utf8, cursor_moves, screen_width};
}

// Calls `ops` on a fresh console and returns every byte it delivered to its sink.
template <typename Ops>
std::string Output(ConsoleSettings settings, Ops ops) {
  // The sink is declared outside the inner block because the console keeps a reference to it and
  // flushes in its destructor; reading the bytes before that block ends would lose whatever is
  // still buffered.
  StringSink sink;
  {
    Console console(settings, sink);
    ops(console);
  }
  return sink.bytes;
}

std::string Repeat(std::string_view piece, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += piece;
  return all;
}

// A minimal xterm: a grid of cells, carriage return, line feed, the bell, CSI n G and CSI n C,
// and printable characters (UTF-8). Anything else, and a character that would only land by the
// terminal's own autowrap, is reported as a test failure.
class Terminal {
 public:
  // The grid starts with one blank row, so the cursor has a row to write to from the first byte.
  explicit Terminal(int width) : width_(width) { rows_.emplace_back(width, U' '); }

  // Cursor, grid and bell count carry over from one call to the next, but a half-read sequence
  // does not: a chunk must not end inside an escape sequence or a UTF-8 character.
  void Feed(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
      auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1B) {
        i = Escape(bytes, i);
      } else if (byte < 0x20 || byte == 0x7F) {
        Control(byte);
        ++i;
      } else {
        i = Character(bytes, i);
      }
    }
  }

  // Columns `first` to `last` (from 1) of `row` (from 0).
  std::u32string Cells(size_t row, int first, int last) const {
    // A row the output has not reached reads as blanks, so a test can ask for a row below the last
    // one without checking rows() first.
    if (row >= rows_.size()) return std::u32string(last - first + 1, U' ');
    return rows_[row].substr(first - 1, last - first + 1);
  }
  std::u32string Row(size_t row) const {
    std::u32string cells = Cells(row, 1, width_);
    // Trailing blanks are cut, written or not. In a blank row find_last_not_of gives npos, and
    // npos + 1 wraps to 0, which yields the empty string. Where a trailing blank matters, compare
    // Cells instead.
    return cells.substr(0, cells.find_last_not_of(U' ') + 1);
  }
  size_t rows() const { return rows_.size(); }
  size_t cursor_row() const { return row_; }
  int bells() const { return bells_; }

  // The terminal made `width` columns wide, as xterm does it: rows cut or padded, none
  // reflowed, the cursor kept within the row.
  void Resize(int width) {
    for (std::u32string& row : rows_) row.resize(static_cast<size_t>(width), U' ');
    width_ = width;
    // A cursor waiting past the last column is pulled back onto it, even when the width stays the
    // same.
    column_ = std::min(column_, width_);
  }

 private:
  // Reads one sequence whose ESC is at `i` and returns the index after its final byte, where Feed
  // goes on.
  size_t Escape(std::string_view bytes, size_t i) {
    size_t at = i + 1;
    if (at >= bytes.size() || bytes[at] != '[') {
      ADD_FAILURE() << "escape without CSI at byte " << i;
      return at;
    }
    int n = 0;
    bool any = false;
    for (++at; at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9'; ++at) {
      n = n * 10 + (bytes[at] - '0');
      any = true;
    }
    // A sequence without digits counts as 1, so CSI G goes to column 1 and CSI C moves one column
    // on.
    if (!any) n = 1;
    // A sequence cut off by the end of the bytes gets the final '\0', which matches no branch
    // below and so ends in the failure.
    char final = at < bytes.size() ? bytes[at] : '\0';
    if (final == 'G') {
      column_ = std::clamp(n, 1, width_);
    } else if (final == 'K') {
      // Blanks the cells from the cursor to the row's end. With the cursor waiting at width_ + 1
      // the loop does not run and the full row stays.
      for (int c = std::min(column_, width_ + 1); c <= width_; ++c) rows_[row_][c - 1] = U' ';
    } else if (final == 'C') {
      // From the waiting position after a full row the move counts from the last column, and it
      // stops at the right edge instead of going on to the next row.
      column_ = std::min(std::min(column_, width_) + n, width_);
    } else {
      ADD_FAILURE() << "unexpected CSI final '" << final << "' at byte " << i;
    }
    return at + 1;
  }

  void Control(unsigned char byte) {
    if (byte == '\r') {
      column_ = 1;
    } else if (byte == '\n') {
      // A line feed keeps the column, so the console has to send "\r" as well to start a row at
      // column 1. The grid grows downwards and does not scroll, so row numbers stay valid for the
      // whole test.
      if (++row_ == rows_.size()) rows_.emplace_back(width_, U' ');
    } else if (byte == 0x07) {
      ++bells_;
    } else {
      ADD_FAILURE() << "control byte " << int{byte} << " sent to the terminal";
    }
  }

  size_t Character(std::string_view bytes, size_t i) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the length, and 0x7F >> length masks off its marker bits. For C3 9F:
    // length 2, mask 0x1F, 0xC3 gives 3; then (3 << 6) | 0x1F is 0xDF, the letter ß. Each
    // character takes one cell.
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length && i + k < bytes.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    }
    // Writing the last cell leaves column_ at width_ + 1. Another character there would depend on
    // how a terminal wraps, so the console must have ended the row itself.
    if (column_ > width_) {
      ADD_FAILURE() << "character at byte " << i << " relies on the terminal's autowrap";
    } else {
      rows_[row_][column_ - 1] = code;
      ++column_;
    }
    return i + length;
  }

  int width_;
  std::vector<std::u32string> rows_;
  // Rows count from 0 and columns from 1; column_ runs to width_ + 1, the state after the last
  // cell was written.
  size_t row_ = 0;
  int column_ = 1;
  int bells_ = 0;
};

// Screen output of `ops` as the terminal shows it.
template <typename Ops>
Terminal Screen(Ops ops, bool utf8 = true) {
  // Matches ScreenSettings, whose screen_width of 0 stands for W, here 80.
  Terminal terminal(80);
  terminal.Feed(Output(ScreenSettings(utf8), ops));
  return terminal;
}

// The board tally and a file's progress, as the run drives them.
void Tally(Console& console) {
  // The text is 22 characters long, so column 23 is the first one after it and each number, with
  // its sign position and blank, covers columns 23 to 25.
  console.PrintText("Loading Board Files : ", false);
  for (int tally = 1; tally <= 3; ++tally) {
    console.MoveToColumn(23);
    console.PrintNumber(tally);
  }
}

// The two texts fill columns 1 to 23, so the field at 27 leaves three blanks on a screen. The
// closing "100%" is a text item, not a field: it comes under the fit rule and can start a line of
// its own.
void Progress(Console& console, const std::vector<int64_t>& percentages) {
  console.PrintText("Analyzing : ", false);
  console.PrintText("GENERAL.BRD", false);
  for (int64_t percentage : percentages) {
    console.MoveToColumn(27);
    console.PrintField("###%", percentage);
  }
  console.MoveToColumn(27);
  console.PrintText("100%", true);
}

TEST(ConsoleItems, NumberItemIsSignDigitsAndOneBlank) {
  struct Case {
    int64_t value;
    std::string printed;
  } cases[] = {
      {12345, " 12345 "},
      {3, " 3 "},
      {0, " 0 "},
      {-5, "-5 "},
      {INT32_MIN, "-2147483648 "},
      {INT64_MIN, "-9223372036854775808 "},
      {INT64_MAX, " 9223372036854775807 "},
  };
  for (const Case& c : cases) {
    // Without a column move the screen gets the same plain bytes as a stream, so one expectation
    // serves both. INT64_MIN is included because its magnitude does not fit in an int64_t.
    for (ConsoleSettings settings : {StreamSettings(), ScreenSettings()}) {
      std::string out = Output(settings, [&](Console& console) { console.PrintNumber(c.value); });
      EXPECT_EQ(out, c.printed) << c.value;
    }
  }
}

// The sign takes one of the three positions: -42 just fills them, while -100 needs four and gets
// the leading "%", as 1234 does.
TEST(ConsoleItems, FieldIsThreePositionsOrMarkedWide) {
  struct Case {
    int64_t value;
    std::string printed;
  } cases[] = {
      {0, "  0%"},      {7, "  7%"},
      {42, " 42%"},     {100, "100%"},
      {999, "999%"},    {1234, "%1234%"},
      {-5, " -5%"},     {-42, "-42%"},
      {-100, "%-100%"}, {INT64_MIN, "%-9223372036854775808%"},
  };
  for (const Case& c : cases) {
    std::string out =
        Output(StreamSettings(), [&](Console& console) { console.PrintField("###%", c.value); });
    EXPECT_EQ(out, c.printed) << c.value;
  }
}

// The texts carry no blanks of their own around the numbers; the sign position and the trailing
// blank of the number item separate the words.
TEST(ConsoleStream, SummaryLines) {
  std::string out = Output(StreamSettings(), [](Console& console) {
    console.PrintText("Analyzed", false);
    console.PrintNumber(12345);
    console.PrintText("bytes in", false);
    console.PrintNumber(3);
    console.PrintText("board files", true);
    console.PrintText("Replaced", false);
    console.PrintNumber(0);
    console.PrintText("specific words", true);
  });
  EXPECT_EQ(out, "Analyzed 12345 bytes in 3 board files\r\nReplaced 0 specific words\r\n");
}

TEST(ConsoleStream, TallyAppendsAndMovesWriteNothing) {
  std::string out = Output(StreamSettings(), [](Console& console) {
    Tally(console);
    console.PrintText("", true);
  });
  // Each number brings its own blanks, so " 1 ", " 2 " and " 3 " stand two blanks apart. The empty
  // text adds just the line end, as the fill of 31 is within 80.
  EXPECT_EQ(out, "Loading Board Files :  1  2  3 \r\n");
}

TEST(ConsoleStream, ProgressAppends) {
  std::string out = Output(StreamSettings(), [](Console& console) { Progress(console, {7, 42}); });
  EXPECT_EQ(out, "Analyzing : GENERAL.BRD  7% 42%100%\r\n");
}

// Far more than one buffer of fields, and a text longer than a buffer: every byte arrives, in
// order.
TEST(ConsoleStream, OutputPastTheBufferArrivesWhole) {
  std::string expected;
  std::string out = Output(StreamSettings(), [&](Console& console) {
    for (int i = 0; i < 40000; ++i) {
      console.PrintField("###%", i % 101);
      // Values stay within 0 to 100, so with the "%" a field has at most four characters and the
      // padding count cannot go below zero.
      std::string field = std::to_string(i % 101) + "%";
      expected += std::string(4 - field.size(), ' ') + field;
    }
    std::string text(200000, 'x');
    // A different last byte shows a text that was cut short or whose end was put in the wrong
    // place.
    text[199999] = 'y';
    console.PrintText(text, true);
    expected += text + "\r\n";  // 160000 bytes in: the fill is 0, the text needs no line end
  });
  EXPECT_EQ(out, expected);
}

// A run of one field is the bytes of that many fields one at a time: across the buffer's
// limit, with the 8-bit fill the fit rule reads after it, and for values outside "###%"'s
// three positions.
TEST(ConsoleStream, RunOfFieldsIsTheFieldsOneByOne) {
  struct Case {
    int64_t value;
    int64_t count;
  } cases[] = {{7, 0}, {7, 1}, {42, 63}, {100, 64}, {999, 65}, {13, 20001}, {1000, 3}, {-5, 70}};
  for (const Case& c : cases) {
    for (const char* format : {"###%", "#"}) {
      auto run = [&](bool at_once) {
        // Built by hand instead of through Output because the fill has to be read between the
        // fields and the closing text. The flush is needed since the returned pair copies the
        // bytes before the console's destructor runs.
        StringSink sink;
        Console console(StreamSettings(), sink);
        console.PrintText("Analyzing : BOARD.BRD", false);
        if (at_once) {
          console.PrintFields(format, c.value, c.count);
        } else {
          for (int64_t i = 0; i < c.count; ++i) console.PrintField(format, c.value);
        }
        const int64_t fill = console.Fill();
        // This text puts the fit rule to work after the run, so a wrong fill would also show up as
        // a different line end in the bytes.
        console.PrintText("after the fields", true);
        console.Flush();
        return std::make_pair(fill, sink.bytes);
      };
      EXPECT_EQ(run(true), run(false)) << c.value << " x " << c.count << " as " << format;
    }
  }
}

// After 23 bytes, each field adds 4; the fill is the byte count modulo 256.
TEST(ConsoleStream, FitRuleAfterFieldsUsesFillModulo256) {
  // With 13 fields the fill is 23 + 52 = 75 and "100%" reaches 79, which fits; with 14 it would
  // reach 83. At 58 fields the fill is 255, still too long, but at 59 it is 259 modulo 256 = 3, so
  // the text stays on the line.
  struct Case {
    int fields;
    bool own_line;
  } cases[] = {{0, false}, {13, false}, {14, true}, {58, true}, {59, false}, {60, false}};
  for (const Case& c : cases) {
    std::string out = Output(StreamSettings(), [&](Console& console) {
      Progress(console, std::vector<int64_t>(c.fields, 7));
    });
    std::string expected = "Analyzing : GENERAL.BRD" + Repeat("  7%", c.fields) +
                           (c.own_line ? "\r\n" : "") + "100%\r\n";
    EXPECT_EQ(out, expected) << c.fields << " fields";
  }
}

// Without repeats a stream gets a field only when its value differs from the last field's on
// the same line: runs of one value (PrintFields) count as that value once, a line end starts
// afresh, and the fit rule reads the fill of the fields written. The screen is the same bytes
// either way.
TEST(ConsoleStream, WithoutRepeatsAFieldIsWrittenOnlyWhenItChanges) {
  struct Run {
    int64_t value;
    int64_t count;  // 0: one PrintField, else one PrintFields of `count`
  };
  struct Case {
    std::vector<std::vector<Run>> lines;  // each a file's line: name, runs, "100%"
  } cases[] = {
      {{{{7, 0}, {7, 0}, {42, 0}, {42, 0}, {7, 0}}}},
      {{{{0, 0}, {0, 500}, {1, 3}, {1, 0}, {2, 1}, {2, 2}}}},
      {{{{5, 0}, {5, 0}}, {{5, 0}, {5, 9}, {6, 0}}}},  // the next line starts with a 5 again
      {{{{3, 0}, {3, 40}, {3, 0}}, {}}},
      {{{{1000, 0}, {1000, 2}, {999, 0}, {-5, 0}, {-5, 70}}}},
      // More than a line's worth of changes: the fit rule puts "100%" on a line of its own.
      {{std::vector<Run>(20, {0, 0})}},
  };
  // Replaces the 20 equal runs of the last case with the values 0 to 19, so each differs from the
  // one before and is written: 23 + 80 = 103 bytes. The counts cycle through 0, 1 and 2, which
  // mixes PrintField with PrintFields.
  for (int i = 0; i < 20; ++i) cases[5].lines[0][static_cast<size_t>(i)] = {i, i % 3};
  for (const Case& c : cases) {
    auto drive = [&](ConsoleSettings settings, bool repeats) {
      return Output(settings, [&](Console& console) {
        console.SetStreamFieldRepeats(repeats);
        for (const std::vector<Run>& line : c.lines) {
          console.PrintText("Analyzing : GENERAL.BRD", false);
          for (const Run& run : line) {
            console.MoveToColumn(27);
            if (run.count == 0) {
              console.PrintField("###%", run.value);
            } else {
              console.PrintFields("###%", run.value, run.count);
            }
          }
          console.MoveToColumn(27);
          console.PrintText("100%", true);
        }
      });
    };
    std::string expected;
    for (const std::vector<Run>& line : c.lines) {
      std::string fields;
      // `any` marks that the line already has a field. Comparing with `last` alone would drop a
      // first field of 0, the value `last` starts with, as in the second case.
      bool any = false;
      int64_t last = 0;
      for (const Run& run : line) {
        if (any && run.value == last) continue;
        any = true;
        last = run.value;
        std::string field = std::to_string(run.value) + "%";
        // Up to four characters with the "%" are right-aligned; longer ones get the leading mark,
        // so 1000 becomes "%1000%".
        fields += field.size() <= 4 ? std::string(4 - field.size(), ' ') + field : "%" + field;
      }
      // The name's line is 23 bytes long and the closing "100%" needs 4 more; the modulo follows
      // the 8-bit fill of the stream.
      const size_t fill = (23 + fields.size()) % 256;
      expected += "Analyzing : GENERAL.BRD" + fields + (fill + 4 > 80 ? "\r\n" : "") + "100%\r\n";
    }
    EXPECT_EQ(drive(StreamSettings(), false), expected) << expected;
    EXPECT_EQ(drive(ScreenSettings(), false), drive(ScreenSettings(), true)) << expected;
  }
}

TEST(ConsoleStream, FillWrapsAt256AndEmptyItemEndsOnlyAnOverlongLine) {
  struct Case {
    int bytes;
    int64_t fill;
    bool empty_item_ends_line;
  } cases[] = {{80, 80, false}, {81, 81, true}, {255, 255, true}, {256, 0, false}, {259, 3, false}};
  for (const Case& c : cases) {
    StringSink sink;
    Console console(StreamSettings(), sink);
    // One-byte fields set the fill exactly, and as fields have no fit rule the line can grow past
    // 80 without being ended.
    for (int i = 0; i < c.bytes; ++i) console.PrintField("#", 1);
    EXPECT_EQ(console.Fill(), c.fill) << c.bytes;
    // An empty text still goes through the fit rule: at 81 the line is already over 80 and is
    // ended, while at 256 the fill has wrapped to 0 and nothing is written.
    console.PrintText("", false);
    console.Flush();
    EXPECT_EQ(sink.bytes, std::string(c.bytes, '1') + (c.empty_item_ends_line ? "\r\n" : ""))
        << c.bytes;
  }
}

// The second text has 29 characters, so a tail of 51 fills the line to exactly 80 and one of 52
// would reach 81. If the bell were counted, the tail of 51 would break too.
TEST(ConsoleStream, BellPrecedesEarlyEndAndLongTailStartsItsOwnLine) {
  struct Case {
    size_t tail;
    bool own_line;
  } cases[] = {{51, false}, {52, true}};
  for (const Case& c : cases) {
    std::string tail(c.tail, 'N');
    std::string out = Output(StreamSettings(), [&](Console& console) {
      console.RingBell();
      console.PrintText(tail, false);
      console.PrintText(": file missing or zero length", true);
      console.PrintText("We blew it!", true);
    });
    EXPECT_EQ(out, "\x07" + tail + (c.own_line ? "\r\n" : "") +
                       ": file missing or zero length\r\nWe blew it!\r\n")
        << c.tail;
  }
}

TEST(ConsoleStream, TextBytesPassUnchanged) {
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  std::string text("A\x1b[2J\r\nB\0\xE1\x7F", 11);
  std::string out = Output(StreamSettings(), [&](Console& console) {
    console.PrintText(text, false);
    // The "\r\n" inside the text counts as two ordinary bytes; it does not restart the fill.
    EXPECT_EQ(console.Fill(), 11);
  });
  EXPECT_EQ(out, text);
}

TEST(ConsoleOutput, MoveOutsideTheLineFailsBeforeMoving) {
  for (ConsoleSettings settings : {StreamSettings(), ScreenSettings()}) {
    for (int64_t column : {0, 81, -1, -32768, 32767}) {
      StringSink sink;
      Console console(settings, sink);
      console.PrintText("AB", false);
      try {
        console.MoveToColumn(column);
        // Reached just when the move did not throw.
        ADD_FAILURE() << "move to " << column << " did not fail";
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.code(), kIllegalFunctionCall);
        EXPECT_EQ(failure.explanation(), "cannot move to column " + std::to_string(column) +
                                             ": a line has columns 1 to 80");
      }
      EXPECT_EQ(console.Fill(), 2);
      // "C" must follow "AB" directly, on the screen without any cursor sequence in between: the
      // refused move left no trace in the column bookkeeping.
      console.PrintText("C", false);
      console.Flush();
      EXPECT_EQ(sink.bytes, "ABC") << column;
    }
  }
}

TEST(ConsoleOutput, WriteRawFlushesFirstAndLeavesTheModel) {
  for (ConsoleSettings settings : {StreamSettings(), ScreenSettings()}) {
    StringSink sink;
    Console console(settings, sink);
    console.PrintText("abc", false);
    console.WriteRaw("\r\nreport\r\n");
    // No Flush is called here: WriteRaw itself has to deliver the buffered "abc" before its own
    // bytes. The fill stays 3 although the raw bytes contain line ends.
    EXPECT_EQ(sink.bytes, "abc\r\nreport\r\n");
    EXPECT_EQ(console.Fill(), 3);
  }
}

TEST(ConsoleScreen, TallyIsRewrittenInPlace) {
  Terminal screen = Screen(Tally);
  // Compared as Cells, since Row would cut off the blank that ends the number item in column 25.
  EXPECT_EQ(screen.Cells(0, 1, 25), U"Loading Board Files :  3 ");
  EXPECT_EQ(screen.Row(0), U"Loading Board Files :  3");  // nothing after column 25
  EXPECT_EQ(screen.rows(), 1u);
}

TEST(ConsoleScreen, ProgressIsRewrittenInPlace) {
  Terminal screen = Screen([](Console& console) {
    console.PrintText("Analyzing : GENERAL.BRD", false);
    for (int64_t percentage : {7, 42}) {
      console.MoveToColumn(27);
      console.PrintField("###%", percentage);
    }
  });
  EXPECT_EQ(screen.Row(0), U"Analyzing : GENERAL.BRD    42%");
  EXPECT_EQ(screen.Cells(0, 27, 30), U" 42%");
}

// A field has no fit rule, so "  7%" from column 78 is split and its "%" goes to the next row. A
// text of the same length would reach column 81, so it moves to the next row whole and leaves the
// first one blank.
TEST(ConsoleScreen, FieldWrapsAtTheLastColumnAndTextFitsOnTheNextRow) {
  Terminal field = Screen([](Console& console) {
    console.MoveToColumn(78);
    console.PrintField("###%", 7);
  });
  EXPECT_EQ(field.Cells(0, 78, 80), U"  7");
  EXPECT_EQ(field.Row(1), U"%");

  Terminal text = Screen([](Console& console) {
    console.MoveToColumn(78);
    console.PrintText("100%", false);
  });
  EXPECT_EQ(text.Row(0), U"");
  EXPECT_EQ(text.Row(1), U"100%");
}

TEST(ConsoleScreen, FullRowThenLineEndLeavesNoEmptyRow) {
  Terminal screen = Screen([](Console& console) {
    console.PrintText(std::string(80, 'x'), true);
    console.PrintText("next", true);
  });
  EXPECT_EQ(screen.Row(0), std::u32string(80, U'x'));
  EXPECT_EQ(screen.Row(1), U"next");
  EXPECT_EQ(screen.rows(), 3u);  // the cursor waits on the row after "next"
}

TEST(ConsoleScreen, LongItemAtLineStartContinuesOnTheNextRow) {
  Terminal screen = Screen([](Console& console) {
    console.PrintText(std::string(100, 'y'), false);
    // An item longer than a row is split when it starts at column 1, and the fill counts the part
    // on the current row: 100 - 80 = 20.
    EXPECT_EQ(console.Fill(), 20);
  });
  EXPECT_EQ(screen.Row(0), std::u32string(80, U'y'));
  EXPECT_EQ(screen.Row(1), std::u32string(20, U'y'));
}

TEST(ConsoleScreen, MoveToLastColumnWorks) {
  Terminal screen = Screen([](Console& console) {
    console.PrintText("abc", false);
    console.MoveToColumn(80);
    console.PrintField("#", 9);
    console.MoveToColumn(1);
    console.PrintField("#", 8);
  });
  EXPECT_EQ(screen.Row(0), U"8bc" + std::u32string(76, U' ') + U"9");
  EXPECT_EQ(screen.rows(), 1u);  // the move dropped the pending wrap
}

TEST(ConsoleScreen, CodePage437IsShownAsUtf8AndControlsAsGlyphs) {
  std::string name("T\xE1\x1b\x07\x0d\x0a\x7f\x00\xFF\xB3", 10);
  std::string out =
      Output(ScreenSettings(), [&](Console& console) { console.PrintText(name, true); });
  EXPECT_NE(out.find("T\xC3\x9F"), std::string::npos);
  // No column move is made here, so an escape byte in the output could come only from the name
  // itself.
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  Terminal screen(80);
  screen.Feed(out);
  EXPECT_EQ(screen.Row(0), U"Tß←•♪◙⌂ \u00A0│");
  // Byte 0 shows as a blank and 0xFF as a no-break space; 0x07 appears as its glyph and does not
  // ring.
  EXPECT_EQ(screen.bells(), 0);
}

TEST(ConsoleScreen, WithoutUtf8OnlyPrintableAsciiIsShown) {
  std::string name("A\xE1\x1b~\x7f", 5);
  Terminal screen = Screen([&](Console& console) { console.PrintText(name, true); }, false);
  EXPECT_EQ(screen.Row(0), U"A??~?");
}

// A terminal whose encoding has the characters up to U+00FF (ISO 8859-1), and one that would
// show U+2190 with a control byte.
std::string Latin1(char32_t code) { return code < 0x100 ? std::string(1, char(code)) : ""; }
// Stands for an encoding that answers with a control byte. The console must show "?" for it, as it
// does for the empty answer of Latin1, so both encodings have the same expected output.
std::string Controlled(char32_t code) { return code == U'←' ? "\x1b" : Latin1(code); }

TEST(ConsoleScreen, ANonUtf8TerminalGetsItsOwnEncoding) {
  std::string name("A\xE1\x1b\x81~", 5);  // ß, the glyph ←, ü
  for (auto encoding : {Latin1, Controlled}) {
    ConsoleSettings settings = TerminalSettings(80, false, false);
    settings.local_bytes = encoding;
    EXPECT_EQ(Output(settings, [&](Console& console) { console.PrintText(name, true); }),
              "A\xDF?\xFC~\r\n");
  }
}

TEST(ConsoleScreen, BellSoundsWithoutMovingTheCursor) {
  Terminal screen = Screen([](Console& console) {
    console.PrintText("AB", false);
    console.RingBell();
    EXPECT_EQ(console.Fill(), 2);
    console.PrintText("C", false);
  });
  EXPECT_EQ(screen.Row(0), U"ABC");
  EXPECT_EQ(screen.bells(), 1);
}

TEST(ConsoleScreen, UnchangedRepaintSendsNothing) {
  StringSink sink;
  Console console(ScreenSettings(), sink);
  console.PrintText("Analyzing : GENERAL.BRD", false);
  console.MoveToColumn(27);
  console.PrintField("###%", 42);
  console.Flush();
  size_t sent = sink.bytes.size();
  for (int i = 0; i < 1000; ++i) {
    console.MoveToColumn(27);
    // Repeating the same move and value must not cost a byte, not even for cursor movement, so the
    // sizes are compared rather than the picture.
    console.PrintField("###%", 42);
  }
  console.Flush();
  EXPECT_EQ(sink.bytes.size(), sent);

  console.MoveToColumn(27);
  console.PrintField("###%", 43);
  console.Flush();
  Terminal screen(80);
  // The terminal is new, so it is fed everything since the start; the later bytes hold mere
  // changes to what the earlier ones drew.
  screen.Feed(sink.bytes);
  EXPECT_EQ(screen.Cells(0, 27, 30), U" 43%");
}

// Everything the console sent to its sink since the last call, after a flush.
class Delivered {
 public:
  explicit Delivered(ConsoleSettings settings) : console(settings, sink) {}
  std::string Take() {
    console.Flush();
    std::string bytes = sink.bytes.substr(taken_);
    taken_ = sink.bytes.size();
    return bytes;
  }
  // Must stay declared before `console`: members are built in this order and destroyed in reverse,
  // and the console flushes into the sink when it is destroyed.
  StringSink sink;
  Console console;

 private:
  size_t taken_ = 0;
};

// A board's line as the run shows it: the name, a few figures asked for at `column`, "100%".
void Board(Console& console, std::string_view name, int64_t column) {
  console.PrintText("Analyzing : ", false);
  // PrintName, not PrintText: only a name makes the console keep a blank before the value that
  // follows a move.
  console.PrintName(name);
  for (int64_t percentage : {7, 42, 99}) {
    console.MoveToColumn(column);
    console.PrintField("###%", percentage);
  }
  console.MoveToColumn(column);
  console.PrintText("100%", true);
}

// The progress column the run asks for after a name of `length` bytes on a line of 80.
int64_t AskedColumn(size_t length) {
  // Lengths above 14 ask for the name's end plus 2: 15 characters after the 12 of "Analyzing : "
  // end at 27 and give 29. The cap of 77 is the last column with room for four characters. A name
  // of 14 ends at 26 and still asks for 27, leaving the blank to the console.
  return length <= 14 ? 27 : std::max<int64_t>(27, std::min<int64_t>(length + 14, 77));
}

TEST(ConsoleLayout, TheFieldFollowsTheWholeNameAfterOneBlankAtLeast) {
  // Names around the room of a row of 80 and of 40 columns: the field is never written over
  // the name, and one that has no room after it starts the next row.
  for (int width : {80, 40, 31, 30, 20, 10}) {
    for (size_t length = 1; length <= 90; ++length) {
      std::string name(length, 'N');
      name[length - 1] = 'Z';  // the name's end, which an overwriting field would hide
      Terminal screen(width);
      screen.Feed(Output(TerminalSettings(width), [&](Console& console) {
        Board(console, name, AskedColumn(length));
      }));
      // The shown characters in order, each with its row and column.
      std::u32string shown;
      // Runs parallel to `shown`: entry i is the row and column of character i. A name wrapped
      // over several rows is one unbroken piece in `shown`, and its place on the screen can still
      // be looked up.
      std::vector<std::pair<size_t, size_t>> places;
      for (size_t row = 0; row < screen.rows(); ++row) {
        std::u32string cells = screen.Row(row);
        for (size_t column = 0; column < cells.size(); ++column) {
          shown += cells[column];
          places.emplace_back(row, column + 1);
        }
      }
      const std::u32string whole_name = std::u32string(length - 1, U'N') + U"Z";
      const size_t at = shown.find(whole_name);
      ASSERT_NE(at, std::u32string::npos) << width << " " << length;
      const size_t field = shown.find(U"100%", at + length);
      ASSERT_NE(field, std::u32string::npos) << width << " " << length;
      const auto [name_row, name_end] = places[at + length - 1];
      const auto [field_row, field_column] = places[field];
      // name_end + 2 leaves exactly one column free after the name; anything closer would touch
      // it.
      const bool after_a_blank = field_row == name_row && field_column >= name_end + 2;
      const bool next_row = field_row == name_row + 1 && field_column == 1;
      EXPECT_TRUE(after_a_blank || next_row) << width << " " << length;
      // A "%" after the final value would be the remains of an earlier figure.
      EXPECT_EQ(shown.find(U"%", field + 4), std::u32string::npos) << width << " " << length;
    }
  }
}

TEST(ConsoleLayout, ShortNamesKeepColumn27) {
  Terminal screen = Screen([](Console& console) { Board(console, "SYSOP.BRD", 27); });
  EXPECT_EQ(screen.Row(0), U"Analyzing : SYSOP.BRD     100%");
  EXPECT_EQ(screen.rows(), 2u);
}

TEST(ConsoleLayout, ANarrowTerminalWrapsTextAtABlank) {
  // The literal is split after \xE1 because the "e" that follows is a hexadecimal digit and would
  // be read as part of the escape.
  const std::string title = "QUORVANE (4.62\xE1" "eta) Telegard Message Base Censor Utility";
  for (int width : {40, 35, 31, 30, 20, 10}) {
    Terminal screen(width);
    screen.Feed(Output(TerminalSettings(width), [&](Console& console) {
      console.PrintText(title, true);
    }));
    std::u32string joined;
    // The last row is left out: it is the empty one where the cursor waits after the line end.
    for (size_t row = 0; row + 1 < screen.rows(); ++row) {
      // The blank at which a row was broken is not shown, so one is put back between rows. The
      // longest word has 10 characters, the smallest width tested, so no word has to be split.
      joined += (row == 0 ? U"" : U" ") + screen.Row(row);
    }
    EXPECT_EQ(joined, U"QUORVANE (4.62ßeta) Telegard Message Base Censor Utility") << width;
  }
}

TEST(ConsoleLayout, ATerminalNarrowerThanTheFieldShowsTheFinalTextOnly) {
  Terminal screen(1);
  screen.Feed(Output(TerminalSettings(1), [](Console& console) { Board(console, "AB", 27); }));
  std::u32string rows;
  for (size_t row = 0; row < screen.rows(); ++row) rows += screen.Row(row) + U"|";
  // A blank cell gives an empty row here. The figures 7, 42 and 99 do not appear, because a later
  // value replaced each before it had to be shown.
  EXPECT_EQ(rows, U"A|n|a|l|y|z|i|n|g||:||A|B|1|0|0|%||");
}

TEST(ConsoleLayout, NarrowedMidLineThenWidenedLeavesNothingBehind) {
  const std::string name(60, 'L');
  Delivered run(TerminalSettings(80));
  Terminal screen(80);
  run.console.PrintText("Analyzing : ", false);
  run.console.PrintName(name);
  run.console.MoveToColumn(74);
  run.console.PrintField("###%", 7);
  screen.Feed(run.Take());
  EXPECT_EQ(screen.Row(0), U"Analyzing : " + std::u32string(60, U'L') + U"   7%");

  // Narrowed below the name's end: the row is laid out again in 30 columns.
  screen.Resize(30);
  // The emulator is resized before the new bytes are fed to it, as a real terminal would already
  // have its new width when the console redraws.
  run.console.Relayout(30);
  run.console.MoveToColumn(74);
  run.console.PrintField("###%", 42);
  screen.Feed(run.Take());
  const size_t row = screen.cursor_row();
  // The 72 characters are laid out as 30 + 30 + 12. Column 74 is past the room of this width and
  // becomes 30 - 3 = 27, hence 14 blanks after the 12 letters. Rows are counted back from the
  // cursor because what was shown earlier stays above.
  EXPECT_EQ(screen.Row(row - 2), U"Analyzing : " + std::u32string(18, U'L'));
  EXPECT_EQ(screen.Row(row - 1), std::u32string(30, U'L'));
  EXPECT_EQ(screen.Row(row), std::u32string(12, U'L') + std::u32string(14, U' ') + U" 42%");

  // Widened again: the same line, and the next ones, as if nothing had happened.
  screen.Resize(80);
  run.console.Relayout(80);
  run.console.MoveToColumn(74);
  run.console.PrintText("100%", true);
  Board(run.console, "SYSOP.BRD", 27);
  run.console.PrintText("Analyzed 3100 bytes in 4 board files", true);
  screen.Feed(run.Take());
  const size_t last = screen.cursor_row() - 1;  // the cursor waits on the row after
  // Just the current row is laid out again: it keeps its 12 letters, and the rows above are not
  // joined to it. The value is back at column 74, after 12 + 61 = 73 columns.
  EXPECT_EQ(screen.Row(last - 2), std::u32string(12, U'L') + std::u32string(61, U' ') + U"100%");
  EXPECT_EQ(screen.Row(last - 1), U"Analyzing : SYSOP.BRD     100%");
  EXPECT_EQ(screen.Row(last), U"Analyzed 3100 bytes in 4 board files");
}

TEST(ConsoleLayout, WithoutCursorMovesEachRowIsShownOnceWhole) {
  std::string out = Output(TerminalSettings(80, false), [](Console& console) {
    Tally(console);
    console.PrintText("", true);
    Board(console, "GENERAL.BRD", 27);
    Board(console, std::string(70, 'N'), AskedColumn(70));
  });
  // With each row sent once, when complete, the replaced figures are absent and no escape sequence
  // appears. The name of 70 does not fit after the 12 characters before it, so it starts its own
  // row, with the value at column 77.
  EXPECT_EQ(out, "Loading Board Files :  3 \r\n"
                 "Analyzing : GENERAL.BRD   100%\r\n"
                 "Analyzing : \r\n" + std::string(70, 'N') + "      100%\r\n");
}

TEST(ConsoleLayout, NamesShowAsUtf8WhenTheyAreAndAsCodePage437Otherwise) {
  struct Case {
    std::string name;
    std::u32string shown;
  };
  const Case cases[] = {
      {"UTF\xC3\xA9\xC3\x9F.BRD", U"UTFéß.BRD"},
      {"CP\xE1\x81.BRD", U"CPßü.BRD"},                  // not UTF-8
      {"\xC3\xA9\x1B[31m", U"├⌐←[31m"},                // UTF-8, but with a control
      {"\xE4\xB8\xAD.BRD", U"Σ╕¡.BRD"},                 // UTF-8 of a wide character
      {"\xC0\x80.BRD", U"└Ç.BRD"},                      // an overlong form
      {"PLAIN.BRD", U"PLAIN.BRD"},
  };
  for (const Case& c : cases) {
    // Checked once directly and once through the console. The choice is made for the name as a
    // whole: one control byte in valid UTF-8 is enough to show all its bytes as code page 437.
    EXPECT_EQ(NameCells(c.name), c.shown) << c.name;
    Terminal screen = Screen([&](Console& console) { console.PrintName(c.name); });
    EXPECT_EQ(screen.Row(0), c.shown) << c.name;
  }
  // A terminal that is not UTF-8 gets printable ASCII.
  Terminal ascii = Screen([](Console& console) { console.PrintName("CP\xE1.BRD"); }, false);
  EXPECT_EQ(ascii.Row(0), U"CP?.BRD");
}

TEST(ConsolePrompt, RedrawsShowThePromptAndNeverTheRunsLastLine) {
  for (bool cursor_moves : {true, false}) {
    Delivered run(TerminalSettings(80, cursor_moves));
    run.console.PrintText("Analyzing : SYSOP.BRD", false);
    run.console.MoveToColumn(27);
    run.console.PrintField("###%", 17);
    run.console.WriteRaw("\r\nDevice I/O error\r\n");
    run.console.WriteRaw("\r\n");
    // Drops what was sent up to here, so the searches below see just the output from the prompt
    // onwards.
    run.Take();
    run.console.ShowPrompt("Hit any key to return to system");
    run.console.Relayout(80);  // continued
    Terminal screen(80);
    std::string shown = run.Take();
    screen.Feed(shown);
    screen.Resize(20);
    run.console.Relayout(20);  // resized
    std::string more = run.Take();
    run.console.EndPrompt();
    // After EndPrompt there is no prompt and no row to show again, so this redraw must leave the
    // cursor's row empty.
    run.console.Relayout(80);  // a resize after the key
    run.console.Flush();
    more += run.Take();
    screen.Feed(more);
    shown += more;
    EXPECT_EQ(shown.find("Analyzing"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("17%"), std::string::npos) << shown;
    const size_t last = screen.cursor_row();
    EXPECT_EQ(screen.Row(last), U"") << cursor_moves;
    if (cursor_moves) {
      // "Hit any key to" has 14 characters and "return" would bring the row to 21, past the 20
      // columns, so the break comes before it.
      EXPECT_EQ(screen.Row(last - 2), U"Hit any key to");
      EXPECT_EQ(screen.Row(last - 1), U"return to system");
    }
  }
}

TEST(FdSink, WritesAllBytesAndDropsOnError) {
#ifdef _WIN32
  GTEST_SKIP() << "pipes, SIGPIPE and /dev/full are POSIX's";
#else
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FdSink(fds[1]).Write("hello");
  // Zero-filled and longer than the 5 bytes read, so the string made from it ends where it should.
  char buffer[8] = {};
  EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer), "hello");

  // A reader that has gone away (EPIPE) and a full disk (ENOSPC) are ignored.
  close(fds[0]);
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process; ignored,
  // it makes the write fail with EPIPE, the error the sink has to drop. The former handler is put
  // back for the tests that follow.
  auto previous = signal(SIGPIPE, SIG_IGN);
  FdSink(fds[1]).Write("lost");
  signal(SIGPIPE, previous);
  close(fds[1]);
  int full = open("/dev/full", O_WRONLY);
  // Systems without /dev/full skip this part. Neither failing write has an expectation: the test
  // passes when Write returns.
  if (full >= 0) {
    FdSink(full).Write("lost");
    close(full);
  }
#endif
}

}  // namespace
}  // namespace quorvane
