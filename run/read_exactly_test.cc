/*
 * Runs ReadExactly against a ten-byte scratch file, through a file system that can shorten or fail
 * chosen reads, and checks the bytes or the error of each case.
 */
#include "run/read_exactly.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>

#include "testing/fault_file_system.h"
#include "testing/test_support.h"

namespace quorvane {
namespace {

TEST(ReadExactlyTest, ReadsAllOrSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(FaultFileSystem&)> faults;
    int64_t offset;
    size_t count;
    bool read;
    // Zero both for success and for a file that ends early; `read` tells the two apart.
    int error;
  };
  const Case cases[] = {
      {"whole", {}, 2, 6, true, 0},
      {"short counts", [](FaultFileSystem& fs) { fs.ShortenCall(Call::kRead, 1, 1); }, 0, 10, true,
       0},
      {"to the last byte", {}, 9, 1, true, 0},
      {"past the end", {}, 8, 3, false, 0},
      {"a failed read", [](FaultFileSystem& fs) { fs.FailCall(Call::kRead, 2, EIO); }, 0, 10, false,
       EIO},
  };
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    scratch.Write("B.BRD", "0123456789");
    std::unique_ptr<FileSystem> posix = MakeHostFileSystem();
    FaultFileSystem file_system(*posix);
    int fd = file_system.Open(scratch.Path("B.BRD"), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    // An empty function tests false, so cases given {} run without faults.
    if (c.faults) {
      c.faults(file_system);
      // Leaves bytes to fetch after the first read; otherwise the second, the one set to fail,
      // might never be made.
      if (c.error != 0) file_system.ShortenCall(Call::kRead, 1, 1);
    }
    std::string buffer(c.count, '?');
    Expected<> result = ReadExactly(file_system, fd, buffer.data(), c.count, c.offset);
    EXPECT_EQ(static_cast<bool>(result), c.read) << c.name;
    if (c.read) {
      EXPECT_EQ(buffer, std::string("0123456789").substr(c.offset, c.count)) << c.name;
    } else {
      EXPECT_EQ(result.problem().error, c.error) << c.name;
    }
    EXPECT_EQ(file_system.Close(fd), 0);
  }
}

}  // namespace
}  // namespace quorvane
