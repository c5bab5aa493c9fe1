/*
 * Feeds a place list by hand and compares the bytes that reach an in-memory sink: the sorted lines
 * a file's end brings out, then how those lines and the console's own text share one sink.
 */
#include "run/place_list.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace quorvane {
namespace {

TEST(PlaceListTest, ListsTheFilesPlacesInFileOrderAndShowsControlBytesAsQuestionMarks) {
  for (bool utf8 : {false, true}) {
    StringSink out;
    PlaceList list(out, utf8);
    list.Add(40, "damn", "BEEP");
    list.Add(3, "EPa", "BEP");
    list.Add(3, "BEP", "BEP");  // a later pass at the same place: after the first
    list.Add(9, "x\x01\x7F", "BEP");
    // The literal is split because a hex escape takes in every hex digit after it: "\xE1e" would
    // be one escape, not two bytes.
    list.Add(12, "Schei\xE1" "e", "BEEEEEP");
    list.EndFile("SYS\x07OP.BRD");
    const std::string sharp_s = utf8 ? "\xC3\x9F" : "\xE1";
    EXPECT_EQ(out.bytes,
              "SYS?OP.BRD:3: EPa -> BEP\r\nSYS?OP.BRD:3: BEP -> BEP\r\n"
              "SYS?OP.BRD:9: x?? -> BEP\r\nSYS?OP.BRD:12: Schei" + sharp_s +
              "e -> BEEEEEP\r\nSYS?OP.BRD:40: damn -> BEEP\r\n")
        << utf8;
    // The next file starts afresh.
    out.bytes.clear();
    list.EndFile("EMPTY.BRD");
    EXPECT_EQ(out.bytes, "");
  }
}

TEST(PlaceListTest, HoldsTheDisplayBackUntilRevealed) {
  StringSink out;
  PlaceList list(out, false);
  {
    Console console(ConsoleSettings{}, list.display());
    console.PrintText("Analyzing : ", false);
    list.Add(0, "ass", "BEP");
    console.Flush();
    list.EndFile("A.BRD");
    console.PrintText("held back", false);
    // The text printed just before was never flushed, and it must still not turn up after this
    // call.
    list.Reveal(console);
    console.PrintText("Replaced", true);
  }
  EXPECT_EQ(out.bytes, "A.BRD:0: ass -> BEP\r\nReplaced\r\n");
}

}  // namespace
}  // namespace quorvane
