#include "run/board_mode.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(BoardListingTest, ListsRegularBoardFilesInDirectoryOrder) {
  const std::vector<DirectoryEntry> entries = {
      {"SYSOP.BRD", FileKind::kRegular},     {"general.brd", FileKind::kRegular},
      {"DIR.BRD", FileKind::kDirectory},     {".HIDDEN.BRD", FileKind::kRegular},
      {".BRD", FileKind::kRegular},          {"NOTES.TXT", FileKind::kRegular},
      {"X.BRDX", FileKind::kRegular},        {"CR\r.BRD", FileKind::kRegular},
      {"LINK.BRD", FileKind::kOther},        {"Local.Brd", FileKind::kRegular},
      {"caf\x82.brd", FileKind::kRegular},
  };
  EXPECT_EQ(BoardListing(entries), "SYSOP.BRD\r\ngeneral.brd\r\nLocal.Brd\r\ncaf\x82.brd\r\n");
  EXPECT_EQ(BoardListing({}), "");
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
