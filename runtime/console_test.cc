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

// Calls `ops` on a fresh console and returns every byte it delivered to its sink.
template <typename Ops>
std::string Output(ConsoleSettings settings, Ops ops) {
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
  explicit Terminal(int width) : width_(width) { rows_.emplace_back(width, U' '); }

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
    if (row >= rows_.size()) return std::u32string(last - first + 1, U' ');
    return rows_[row].substr(first - 1, last - first + 1);
  }
  std::u32string Row(size_t row) const {
    std::u32string cells = Cells(row, 1, width_);
    return cells.substr(0, cells.find_last_not_of(U' ') + 1);
  }
  size_t rows() const { return rows_.size(); }
  int bells() const { return bells_; }

 private:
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
    if (!any) n = 1;
    char final = at < bytes.size() ? bytes[at] : '\0';
    if (final == 'G') {
      column_ = std::clamp(n, 1, width_);
    } else if (final == 'C') {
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
      if (++row_ == rows_.size()) rows_.emplace_back(width_, U' ');
    } else if (byte == 0x07) {
      ++bells_;
    } else {
      ADD_FAILURE() << "control byte " << int{byte} << " sent to the terminal";
    }
  }

  size_t Character(std::string_view bytes, size_t i) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length && i + k < bytes.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    }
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
  size_t row_ = 0;
  int column_ = 1;
  int bells_ = 0;
};

// Screen output of `ops` as the terminal shows it.
template <typename Ops>
Terminal Screen(Ops ops, bool utf8 = true) {
  Terminal terminal(80);
  terminal.Feed(Output(ScreenSettings(utf8), ops));
  return terminal;
}

// The board tally and a file's progress, as the run drives them.
void Tally(Console& console) {
  console.PrintText("Loading Board Files : ", false);
  for (int tally = 1; tally <= 3; ++tally) {
    console.MoveToColumn(23);
    console.PrintNumber(tally);
  }
}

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
    for (ConsoleSettings settings : {StreamSettings(), ScreenSettings()}) {
      std::string out = Output(settings, [&](Console& console) { console.PrintNumber(c.value); });
      EXPECT_EQ(out, c.printed) << c.value;
    }
  }
}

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
      std::string field = std::to_string(i % 101) + "%";
      expected += std::string(4 - field.size(), ' ') + field;
    }
    std::string text(200000, 'x');
    text[199999] = 'y';
    console.PrintText(text, true);
    expected += text + "\r\n";  // 160000 bytes in: the fill is 0, the text needs no line end
  });
  EXPECT_EQ(out, expected);
}

// After 23 bytes, each field adds 4; the fill is the byte count modulo 256.
TEST(ConsoleStream, FitRuleAfterFieldsUsesFillModulo256) {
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

TEST(ConsoleStream, FillWrapsAt256AndEmptyItemEndsOnlyAnOverlongLine) {
  struct Case {
    int bytes;
    int64_t fill;
    bool empty_item_ends_line;
  } cases[] = {{80, 80, false}, {81, 81, true}, {255, 255, true}, {256, 0, false}, {259, 3, false}};
  for (const Case& c : cases) {
    StringSink sink;
    Console console(StreamSettings(), sink);
    for (int i = 0; i < c.bytes; ++i) console.PrintField("#", 1);
    EXPECT_EQ(console.Fill(), c.fill) << c.bytes;
    console.PrintText("", false);
    console.Flush();
    EXPECT_EQ(sink.bytes, std::string(c.bytes, '1') + (c.empty_item_ends_line ? "\r\n" : ""))
        << c.bytes;
  }
}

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
  std::string text("A\x1b[2J\r\nB\0\xE1\x7F", 11);
  std::string out = Output(StreamSettings(), [&](Console& console) {
    console.PrintText(text, false);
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
        ADD_FAILURE() << "move to " << column << " did not fail";
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.code(), kIllegalFunctionCall);
        EXPECT_EQ(failure.explanation(), "cannot move to column " + std::to_string(column) +
                                             ": a line has columns 1 to 80");
      }
      EXPECT_EQ(console.Fill(), 2);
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
    EXPECT_EQ(sink.bytes, "abc\r\nreport\r\n");
    EXPECT_EQ(console.Fill(), 3);
  }
}

TEST(ConsoleScreen, TallyIsRewrittenInPlace) {
  Terminal screen = Screen(Tally);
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
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  Terminal screen(80);
  screen.Feed(out);
  EXPECT_EQ(screen.Row(0), U"Tß←•♪◙⌂ \u00A0│");
  EXPECT_EQ(screen.bells(), 0);
}

TEST(ConsoleScreen, WithoutUtf8OnlyPrintableAsciiIsShown) {
  std::string name("A\xE1\x1b~\x7f", 5);
  Terminal screen = Screen([&](Console& console) { console.PrintText(name, true); }, false);
  EXPECT_EQ(screen.Row(0), U"A??~?");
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
    console.PrintField("###%", 42);
  }
  console.Flush();
  EXPECT_EQ(sink.bytes.size(), sent);

  console.MoveToColumn(27);
  console.PrintField("###%", 43);
  console.Flush();
  Terminal screen(80);
  screen.Feed(sink.bytes);
  EXPECT_EQ(screen.Cells(0, 27, 30), U" 43%");
}

TEST(FdSink, WritesAllBytesAndDropsOnError) {
#ifdef _WIN32
  GTEST_SKIP() << "pipes, SIGPIPE and /dev/full are POSIX's";
#else
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FdSink(fds[1]).Write("hello");
  char buffer[8] = {};
  EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer), "hello");

  // A reader that has gone away (EPIPE) and a full disk (ENOSPC) are ignored.
  close(fds[0]);
  auto previous = signal(SIGPIPE, SIG_IGN);
  FdSink(fds[1]).Write("lost");
  signal(SIGPIPE, previous);
  close(fds[1]);
  int full = open("/dev/full", O_WRONLY);
  if (full >= 0) {
    FdSink(full).Write("lost");
    close(full);
  }
#endif
}

}  // namespace
}  // namespace quorvane
