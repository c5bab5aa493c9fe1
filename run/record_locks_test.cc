// MarkLocked against a table of locks that answers a query as a kernel may: with any one lock
// a write would meet, here the highest or the lowest, so that the order of the answers cannot
// hide a lock.
#include "run/record_locks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <vector>

#include "platform/file_system.h"

namespace quorvane {
namespace {

// kFirstByte answers as Windows can: with the first locked byte of the range alone.
enum class Answer { kHighest, kLowest, kFirstByte, kFails };

// A file system that knows only locks. A lock of length 0 reaches to the end of the file.
class LockTable : public FileSystem {
 public:
  LockTable(std::vector<ByteRange> locks, Answer answer)
      : locks_(std::move(locks)), answer_(answer) {}

  int FindLock(int, ByteRange range, ByteRange* lock) override {
    ++queries;
    if (answer_ == Answer::kFails || (fails && fails(range))) return -EIO;
    const ByteRange* met = nullptr;
    for (const ByteRange& l : locks_) {
      const bool overlaps = (l.length == 0 || l.offset + l.length > range.offset) &&
                            l.offset < range.offset + range.length;
      if (!overlaps) continue;
      if (met == nullptr || (answer_ == Answer::kHighest) == (l.offset > met->offset)) met = &l;
    }
    if (met == nullptr) return 0;
    *lock = *met;
    if (answer_ == Answer::kFirstByte) {
      int64_t first = INT64_MAX;
      for (const ByteRange& l : locks_) {
        const bool overlaps = (l.length == 0 || l.offset + l.length > range.offset) &&
                              l.offset < range.offset + range.length;
        if (overlaps) first = std::min(first, std::max(l.offset, range.offset));
      }
      *lock = {first, 1};
    }
    return 1;
  }
  bool NamesWholeLocks() const override { return answer_ != Answer::kFirstByte; }

  int Open(const std::string&, int, mode_t) override { return -ENOSYS; }
  int64_t ReadAt(int, void*, size_t, int64_t) override { return -ENOSYS; }
  int64_t WriteAt(int, const void*, size_t, int64_t) override { return -ENOSYS; }
  int Status(int, FileStatus*) override { return -ENOSYS; }
  int StatusOf(const std::string&, FileStatus*) override { return -ENOSYS; }
  int Close(int) override { return 0; }
  int Unlink(const std::string&) override { return -ENOSYS; }
  int ListDirectory(const std::string&, std::vector<DirectoryEntry>*) override { return -ENOSYS; }
  std::string CurrentDirectory() override { return ""; }

  int queries = 0;
  std::function<bool(const ByteRange&)> fails;  // the queries that fail, by the range asked

 private:
  std::vector<ByteRange> locks_;
  Answer answer_;
};

// The offsets of `places` (4 bytes each) that MarkLocked leaves locked.
std::vector<int64_t> LockedPlaces(const std::vector<ByteRange>& locks, Answer answer,
                                  const std::vector<int64_t>& places) {
  LockTable table(locks, answer);
  std::vector<Replacement> replacements;
  for (int64_t offset : places) replacements.push_back({offset, "BEEP", 4});
  MarkLocked(table, 3, replacements);
  std::vector<int64_t> locked;
  for (const Replacement& r : replacements) {
    EXPECT_TRUE(r.state == PlaceState::kLocked || r.state == PlaceState::kPending);
    if (r.state == PlaceState::kLocked) locked.push_back(r.offset);
  }
  return locked;
}

TEST(RecordLocksTest, FindsEveryLockWhateverLockTheSystemNamesFirst) {
  // Records of 64 bytes, a place at 10 bytes into each.
  std::vector<int64_t> places;
  for (int64_t record = 0; record < 8; ++record) places.push_back(record * 64 + 10);
  struct Case {
    const char* name;
    std::vector<ByteRange> locks;
    std::vector<int64_t> locked;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"two records, the higher one locked first", {{256, 64}, {192, 64}}, {202, 266}},
      {"two records, the lower one locked first", {{192, 64}, {256, 64}}, {202, 266}},
      {"three apart", {{0, 64}, {448, 64}, {200, 4}}, {10, 202, 458}},
      {"one byte of a place", {{205, 1}}, {202}},
      {"to the end of the file", {{300, 0}}, {330, 394, 458}},
      {"to the end, with one below", {{300, 0}, {10, 1}}, {10, 330, 394, 458}},
      {"touching a place on either side, not covering it", {{6, 4}, {78, 4}}, {}},
      {"one byte short of a place on either side", {{7, 4}, {77, 4}}, {10, 74}},
      {"over every place", {{0, 1000}}, places},
      {"many small ones",
       {{10, 1}, {75, 1}, {138, 1}, {203, 1}, {266, 1}},
       {10, 74, 138, 202, 266}},
  };
  for (const Case& c : cases) {
    for (Answer answer : {Answer::kHighest, Answer::kLowest}) {
      EXPECT_EQ(LockedPlaces(c.locks, answer, places), c.locked)
          << c.name << (answer == Answer::kHighest ? ", highest first" : ", lowest first");
    }
  }
}

TEST(RecordLocksTest, WindowLocksAskOnceAWindowAndFindEveryLockInIt) {
  constexpr int64_t kWindow = WindowLocks::kWindowBytes;
  // Locks in the first window in an order that hides the lower one, one across the edge of
  // the second window, one to the end of the file in the fourth.
  const std::vector<ByteRange> locks = {
      {256, 64}, {192, 64}, {kWindow - 2, 4}, {3 * kWindow + 100, 0}};
  for (Answer answer : {Answer::kHighest, Answer::kLowest, Answer::kFirstByte}) {
    LockTable table(locks, answer);
    WindowLocks window_locks(table, 3);
    std::vector<Replacement> replacements = {{10, "BEEP", 4},
                                             {200, "BEEP", 4},
                                             {300, "BEEP", 4},
                                             {400, "BEEP", 4},
                                             {kWindow - 3, "BEEP", 4},
                                             {kWindow + 1, "BEEP", 4},
                                             {kWindow + 10, "BEEP", 4},
                                             {3 * kWindow + 50, "BEEP", 4},
                                             {3 * kWindow + 200, "BEEP", 4}};
    // Two batches in the first window, then the rest.
    window_locks.Mark(std::span(replacements).subspan(0, 2));
    window_locks.Mark(std::span(replacements).subspan(2, 3));
    window_locks.Mark(std::span(replacements).subspan(5));
    std::vector<int64_t> locked;
    for (const Replacement& r : replacements) {
      if (r.state == PlaceState::kLocked) locked.push_back(r.offset);
    }
    EXPECT_EQ(locked,
              (std::vector<int64_t>{200, 300, kWindow - 3, kWindow + 1, 3 * kWindow + 200}));
    EXPECT_EQ(window_locks.queries(), 3);  // windows 0, 1 and 3
  }
}

// A lock over most of a window, on a host that names only the first locked byte: each place
// of the window is asked about once, never each locked byte.
TEST(RecordLocksTest, WhereOnlyTheFirstLockedByteIsNamedEachPlaceIsAsked) {
  constexpr int64_t kWindow = WindowLocks::kWindowBytes;
  for (const ByteRange& lock : {ByteRange{300, 0}, ByteRange{300, kWindow}}) {
    LockTable table({lock}, Answer::kFirstByte);
    WindowLocks window_locks(table, 3);
    std::vector<Replacement> replacements;
    for (int64_t offset = 10; offset < kWindow; offset += 64 * 1024) {
      replacements.push_back({offset, "BEEP", 4});
    }
    replacements.push_back({298, "BEEP", 4});  // its last two bytes locked
    replacements.push_back({294, "BEEP", 4});  // just below the lock
    window_locks.Mark(replacements);
    int locked = 0;
    for (const Replacement& r : replacements) {
      EXPECT_EQ(r.state == PlaceState::kLocked, r.offset + r.length > 300) << r.offset;
      locked += r.state == PlaceState::kLocked;
    }
    EXPECT_EQ(locked, static_cast<int>(replacements.size()) - 2);
    EXPECT_EQ(table.queries, 1 + static_cast<int>(replacements.size()));
  }
}

TEST(RecordLocksTest, AFailedQueryCountsAsALockOverItsRange) {
  const std::vector<int64_t> places = {0, 100, 1000};
  EXPECT_EQ(LockedPlaces({}, Answer::kFails, places), places);
  // Records of 64 bytes, a place 10 bytes into each, one lock over the record at 256: a query
  // that fails, wherever it falls among those asked, leaves the places it asked about alone
  // and the rest as answered.
  std::vector<int64_t> records;
  for (int64_t record = 0; record < 8; ++record) records.push_back(record * 64 + 10);
  struct Case {
    const char* name;
    std::function<bool(const ByteRange&)> fails;
    std::vector<int64_t> locked;
  };
  const Case cases[] = {
      {"none fails", nullptr, {266}},
      {"the first, over every place", [](const ByteRange& r) { return r.offset == 10; },
       records},
      {"the one above the lock", [](const ByteRange& r) { return r.offset >= 320; },
       {266, 330, 394, 458}},
      {"the one below the lock", [](const ByteRange& r) { return r.offset + r.length <= 256; },
       {10, 74, 138, 202, 266}},
  };
  for (const Case& c : cases) {
    for (Answer answer : {Answer::kHighest, Answer::kLowest}) {
      LockTable table({{256, 64}}, answer);
      table.fails = c.fails;
      std::vector<Replacement> replacements;
      for (int64_t offset : records) replacements.push_back({offset, "BEEP", 4});
      MarkLocked(table, 3, replacements);
      std::vector<int64_t> locked;
      for (const Replacement& r : replacements) {
        if (r.state == PlaceState::kLocked) locked.push_back(r.offset);
      }
      EXPECT_EQ(locked, c.locked) << c.name;
    }
  }
  // The stores ask once a window: a failure there leaves every place of the window alone, and
  // the next window is asked afresh. Where only a locked byte is named (Windows), a place under
  // the window's lock, or a window whose query failed, is asked on its own, and a failure of
  // that query leaves it alone too.
  constexpr int64_t kWindow = WindowLocks::kWindowBytes;
  constexpr PlaceState kLocked = PlaceState::kLocked, kPending = PlaceState::kPending;
  struct WindowCase {
    const char* name;
    Answer answer;
    std::function<bool(const ByteRange&)> fails;
    std::vector<PlaceState> states;
  };
  const WindowCase window_cases[] = {
      {"whole locks, the window's query", Answer::kHighest,
       [](const ByteRange& r) { return r.offset == 0; }, {kLocked, kLocked, kPending}},
      {"first byte, the window's query", Answer::kFirstByte,
       [](const ByteRange& r) { return r.offset == 0; }, {kPending, kLocked, kPending}},
      {"first byte, a place's own query", Answer::kFirstByte,
       [](const ByteRange& r) { return r.offset == 20 && r.length == 4; },
       {kLocked, kLocked, kPending}},
  };
  for (const WindowCase& c : window_cases) {
    LockTable table({{5000, 4}}, c.answer);
    table.fails = c.fails;
    std::vector<Replacement> replacements = {
        {20, "BEEP", 4}, {4998, "BEEP", 4}, {kWindow + 10, "BEEP", 4}};
    WindowLocks window_locks(table, 3);
    window_locks.Mark(replacements);
    for (size_t i = 0; i < replacements.size(); ++i) {
      EXPECT_EQ(replacements[i].state, c.states[i]) << c.name << ", place " << i;
    }
  }
}

TEST(RecordLocksTest, AsksOnceWhenNoLockIsHeldAndNotAtAllForNothingPending) {
  LockTable table({}, Answer::kHighest);
  std::vector<Replacement> replacements = {{10, "BEEP", 4}, {5000, "BEEP", 4}};
  MarkLocked(table, 3, replacements);
  EXPECT_EQ(table.queries, 1);
  MarkLocked(table, 3, {});
  EXPECT_EQ(table.queries, 1);
}

}  // namespace
}  // namespace quorvane
