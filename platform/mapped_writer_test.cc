#include "platform/mapped_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/test_support.h"

namespace quorvane {
namespace {

TEST(MappedWriterTest, StoresOnlyWherePlacesHoldWhatTheyExpectAcrossWindows) {
  ScratchDirectory scratch;
  const int64_t length = (int64_t{9} << 20) + 123;  // more than two windows
  std::string bytes(static_cast<size_t>(length), '.');
  const int64_t middle = (int64_t{4} << 20) - 2;  // across the first window's end
  bytes.replace(0, 3, "ass");
  bytes.replace(middle, 4, "DaRn");
  bytes.replace(length - 4, 4, "darn");
  bytes.replace(100, 4, "XYZW");  // written over "darn" by another program
  bytes.replace(200, 4, "darn");
  scratch.Write("BOARD.BRD", bytes);
  int fd = open(scratch.Path("BOARD.BRD").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::vector<Replacement> replacements = {
      {0, "BEP", 3, "ASS"},
      {middle, "BEEP", 4, "DARN"},
      {100, "BEEP", 4, "DARN"},
      {200, "BEEP", 4, "DARN", PlaceState::kLocked},
      {length - 4, "BEEP", 4, "DARN"},
      {1, "BP", 2, "EP"},  // over the first one's beep word
  };
  {
    MappedWriter writer(fd, length);
    StoreResult result = writer.Store(replacements);
    EXPECT_EQ(result.handled, replacements.size());
    EXPECT_EQ(result.map_error, 0);
    EXPECT_FALSE(result.faulted);
    EXPECT_EQ(writer.Close(), 0);
  }
  close(fd);
  const PlaceState states[] = {PlaceState::kStored, PlaceState::kStored, PlaceState::kChanged,
                               PlaceState::kLocked, PlaceState::kStored, PlaceState::kStored};
  std::string expected = bytes;
  for (size_t i = 0; i < replacements.size(); ++i) {
    EXPECT_EQ(replacements[i].state, states[i]) << i;
    const Replacement& r = replacements[i];
    if (r.state == PlaceState::kStored) expected.replace(r.offset, r.length, r.text);
  }
  EXPECT_EQ(expected.substr(0, 3), "BBP");
  EXPECT_TRUE(scratch.Read("BOARD.BRD") == expected);
}

TEST(MappedWriterTest, AFileCutShortMeanwhileFaultsInsteadOfKillingTheRun) {
  ScratchDirectory scratch;
  scratch.Write("BOARD.BRD", std::string(20000, '.'));
  int fd = open(scratch.Path("BOARD.BRD").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  MappedWriter writer(fd, 20000);
  ASSERT_EQ(ftruncate(fd, 100), 0);
  std::vector<Replacement> replacements = {{10, "BEP", 3, "..."}, {19000, "BEP", 3, "..."}};
  StoreResult result = writer.Store(replacements);
  EXPECT_TRUE(result.faulted);
  EXPECT_EQ(result.handled, 1u);
  EXPECT_EQ(writer.Close(), 0);
  close(fd);
  EXPECT_EQ(scratch.Read("BOARD.BRD").substr(0, 16), "..........BEP...");
}

}  // namespace
}  // namespace quorvane
