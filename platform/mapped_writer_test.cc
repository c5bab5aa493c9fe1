#include "platform/mapped_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/mman.h>
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace quorvane {
namespace {

// Where views of a file may begin: a page, or on Windows the allocation granularity.
int64_t ViewUnit() {
#ifdef _WIN32
  return 64 * 1024;
#else
  return sysconf(_SC_PAGESIZE);
#endif
}

// A window of `window` bytes mapped at the file's start by a first replacement, then a
// replacement that ends `past` bytes beyond it, for every `past` from ending at its last byte
// to starting at its end; each must land whole, whatever the window's edges. Replacements come
// in ascending order within a word's pass, but a later word's pass starts lower again.
// With a `reach`, the places in it are stored through the reach mapped at once, and those
// outside it through windows of their own.
void ExpectStoredAtTheEdges(int64_t window, bool default_window, FileReach reach = {}) {
  const int64_t length = 2 * window + 123;
  ScratchDirectory scratch;
  scratch.Write("BOARD.BRD", std::string(static_cast<size_t>(length), '.'));
  int fd = open(scratch.Path("BOARD.BRD").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::string expected(static_cast<size_t>(length), '.');
  for (int64_t past = 0; past <= 4; ++past) {
    // Then, back from a window that starts at `later`, one that ends `past` bytes into it.
    const int64_t later = window / 2 * 3;
    std::vector<Replacement> replacements = {
        {0, "BEP", 3},         {5, "BP", 2},                 {window - 4 + past, "BEEP", 4},
        {later + 8, "BEP", 3}, {later - 4 + past, "XYZ", 3}, {length - 4, "BEEP", 4}};
    std::vector<std::string> held;  // what each place holds now
    held.reserve(replacements.size());
    for (Replacement& r : replacements) {
      r.expected = held.emplace_back(expected.substr(r.offset, r.length)).data();
    }
    MappedWriter writer = default_window ? MappedWriter(fd, length)
                                         : MappedWriter(fd, length, window, reach);
    StoreResult result = writer.Store(replacements);
    EXPECT_EQ(result.handled, replacements.size()) << "past " << past;
    EXPECT_EQ(result.map_error, 0) << "past " << past;
    EXPECT_FALSE(result.faulted) << "past " << past;
    EXPECT_EQ(writer.Close(), 0);
    for (const Replacement& r : replacements) expected.replace(r.offset, r.length, r.text);
  }
  close(fd);
  EXPECT_TRUE(scratch.Read("BOARD.BRD") == expected)
      << "window " << window << ", reach " << reach.begin << "-" << reach.end;
}

TEST(MappedWriterTest, StoresOnlyTheReplacedBytesAtTheEdgesOfWindows) {
  // A window of two pages (on Windows, of two units of the allocation granularity, where views
  // begin), and the window the program maps.
  const int64_t page = ViewUnit();
  ExpectStoredAtTheEdges(2 * page, false);
  ExpectStoredAtTheEdges(kMappedWindowBytes, true);
  // A reach of the whole file; one from a byte inside the first page, past the file's end; and
  // reaches that leave places out before, after (one ending where a place runs over its last
  // byte) and on both sides: each place stored once whichever way it is mapped, the reach
  // mapped again after a place outside it.
  const int64_t length = 4 * page + 123;
  const FileReach reaches[] = {{0, length},       {7, length + page}, {page, length},
                               {0, 3 * page / 2}, {0, 2 * page},      {page, 3 * page},
                               {length, length + 5}};
  for (const FileReach& reach : reaches) ExpectStoredAtTheEdges(2 * page, false, reach);
}

#ifdef __linux__
// The resident bytes of this process's mappings of the file `path` (its lines in smaps).
int64_t ResidentBytesOf(const std::string& path) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool ours = false;
  int64_t kib = 0;
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first.find('-') != std::string::npos && first.back() != ':') {  // a mapping's first line
      ours = line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(),
                                                        path) == 0;
    } else if (ours && first == "Rss:") {
      int64_t size = 0;
      fields >> size;
      kib += size;
    }
  }
  return kib * 1024;
}
#endif

TEST(MappedWriterTest, AReachHoldsTheMemoryOfAWindowOnly) {
  // A place on every page of a 32 MiB file, stored through a reach of the whole file in
  // windows of 64 KiB: the pages of each window left are let go, so the mapping holds at most
  // about a window (and a large folio, the kernel mapping one whole), not the file.
#ifndef __linux__
  GTEST_SKIP() << "what a mapping holds is read from Linux's /proc/self/smaps";
#else
  const int64_t length = int64_t{32} << 20, page = sysconf(_SC_PAGESIZE);
  ScratchDirectory scratch;
  scratch.Write("BOARD.BRD", std::string(static_cast<size_t>(length), '.'));
  const std::string path = scratch.Path("BOARD.BRD");
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::vector<Replacement> replacements;
  for (int64_t at = 100; at < length; at += page) replacements.push_back({at, "BEP", 3, "..."});
  MappedWriter writer(fd, length, 64 * 1024, {0, length});
  StoreResult result = writer.Store(replacements);
  EXPECT_EQ(result.handled, replacements.size());
  EXPECT_FALSE(result.faulted);
  const int64_t resident = ResidentBytesOf(path);
  EXPECT_GT(resident, 0);  // the file's mapping is the one measured
  // qemu's user-mode emulation keeps pages of the mapping the program let go (so does its
  // x86-64 one on an x86-64 host): there the bytes are checked, not what the mapping holds.
  const char* emulator = getenv("QUORVANE_EMULATOR");
  const bool emulated = emulator != nullptr && *emulator != '\0';
  if (!emulated) {
    EXPECT_LT(resident, int64_t{4} << 20);
  }
  EXPECT_EQ(writer.Close(), 0);
  EXPECT_EQ(ResidentBytesOf(path), 0);
  close(fd);
  const std::string bytes = scratch.Read("BOARD.BRD");
  for (const Replacement& r : replacements) {
    ASSERT_EQ(r.state, PlaceState::kStored);
    ASSERT_EQ(bytes.compare(static_cast<size_t>(r.offset), 3, "BEP"), 0) << r.offset;
  }
  if (emulated) {
    GTEST_SKIP() << "the emulator keeps mapped the pages let go: " << resident
                 << " bytes resident, not judged";
  }
#endif
}

TEST(MappedWriterTest, AWindowBeginsJustBeforeItsPlaceAndReachesTheFileEndWhereItCan) {
  constexpr int64_t kUnit = 4096, kWindow = 16 * kUnit;
  struct Case {
    int64_t offset, file_length;
    WindowSpan span;
  } cases[] = {
      {100, 1000, {0, 1000}},                       // a file shorter than a window: all of it
      {60000, kWindow, {0, kWindow}},               // as long as a window
      {2000, 1 << 20, {0, kWindow}},                // a place near the start
      {100000, 1 << 20, {94208, 67232}},            // a sixteenth before the place, to a unit
      {1000000, (1 << 20) + 123, {983040, 65659}},  // pulled back to end at the file's end
  };
  for (const Case& c : cases) {
    const WindowSpan span = WindowFor(c.offset, c.file_length, kWindow, kUnit);
    EXPECT_EQ(span.offset, c.span.offset) << c.offset;
    EXPECT_EQ(span.length, c.span.length) << c.offset;
  }
}

// Places in the order a board's batches give them: a later word's places trail the first
// word's, below the first place of all at the file's start and across a window's edge.
TEST(MappedWriterTest, AWindowServesThePlacesThatTrailTheOneThatMappedIt) {
  const int64_t unit = ViewUnit();
  const int64_t window = 16 * unit;
  struct Case {
    int64_t file_length, window_bytes;
    std::vector<int64_t> offsets;
    int64_t windows;
  } cases[] = {
      {3 * unit + 5, window, {2 * unit, 100, 3 * unit, 0}, 1},
      {8 * window, window, {2 * window + 40, 2 * window - 300, 2 * window + 90, 2 * window - 8}, 1},
      {8 * window, window, {2 * window + 40, 2 * window - 300, 5 * window, 2 * window}, 3},
      // the run's own window over a file a little shorter
      {kMappedWindowBytes - 7, kMappedWindowBytes, {kMappedWindowBytes / 2, 5, 4096}, 1},
  };
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    scratch.Write("BOARD.BRD", std::string(static_cast<size_t>(c.file_length), '.'));
    int fd = open(scratch.Path("BOARD.BRD").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::vector<Replacement> replacements;
    for (int64_t offset : c.offsets) replacements.push_back({offset, "BEEP", 4, "...."});
    MappedWriter writer(fd, c.file_length, c.window_bytes);
    StoreResult result = writer.Store(replacements);
    EXPECT_EQ(result.handled, replacements.size());
    EXPECT_EQ(writer.windows_mapped(), c.windows) << c.offsets.front();
    EXPECT_EQ(writer.Close(), 0);
    close(fd);
    std::string expected(static_cast<size_t>(c.file_length), '.');
    for (const Replacement& r : replacements) {
      EXPECT_EQ(r.state, PlaceState::kStored);
      expected.replace(static_cast<size_t>(r.offset), 4, "BEEP");
    }
    EXPECT_TRUE(scratch.Read("BOARD.BRD") == expected) << c.offsets.front();
  }
}

TEST(MappedWriterTest, StoresOnlyWherePlacesHoldWhatTheyExpect) {
  ScratchDirectory scratch;
  std::string bytes(1000, '.');
  bytes.replace(0, 3, "ass");
  bytes.replace(100, 4, "XYZW");  // written over "darn" by another program
  bytes.replace(200, 4, "darn");
  bytes.replace(300, 4, "DaRn");
  scratch.Write("BOARD.BRD", bytes);
  int fd = open(scratch.Path("BOARD.BRD").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::vector<Replacement> replacements = {
      {0, "BEP", 3, "ASS"},
      {100, "BEEP", 4, "DARN"},
      {200, "BEEP", 4, "DARN", PlaceState::kLocked},
      {300, "BEEP", 4, "DARN"},
      {1, "BP", 2, "EP"},  // over the first one's beep word
  };
  {
    MappedWriter writer(fd, 1000);
    StoreResult result = writer.Store(replacements);
    EXPECT_EQ(result.handled, replacements.size());
    EXPECT_FALSE(result.faulted);
  }
  close(fd);
  const PlaceState states[] = {PlaceState::kStored, PlaceState::kChanged, PlaceState::kLocked,
                               PlaceState::kStored, PlaceState::kStored};
  std::string expected = bytes;
  for (size_t i = 0; i < replacements.size(); ++i) {
    EXPECT_EQ(replacements[i].state, states[i]) << i;
    const Replacement& r = replacements[i];
    if (r.state == PlaceState::kStored) expected.replace(r.offset, r.length, r.text);
  }
  EXPECT_EQ(expected.substr(0, 3), "BBP");
  EXPECT_EQ(scratch.Read("BOARD.BRD"), expected);
}

TEST(MappedWriterTest, AReplacementPastTheFileIsAMapError) {
  ScratchDirectory scratch;
  scratch.Write("BOARD.BRD", std::string(100, '.'));
  int fd = open(scratch.Path("BOARD.BRD").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::vector<Replacement> replacements = {{10, "BEP", 3, "..."}, {98, "BEP", 3, "..."}};
  {
    MappedWriter writer(fd, 100);
    StoreResult result = writer.Store(replacements);
    EXPECT_EQ(result.handled, 1u);
    EXPECT_EQ(result.map_error, EINVAL);
    EXPECT_FALSE(result.faulted);
  }
  close(fd);
  EXPECT_EQ(scratch.Read("BOARD.BRD"), std::string(10, '.') + "BEP" + std::string(87, '.'));
}

TEST(MappedWriterTest, AFileCutShortMeanwhileFaultsInsteadOfKillingTheRun) {
  // In a window of its own, and in a reach of the whole file mapped at once.
  for (const FileReach reach : {FileReach{}, FileReach{0, 20000}}) {
    ScratchDirectory scratch;
    scratch.Write("BOARD.BRD", std::string(20000, '.'));
    int fd = open(scratch.Path("BOARD.BRD").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    MappedWriter writer(fd, 20000, kMappedWindowBytes, reach);
    ASSERT_EQ(ftruncate(fd, 100), 0);
    std::vector<Replacement> replacements = {{10, "BEP", 3, "..."}, {19000, "BEP", 3, "..."}};
    StoreResult result = writer.Store(replacements);
    EXPECT_TRUE(result.faulted) << reach.end;
    EXPECT_EQ(result.handled, 1u) << reach.end;
    EXPECT_EQ(writer.Close(), 0);
    close(fd);
    EXPECT_EQ(scratch.Read("BOARD.BRD").substr(0, 16), "..........BEP...");
  }
}

TEST(MappedWriterTest, ABusErrorOutsideAStoreIsNotCaught) {
  // Once a writer has set up its fault handling, a bus error elsewhere still ends the program.
#ifdef _WIN32
  GTEST_SKIP() << "a bus error is POSIX's (the Windows writer sets up no fault handling)";
#else
  ScratchDirectory scratch;
  scratch.Write("BOARD.BRD", std::string(20000, '.'));
  int fd = open(scratch.Path("BOARD.BRD").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  MappedWriter writer(fd, 20000);
  EXPECT_EXIT(
      {
        void* map = mmap(nullptr, 20000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED || ftruncate(fd, 100) != 0) _exit(3);
        static_cast<volatile char*>(map)[19000] = 'x';
        _exit(0);
      },
      [](int status) {
        // Killed by the bus error, or ended by a sanitizer's report of it.
        return WIFSIGNALED(status) ? WTERMSIG(status) == SIGBUS
                                   : WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3;
      },
      "");
  close(fd);
#endif
}

}  // namespace
}  // namespace quorvane
