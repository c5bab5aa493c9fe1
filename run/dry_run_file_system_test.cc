// The dry run's file system: it answers as the host would after the run's own changes, and
// the host keeps every byte, name and modification time.
#include "run/dry_run_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace quorvane {
namespace {

constexpr char kBoard[] = "0123456789abcdefghijklmnopqrstuvwxyz";

class DryRunFileSystemTest : public ::testing::Test {
 protected:
  DryRunFileSystemTest() : posix_(MakeHostFileSystem()), dry_(*posix_) {
    scratch_.Write("BOARD.BRD", kBoard);
    before_ = std::filesystem::last_write_time(Path("BOARD.BRD"));
  }

  std::string Path(const std::string& name) const { return scratch_.Path(name); }

  std::string ReadAll(int fd, int64_t offset = 0, size_t count = 100) {
    std::string bytes(count, '\0');
    int64_t got = dry_.ReadAt(fd, bytes.data(), count, offset);
    EXPECT_GE(got, 0);
    bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    return bytes;
  }

  void ExpectHostUntouched() {
    EXPECT_EQ(scratch_.Read("BOARD.BRD"), kBoard);
    EXPECT_EQ(std::filesystem::last_write_time(Path("BOARD.BRD")), before_);
  }

  ScratchDirectory scratch_;
  std::unique_ptr<FileSystem> posix_;
  DryRunFileSystem dry_;
  std::filesystem::file_time_type before_;
};

// Writes that overlap, touch and cover each other, in turn; every read afterwards sees the
// bytes a real file would hold, whatever stretch it reads.
TEST_F(DryRunFileSystemTest, ReadsSeeEveryEarlierWrite) {
  struct Write {
    int64_t offset;
    std::string bytes;
  };
  const std::vector<Write> writes = {
      {4, "BEEP"}, {10, "BEP"}, {8, "XXX"}, {2, "ab"}, {13, "QQ"}, {0, "zzzzzzzzzzzzzzzz"},
      {30, "END"}, {6, "m"},
  };
  int fd = dry_.Open(Path("BOARD.BRD"), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  std::string model = kBoard;
  for (const Write& write : writes) {
    ASSERT_EQ(dry_.WriteAt(fd, write.bytes.data(), write.bytes.size(), write.offset),
              static_cast<int64_t>(write.bytes.size()));
    model.replace(static_cast<size_t>(write.offset), write.bytes.size(), write.bytes);
    EXPECT_EQ(ReadAll(fd), model);
    // Reads that start and end inside, before and past the changed stretches.
    for (int64_t from : {0, 3, 9, 11, 14, 29, 33}) {
      for (size_t count : {1u, 2u, 5u, 40u}) {
        EXPECT_EQ(ReadAll(fd, from, count), model.substr(static_cast<size_t>(from), count))
            << "from " << from << ", " << count << " bytes";
      }
    }
  }
  EXPECT_EQ(ReadAll(fd, 36), "");  // past the end, as the host's file
  // A second descriptor of the same file sees the changes too.
  int other = dry_.Open(Path("BOARD.BRD"), O_RDONLY, 0);
  EXPECT_EQ(ReadAll(other), model);
  EXPECT_EQ(dry_.Close(other), 0);
  EXPECT_EQ(dry_.Close(fd), 0);
  ExpectHostUntouched();
}

// A file open for reading refuses writes as the host's would, so that a read-only board fails
// at its first replacement in a dry run too.
TEST_F(DryRunFileSystemTest, FileOpenForReadingRefusesWrites) {
  int fd = dry_.Open(Path("BOARD.BRD"), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(dry_.WriteAt(fd, "BEEP", 4, 0), -EBADF);
  EXPECT_EQ(ReadAll(fd), kBoard);
  EXPECT_EQ(dry_.Close(fd), 0);
  // Nor is a file that the host would not let the run open opened.
  EXPECT_EQ(dry_.Open(Path("MISSING/NEW.TXT"), O_WRONLY | O_CREAT, 0644), -ENOENT);
}

// Files made, emptied and erased exist as such for the run only.
TEST_F(DryRunFileSystemTest, MadeEmptiedAndErasedFilesStayInMemory) {
  int made = dry_.Open(Path("NEW.TXT"), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(made, 0);
  EXPECT_EQ(dry_.WriteAt(made, "hello", 5, 0), 5);
  EXPECT_EQ(dry_.Close(made), 0);
  EXPECT_EQ(dry_.Open(Path("NEW.TXT"), O_WRONLY | O_CREAT | O_EXCL, 0644), -EEXIST);
  FileStatus status;
  ASSERT_EQ(dry_.StatusOf(Path("NEW.TXT"), &status), 0);
  EXPECT_EQ(status.size, 5);
  int reopened = dry_.Open(Path("NEW.TXT"), O_RDONLY, 0);
  EXPECT_EQ(ReadAll(reopened), "hello");
  EXPECT_EQ(dry_.Close(reopened), 0);

  int emptied = dry_.Open(Path("BOARD.BRD"), O_RDWR | O_TRUNC, 0);
  ASSERT_GE(emptied, 0);
  EXPECT_EQ(ReadAll(emptied), "");
  ASSERT_EQ(dry_.Status(emptied, &status), 0);
  EXPECT_EQ(status.size, 0);
  EXPECT_EQ(dry_.Close(emptied), 0);

  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(dry_.ListDirectory(scratch_.Path(), &entries), 0);
  auto listed = [&](const std::string& name) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const DirectoryEntry& entry) { return entry.name == name; });
  };
  EXPECT_TRUE(listed("NEW.TXT"));
  EXPECT_TRUE(listed("BOARD.BRD"));

  EXPECT_EQ(dry_.Unlink(Path("BOARD.BRD")), 0);
  EXPECT_EQ(dry_.StatusOf(Path("BOARD.BRD"), &status), -ENOENT);
  EXPECT_EQ(dry_.Open(Path("BOARD.BRD"), O_RDONLY, 0), -ENOENT);
  entries.clear();
  ASSERT_EQ(dry_.ListDirectory(scratch_.Path(), &entries), 0);
  EXPECT_FALSE(listed("BOARD.BRD"));

  EXPECT_FALSE(scratch_.Exists("NEW.TXT"));
  ExpectHostUntouched();
}

}  // namespace
}  // namespace quorvane
