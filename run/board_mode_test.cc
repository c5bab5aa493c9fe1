/*
 * Checks three steps that board mode takes before it censors anything: choosing boards from a
 * directory listing, making the message path joinable, and opening the file of a turn. The first
 * two run on tables in memory. The open runs on a scratch directory through the host file system,
 * with drive C mapped there, so that a host path and a drive name reach the same file.
 */
#include "run/board_mode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "testing/test_support.h"

namespace quorvane {
namespace {

TEST(BoardListingTest, TakesEveryRegularBoardFileButDotFiles) {
  // Six of the eleven are turned down: one directory, one entry of kind kOther, two names that
  // begin with a dot, and two that do not end in ".BRD".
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
  // The empty path stays empty: a lone "\" would turn the current directory into the root.
  const Case cases[] = {{"", ""},
                        {"MSGS\\", "MSGS\\"},
                        {"MSGS/", "MSGS/"},
                        {"C:", "C:"},
                        {"C:\\TG\\MSGS", "C:\\TG\\MSGS\\"},
                        {"msgs", "msgs\\"}};
  for (const Case& c : cases) EXPECT_EQ(JoinablePath(c.path), c.joinable) << c.path;
}

// Taken outside the test body, so a failure can carry this address only if OpenAtTurn hands its
// `where` on.
const Where kCallerSite = Where::current();

// The open of a turn, in board mode and in single-file mode: a listed board by its host path,
// a named file by the program's name rules; neither creates a file, and a failure reports the
// caller's address.
TEST(OpenAtTurnTest, OpensAListedBoardOrANamedFileAndFailsAtTheCallersAddress) {
  ScratchDirectory scratch;
  std::filesystem::create_directory(scratch.Path("MSGS"));
  scratch.Write("MSGS/GENERAL.BRD", "a darn board");
  std::unique_ptr<FileSystem> host = MakeHostFileSystem();
  Files files(*host, FakeEnvironment({{"QUORVANE_DRIVE_C", scratch.Path()}}));
  // Host paths, kept in named strings because the tables below hold pointers to them.
  const std::string listed = scratch.Path("MSGS/GENERAL.BRD");
  const std::string gone = scratch.Path("MSGS/GONE.BRD");
  const std::string no_directory = scratch.Path("NOWHERE/GENERAL.BRD");
  struct Case {
    const char* name;
    std::string file;
    const std::string* path;
    BoardOpen expected;
  };
  const Case cases[] = {
      {"a listed board", "MSGS\\GENERAL.BRD", &listed, BoardOpen::kOpened},
      {"a listed board gone since", "MSGS\\GONE.BRD", &gone, BoardOpen::kVanished},
      {"a named file, spelt in another case", "C:\\msgs\\general.brd", nullptr,
       BoardOpen::kOpened},
      {"a name that names no file", "C:\\MSGS\\GONE.BRD", nullptr, BoardOpen::kVanished},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenAtTurn(files, c.file, c.path, std::nullopt), c.expected) << c.name;
    if (c.expected != BoardOpen::kOpened) continue;
    // "a darn board" is 12 bytes, so the file opened is the one written above and not a new, empty
    // one.
    EXPECT_EQ(files.FileLength(kMessageFile), 12) << c.name;
    // Each row opens under the same file number, so it is freed before the next one.
    files.CloseFile(kMessageFile);
  }
  EXPECT_FALSE(std::filesystem::exists(gone)) << "nothing is created";
  // A missing file is an answer, kVanished, but a missing directory or drive is raised as a
  // Failure.
  const struct {
    const char* name;
    std::string file;
    const std::string* path;
    FailureCode code;
  } failing[] = {
      {"a listed board in a directory gone since", "NOWHERE\\GENERAL.BRD", &no_directory,
       kPathNotFound},
      {"a named file on a drive that is not mapped", "Q:\\GENERAL.BRD", nullptr,
       kDeviceUnavailable},
  };
  for (const auto& c : failing) {
    try {
      (void)OpenAtTurn(files, c.file, c.path, std::nullopt, kCallerSite);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code(), c.code) << c.name;
      EXPECT_EQ(failure.site(), CallSite::From(kCallerSite)) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvane
