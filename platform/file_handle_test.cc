/*
 * Opens files in a scratch directory through a FaultFileSystem wrapped around the host's, and
 * judges FileHandle by the close calls recorded there. The handles live in an inner block, so
 * their destructors have run before the final checks and while the file system they point to still
 * exists.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "testing/fault_file_system.h"
#include "testing/test_support.h"

namespace quorvane {
namespace {

// The descriptors closed so far, in order.
std::vector<int> Closed(const FaultFileSystem& fs) {
  std::vector<int> closed;
  for (const CallRecord& call : fs.calls()) {
    if (call.call == Call::kClose) closed.push_back(call.fd);
  }
  return closed;
}

TEST(FileHandleTest, EveryDescriptorIsClosedOnceByItsLastOwner) {
  ScratchDirectory scratch;
  std::unique_ptr<FileSystem> host = MakeHostFileSystem();
  FaultFileSystem fs(*host);
  auto open = [&](const char* name) {
    return FileHandle(fs, fs.Open(scratch.Path(name), O_RDWR | O_CREAT, 0666));
  };
  // Kept outside the block because the last check needs the numbers after the handles are gone.
  int first_fd, second_fd;
  {
    FileHandle first = open("A");
    FileHandle second = open("B");
    first_fd = first.fd();
    second_fd = second.fd();
    ASSERT_TRUE(first.is_open());
    EXPECT_EQ(first.error(), 0);

    FileHandle moved(std::move(first));  // the moved-from handle holds nothing
    EXPECT_FALSE(first.is_open());
    EXPECT_EQ(moved.fd(), first_fd);
    EXPECT_TRUE(Closed(fs).empty());

    moved = std::move(second);  // the descriptor it held goes first
    EXPECT_EQ(Closed(fs), std::vector<int>{first_fd});
    EXPECT_EQ(moved.fd(), second_fd);
  }
  // At the block's end only `moved` still holds a descriptor; closing from an emptied handle would
  // add a third entry.
  EXPECT_EQ(Closed(fs), (std::vector<int>{first_fd, second_fd}));
}

TEST(FileHandleTest, AClosedOrFailedHandleClosesNothingMore) {
  ScratchDirectory scratch;
  std::unique_ptr<FileSystem> host = MakeHostFileSystem();
  FaultFileSystem fs(*host);
  fs.FailCall(Call::kClose, 1, EIO);
  {
    // The directory `none` was never created, so the handle keeps -ENOENT as its descriptor and
    // error() negates it.
    FileHandle missing(fs, fs.Open(scratch.Path("none/x"), O_RDONLY, 0));
    EXPECT_FALSE(missing.is_open());
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_EQ(missing.Close(), 0);

    FileHandle file(fs, fs.Open(scratch.Path("A"), O_RDWR | O_CREAT, 0666));
    ASSERT_TRUE(file.is_open());
    EXPECT_EQ(file.Close(), -EIO);  // told once, and the descriptor is released all the same
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.Close(), 0);
  }
  // The one call is the failed close: Close and the destructors return early once the descriptor
  // is below 0.
  EXPECT_EQ(fs.CountOf(Call::kClose), 1);
}

}  // namespace
}  // namespace quorvane
