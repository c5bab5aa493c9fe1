/*
 * Runs the POSIX file system against real files and compares what comes back with values worked
 * out by hand. Each test makes its own scratch directory and its own file system object, so no
 * state passes between tests. Files, links and FIFOs are mostly set up with direct system or
 * library calls, then examined through the FileSystem interface, so a mistake there cannot hide in
 * the setup. Failures are expected as negative errno values.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/file_system.h"
#include "testing/test_support.h"

namespace quorvane {
namespace {

TEST(PosixFileSystemTest, ReturnsMinusErrnoAndMissingStatus) {
  ScratchDirectory scratch;
  std::unique_ptr<FileSystem> fs = MakePosixFileSystem();
  // Starts out as a regular file of 5 bytes, so finding kMissing below proves that a failed
  // StatusOf overwrites the caller's status.
  FileStatus status{FileKind::kRegular, 5};
  EXPECT_EQ(fs->StatusOf(scratch.Path("none"), &status), -ENOENT);
  EXPECT_EQ(status.kind, FileKind::kMissing);
  EXPECT_EQ(fs->Open(scratch.Path("none/x"), O_RDONLY, 0), -ENOENT);
  EXPECT_EQ(fs->Unlink(scratch.Path("none")), -ENOENT);
  std::vector<DirectoryEntry> entries;
  EXPECT_EQ(fs->ListDirectory(scratch.Path("none"), &entries), -ENOENT);
  EXPECT_EQ(fs->Close(-1), -EBADF);
}

TEST(PosixFileSystemTest, ReadsAndWritesAtOffsets) {
  ScratchDirectory scratch;
  std::unique_ptr<FileSystem> fs = MakePosixFileSystem();
  int fd = fs->Open(scratch.Path("F"), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fs->WriteAt(fd, "abcdef", 6, 0), 6);
  // Overwrites bytes 2 and 3 only: "abcdef" becomes "abXYef" and the size stays 6.
  EXPECT_EQ(fs->WriteAt(fd, "XY", 2, 2), 2);
  char bytes[8] = {};
  // Asks for 8 bytes at offset 1 of a 6-byte file; the 5 that remain are a short count, not an
  // error.
  EXPECT_EQ(fs->ReadAt(fd, bytes, sizeof bytes, 1), 5);
  EXPECT_EQ(std::string(bytes, 5), "bXYef");
  FileStatus status;
  EXPECT_EQ(fs->Status(fd, &status), 0);
  EXPECT_EQ(status.kind, FileKind::kRegular);
  EXPECT_EQ(status.size, 6);
  EXPECT_EQ(fs->Close(fd), 0);
}

TEST(PosixFileSystemTest, ListsEntriesWithTheirOwnKindsNeverWhatALinkLeadsTo) {
  ScratchDirectory scratch;
  scratch.MakeDirectory("dir");
  scratch.Write("file", "");
  std::filesystem::create_symlink(scratch.Path("dir"), scratch.Path("link"));
  std::filesystem::create_symlink(scratch.Path("gone"), scratch.Path("dangling"));
  std::filesystem::create_symlink(scratch.Path("file"), scratch.Path("to_file"));
  ASSERT_EQ(mkfifo(scratch.Path("fifo").c_str(), 0600), 0);
  std::unique_ptr<FileSystem> fs = MakePosixFileSystem();
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(fs->ListDirectory(scratch.Path(), &entries), 0);
  // Keyed by name because a directory lists its entries in no fixed order; an unexpected name,
  // such as "." or "..", would break the equality too.
  std::map<std::string, FileKind> kinds;
  for (const DirectoryEntry& entry : entries) kinds[entry.name] = entry.kind;
  EXPECT_EQ(kinds, (std::map<std::string, FileKind>{{"dangling", FileKind::kOther},
                                                    {"dir", FileKind::kDirectory},
                                                    {"fifo", FileKind::kOther},
                                                    {"file", FileKind::kRegular},
                                                    {"link", FileKind::kOther},
                                                    {"to_file", FileKind::kOther}}));
  EXPECT_EQ(fs->CurrentDirectory(), std::filesystem::current_path().string());
}

TEST(PosixFileSystemTest, StatusTellsOwnerPermissionsAndLinks) {
  ScratchDirectory scratch;
  scratch.Write("file", "abc");
  // Set after the file exists, so the umask has no say in the bits compared below.
  ASSERT_EQ(chmod(scratch.Path("file").c_str(), 0640), 0);
  ASSERT_EQ(link(scratch.Path("file").c_str(), scratch.Path("twin").c_str()), 0);
  std::unique_ptr<FileSystem> fs = MakePosixFileSystem();
  FileStatus status;
  ASSERT_EQ(fs->StatusOf(scratch.Path("twin"), &status), 0);
  EXPECT_EQ(status.owner, geteuid());
  EXPECT_EQ(status.group, getegid());
  EXPECT_EQ(status.permissions, 0640u);
  EXPECT_EQ(status.links, 2u);
}

// The directories that decide where a path leads: each one a name is looked up in, a link's
// own and then those of what it leads to.
TEST(PosixFileSystemTest, TellsTheDirectoriesOnTheWayToAPath) {
  ScratchDirectory scratch;
  scratch.MakeDirectory("a");
  scratch.MakeDirectory("b");
  scratch.MakeDirectory("b/c");
  std::filesystem::create_symlink("../b/c", scratch.Path("a/link"));
  std::filesystem::create_symlink(scratch.Path("a"), scratch.Path("abs"));
  std::unique_ptr<FileSystem> fs = MakePosixFileSystem();
  std::vector<PathStep> steps;
  // The missing "d" ends the walk with -ENOENT before ".." is reached: names are looked up one by
  // one, and "d/.." is not cancelled as text.
  ASSERT_EQ(fs->DirectoriesOnTheWay(scratch.Path("abs/link/./d/.."), &steps), -ENOENT);
  ASSERT_EQ(fs->DirectoriesOnTheWay(scratch.Path("abs/link"), &steps), 0);
  std::vector<std::string> directories;
  for (const PathStep& step : steps) directories.push_back(step.directory);
  // From the root down to the scratch directory, where "abs" is looked up; from the root
  // again for what it leads to, where "a" is looked up; then "link", and what it leads to.
  const std::string top = scratch.Path();
  // For a scratch directory /tmp/x this builds "/", "/tmp", "/tmp/x". It matches the walk only
  // while no part of that path is itself a link.
  std::vector<std::string> down = {"/"};
  for (size_t slash = top.find('/', 1); slash != std::string::npos;
       slash = top.find('/', slash + 1)) {
    down.push_back(top.substr(0, slash));
  }
  down.push_back(top);
  std::vector<std::string> expected = down;
  expected.insert(expected.end(), down.begin(), down.end());
  // "link" is looked up in a; its target's ".." leads back to the top, where "b" is looked up, and
  // "c" is then looked up in b. Nothing is looked up in c, so it is not listed.
  for (const char* more : {"/a", "", "/b"}) expected.push_back(top + more);
  EXPECT_EQ(directories, expected);
  EXPECT_EQ(steps.back().status.kind, FileKind::kDirectory);
  EXPECT_EQ(fs->DirectoriesOnTheWay("relative/path", &steps), -EINVAL);
}

// The open of a listed board: what may stand at its name when it is opened, and what comes of
// it. A FIFO with no writer would hold a plain open for ever.
TEST(PosixFileSystemTest, OpensARegularFileOnlyWithoutWaiting) {
  ScratchDirectory scratch;
  scratch.Write("file", "abc");
  scratch.MakeDirectory("dir");
  std::filesystem::create_symlink(scratch.Path("file"), scratch.Path("link"));
  ASSERT_EQ(mkfifo(scratch.Path("fifo").c_str(), 0600), 0);
  std::unique_ptr<FileSystem> fs = MakePosixFileSystem();
  // The link fails in the open itself, while the FIFO and the directory do open, are found not to
  // be regular and are closed again. In "dir/../file" the last name is no link, so it opens.
  struct Case {
    const char* name;
    int flags;
    int expected;  // 0: opened
  } cases[] = {
      {"file", O_RDWR, 0},        {"file", O_RDONLY, 0},       {"link", O_RDWR, -ELOOP},
      {"link", O_RDONLY, -ELOOP}, {"fifo", O_RDONLY, -ENXIO},  {"fifo", O_RDWR, -ENXIO},
      {"dir", O_RDONLY, -ENXIO},  {"none", O_RDONLY, -ENOENT}, {"dir/../file", O_RDWR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.flags));
    int fd = fs->Open(scratch.Path(c.name), c.flags | kOpenRegularOnly, 0);
    // Folds every valid descriptor to 0, since its number cannot be foretold.
    EXPECT_EQ(fd < 0 ? fd : 0, c.expected);
    if (fd < 0) continue;
    EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_ACCMODE), c.flags);  // it blocks as any other
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    char bytes[4] = {};
    EXPECT_EQ(fs->ReadAt(fd, bytes, 3, 0), 3);
    EXPECT_EQ(fs->Close(fd), 0);
  }
}

}  // namespace
}  // namespace quorvane
