#include "run/board_mode.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(BoardListingTest, TakesEveryRegularBoardFileButDotFiles) {
  const std::vector<DirectoryEntry> entries = {
      {"SYSOP.BRD", FileKind::kRegular},     {"general.brd", FileKind::kRegular},
      {"DIR.BRD", FileKind::kDirectory},     {".HIDDEN.BRD", FileKind::kRegular},
      {".BRD", FileKind::kRegular},          {"NOTES.TXT", FileKind::kRegular},
      {"X.BRDX", FileKind::kRegular},        {"CR\r.BRD", FileKind::kRegular},
      {"LINK.BRD", FileKind::kOther},        {"Local.Brd", FileKind::kRegular},
      {"caf\x82.brd", FileKind::kRegular},
  };
  std::vector<std::string> boards;
  for (const DirectoryEntry& entry : entries) {
    if (IsBoardName(entry)) boards.push_back(entry.name);
  }
  // Control bytes in a name make it no less a board.
  EXPECT_EQ(boards, (std::vector<std::string>{"SYSOP.BRD", "general.brd", "CR\r.BRD", "Local.Brd",
                                              "caf\x82.brd"}));
}

TEST(JoinablePathTest, AddsOneSeparatorWhereNeeded) {
  struct Case {
    const char* path;
    const char* joinable;
  };
  const Case cases[] = {{"", ""},
                        {"MSGS\\", "MSGS\\"},
                        {"MSGS/", "MSGS/"},
                        {"C:", "C:"},
                        {"C:\\TG\\MSGS", "C:\\TG\\MSGS\\"},
                        {"msgs", "msgs\\"}};
  for (const Case& c : cases) EXPECT_EQ(JoinablePath(c.path), c.joinable) << c.path;
}

}  // namespace
}  // namespace quorvane
