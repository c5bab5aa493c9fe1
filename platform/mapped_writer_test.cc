#include "platform/mapped_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/test_support.h"

namespace quorvane {
namespace {

TEST(MappedWriterTest, StoresOnlyTheReplacedBytesAcrossWindows) {
  ScratchDirectory scratch;
  const int64_t length = (int64_t{9} << 20) + 123;  // more than two windows
  scratch.Write("BOARD.BRD", std::string(static_cast<size_t>(length), '.'));
  int fd = open(scratch.Path("BOARD.BRD").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const std::vector<Replacement> replacements = {
      {0, "BEP", 3}, {(int64_t{4} << 20) - 2, "BEEP", 4}, {length - 4, "BEEP", 4}, {5, "BP", 2}};
  {
    MappedWriter writer(fd, length);
    StoreResult result = writer.Store(replacements);
    EXPECT_EQ(result.stored, replacements.size());
    EXPECT_EQ(result.map_error, 0);
    EXPECT_FALSE(result.faulted);
    EXPECT_EQ(writer.Close(), 0);
  }
  close(fd);
  std::string expected(static_cast<size_t>(length), '.');
  for (const Replacement& r : replacements) expected.replace(r.offset, r.length, r.text);
  EXPECT_TRUE(scratch.Read("BOARD.BRD") == expected);
}

TEST(MappedWriterTest, AFileCutShortMeanwhileFaultsInsteadOfKillingTheRun) {
  ScratchDirectory scratch;
  scratch.Write("BOARD.BRD", std::string(20000, '.'));
  int fd = open(scratch.Path("BOARD.BRD").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  MappedWriter writer(fd, 20000);
  ASSERT_EQ(ftruncate(fd, 100), 0);
  const std::vector<Replacement> replacements = {{10, "BEP", 3}, {19000, "BEP", 3}};
  StoreResult result = writer.Store(replacements);
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.stored, 1u);
  EXPECT_EQ(writer.Close(), 0);
  close(fd);
  EXPECT_EQ(scratch.Read("BOARD.BRD").substr(0, 16), "..........BEP...");
}

}  // namespace
}  // namespace quorvane
