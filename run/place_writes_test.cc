/*
 * Runs StoreByWrites on scratch files through a file system that counts calls and injects faults,
 * and SparseWindows on bare offsets. A store case writes a file, turns its places into
 * replacements, makes the call and compares states, call results and the bytes left in the file.
 * The read counts show how places were grouped into runs, which the bytes alone would not.
 */
#include "run/place_writes.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/fault_file_system.h"
#include "testing/test_support.h"

namespace quorvane {
namespace {

struct Place {
  int64_t offset;
  std::string text;
  std::string expected;
  PlaceState state = PlaceState::kPending;
};

// The result borrows the characters of `places` and copies none, so `places` must outlive it. One
// length, the text's, serves both strings: `expected` must be as long as `text`.
std::vector<Replacement> Replacements(const std::vector<Place>& places) {
  std::vector<Replacement> replacements;
  for (const Place& p : places) {
    Replacement r{p.offset, p.text.data(), static_cast<int64_t>(p.text.size())};
    r.expected = p.expected.data();
    r.state = p.state;
    replacements.push_back(r);
  }
  return replacements;
}

// The dots are also what the far places expect ("...."), so padding doubles as text to be
// replaced. A head longer than `size` would be cut.
std::string Padded(std::string head, size_t size) {
  head.resize(size, '.');
  return head;
}

// Each place is compared as the file stands after the writes before it, and only its own bytes
// are written; the places within reach of a run's first byte are read in one call.
TEST(StoreByWritesTest, StoresWhatHoldsAndLeavesTheRest) {
  constexpr PlaceState S = PlaceState::kStored, C = PlaceState::kChanged, L = PlaceState::kLocked;
  // The reach of a run that begins at 0. Four bytes at 16380 end at 16384 and join the run; at
  // 16381 they end at 16385 and need a second read.
  const auto far = static_cast<size_t>(kWriteRunBytes);
  struct Case {
    const char* name;
    std::string file;
    std::vector<Place> places;
    std::string after;
    std::vector<PlaceState> states;
    int reads;  // a read that meets the file's end takes one more to be sure
  };
  // The read counts follow from the runs. In the file cut short within a run, the run [2, 13) gets
  // 9 bytes and then none (2 reads); tried singly, the first place takes 1 read, and the second
  // gets 2 bytes and then none (2 more): 5. In the run of its own, the place at 3 lies before the
  // second run's begin, so it is read afresh and finds the P the first place wrote: "Pbe" matches
  // PBE.
  const Case cases[] = {
      {"two places, one read",
       "a darn b HeCk c",
       {{2, "BEEP", "DARN"}, {9, "BEEP", "HECK"}},
       "a BEEP b BEEP c",
       {S, S},
       1},
      {"a place changed since the scan",
       "a dorn b heck",
       {{2, "BEEP", "DARN"}, {9, "BEEP", "HECK"}},
       "a dorn b BEEP",
       {C, S},
       1},
      {"a later place over an earlier one's beep word",
       "darnbe darn",
       {{0, "BEEP", "DARN"}, {7, "BEEP", "DARN"}, {3, "BEP", "PBE"}},
       "BEEBEP BEEP",
       {S, S, S},
       1},
      {"the same in a run of its own",
       Padded("darnbe", far + 8),
       {{0, "BEEP", "DARN"}, {kWriteRunBytes, "BEEP", "...."}, {3, "BEP", "PBE"}},
       Padded("BEEBEP", far) + "BEEP....",
       {S, S, S},
       3},
      {"a place left alone before is passed by",
       "a darn b darn",
       {{2, "BEEP", "DARN", L}, {9, "BEEP", "DARN"}},
       "a darn b BEEP",
       {L, S},
       1},
      {"a place ending at the run's reach is in it",
       Padded("darn", far),
       {{0, "BEEP", "DARN"}, {kWriteRunBytes - 4, "BEEP", "...."}},
       Padded("BEEP", far - 4) + "BEEP",
       {S, S},
       1},
      {"one a byte further starts a run of its own",
       Padded("darn", far + 1),
       {{0, "BEEP", "DARN"}, {kWriteRunBytes - 3, "BEEP", "...."}},
       Padded("BEEP", far - 3) + "BEEP",
       {S, S},
       2},
      {"the file cut short within a run",
       "a darn b da",
       {{2, "BEEP", "DARN"}, {9, "BEEP", "DARN"}},
       "a BEEP b da",
       {S, C},
       5},
      {"the file cut short before the only place", "a da", {{2, "BEEP", "DARN"}}, "a da", {C}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    scratch.Write("B.BRD", c.file);
    std::unique_ptr<FileSystem> host = MakeHostFileSystem();
    FaultFileSystem file_system(*host);
    const int fd = file_system.Open(scratch.Path("B.BRD"), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    std::vector<Replacement> replacements = Replacements(c.places);
    WriteProblem problem = StoreByWrites(file_system, fd, replacements);
    // A place left as kChanged is no failure: the error stays 0 in all these cases.
    EXPECT_EQ(problem.error, 0);
    std::vector<PlaceState> states;
    for (const Replacement& r : replacements) states.push_back(r.state);
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(file_system.CountOf(Call::kRead), c.reads);
    EXPECT_EQ(file_system.Close(fd), 0);
    EXPECT_EQ(scratch.Read("B.BRD"), c.after);
  }
}

// A read or write the system fails ends the stores there, and says which it was; the places
// stored before it stay stored.
TEST(StoreByWritesTest, AFailedCallEndsTheStores) {
  struct Case {
    const char* name;
    std::function<void(FaultFileSystem&)> fault;
    WriteProblem problem;
    std::string after;
    // A failed or empty write returns before the place's state is set, so the second place stays
    // kPending. What became of the first shows in `after`.
    PlaceState second;
  };
  // Each place has a write of its own, so write 2 is the second place's. Shortened to 1 byte, it
  // is followed by a third write for the other 3. A write of 0 bytes becomes EIO, as trying again
  // might never end.
  const Case cases[] = {
      {"the second write",
       [](FaultFileSystem& fs) { fs.FailCall(Call::kWrite, 2, ENOSPC); },
       {ENOSPC, false},
       "a BEEP b heck",
       PlaceState::kPending},
      {"a write that writes nothing",
       [](FaultFileSystem& fs) { fs.ShortenCall(Call::kWrite, 2, 0); },
       {EIO, false},
       "a BEEP b heck",
       PlaceState::kPending},
      {"a short write, then the rest",
       [](FaultFileSystem& fs) { fs.ShortenCall(Call::kWrite, 2, 1); },
       {0, false},
       "a BEEP b BEEP",
       PlaceState::kStored},
      {"the read",
       [](FaultFileSystem& fs) { fs.FailCall(Call::kRead, 1, EIO); },
       {EIO, true},
       "a darn b heck",
       PlaceState::kPending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    scratch.Write("B.BRD", "a darn b heck");
    std::unique_ptr<FileSystem> host = MakeHostFileSystem();
    FaultFileSystem file_system(*host);
    const int fd = file_system.Open(scratch.Path("B.BRD"), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    c.fault(file_system);
    // The replacements point into the places: they must outlive the stores.
    const std::vector<Place> places = {{2, "BEEP", "DARN"}, {9, "BEEP", "HECK"}};
    std::vector<Replacement> replacements = Replacements(places);
    WriteProblem problem = StoreByWrites(file_system, fd, replacements);
    EXPECT_EQ(problem.error, c.problem.error);
    EXPECT_EQ(problem.read, c.problem.read);
    EXPECT_EQ(replacements[1].state, c.second);
    EXPECT_EQ(file_system.Close(fd), 0);
    EXPECT_EQ(scratch.Read("B.BRD"), c.after);
  }
}

// A window is sparse when its places stand fewer than the limit to a page they touch.
TEST(SparseWindowsTest, CountsThePagesEachWindowsPlacesTouch) {
  constexpr int64_t kWindow = 4 * kWritePageBytes;
  const std::string beep = "BEEP";
  // Only offsets and lengths count here, so every replacement can share the one text.
  auto at = [&](std::vector<int64_t> offsets) {
    std::vector<Replacement> replacements;
    for (int64_t offset : offsets) replacements.push_back({offset, beep.data(), 4});
    return replacements;
  };
  struct Case {
    const char* name;
    std::vector<int64_t> offsets;
    std::vector<char> sparse;
  };
  // Sparse means places < 2 * pages. Offset 4094 with 4 bytes reaches 4097, so it touches pages 0
  // and 1; with 4200 that makes 2 places on 2 pages, and 2 < 4. A window without places gives 0 <
  // 0, which is not sparse: hence the second 0 in most cases.
  const Case cases[] = {
      {"one place a page", {0, 4096, 8192, 12288}, {1, 0}},
      {"two a page is not fewer than two", {0, 100, 4096, 4200}, {0, 0}},
      {"three places on one page, one on another", {0, 10, 20, 8192}, {0, 0}},
      {"a place across two pages counts both", {4094, 4200}, {1, 0}},
      {"in any order", {12288, 0, 8192, 4096, 100}, {1, 0}},
      {"each window on its own", {0, 8, 16, 16384, 20480, 24576}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SparseWindows(at(c.offsets), 2 * kWindow, kWindow, 2), c.sparse);
  }
}

}  // namespace
}  // namespace quorvane
