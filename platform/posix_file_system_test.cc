#include <fcntl.h>
#include <gtest/gtest.h>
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
  EXPECT_EQ(fs->WriteAt(fd, "XY", 2, 2), 2);
  char bytes[8] = {};
  EXPECT_EQ(fs->ReadAt(fd, bytes, sizeof bytes, 1), 5);
  EXPECT_EQ(std::string(bytes, 5), "bXYef");
  FileStatus status;
  EXPECT_EQ(fs->Status(fd, &status), 0);
  EXPECT_EQ(status.kind, FileKind::kRegular);
  EXPECT_EQ(status.size, 6);
  EXPECT_EQ(fs->Close(fd), 0);
}

TEST(PosixFileSystemTest, ListsEntriesWithTheKindsLinksLeadTo) {
  ScratchDirectory scratch;
  scratch.MakeDirectory("dir");
  scratch.Write("file", "");
  std::filesystem::create_symlink(scratch.Path("dir"), scratch.Path("link"));
  std::filesystem::create_symlink(scratch.Path("gone"), scratch.Path("dangling"));
  std::unique_ptr<FileSystem> fs = MakePosixFileSystem();
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(fs->ListDirectory(scratch.Path(), &entries), 0);
  std::map<std::string, FileKind> kinds;
  for (const DirectoryEntry& entry : entries) kinds[entry.name] = entry.kind;
  EXPECT_EQ(kinds, (std::map<std::string, FileKind>{{"dangling", FileKind::kOther},
                                                    {"dir", FileKind::kDirectory},
                                                    {"file", FileKind::kRegular},
                                                    {"link", FileKind::kDirectory}}));
  EXPECT_EQ(fs->CurrentDirectory(), std::filesystem::current_path().string());
}

}  // namespace
}  // namespace quorvane
