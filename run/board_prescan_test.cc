#include "run/board_prescan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/letter_case.h"
#include "run/journal.h"
#include "testing/fault_file_system.h"
#include "testing/test_support.h"

namespace quorvane {
namespace {

// A file in memory that writes down what the engine (or a replay) asks of it, and stores a
// replacement only where its place holds what the replacement expects.
class TracedFile : public EngineFile, public BlockObserver {
 public:
  explicit TracedFile(std::string data) : data_(std::move(data)) {}

  FileAnswer Read(int64_t offset, char* buffer, size_t count) override {
    data_.copy(buffer, count, static_cast<size_t>(offset));
    return FileAnswer::kGoOn;
  }
  FileAnswer Write(std::span<Replacement> replacements) override {
    trace_ += "write";
    for (Replacement& r : replacements) {
      std::string_view place(data_.data() + r.offset, static_cast<size_t>(r.length));
      if (HoldsExpected(place.data(), r.expected, r.length)) {
        data_.replace(static_cast<size_t>(r.offset), place.size(), r.text, place.size());
        r.state = PlaceState::kStored;
      } else {
        r.state = PlaceState::kChanged;
      }
      trace_ += " " + std::to_string(r.offset);
    }
    trace_ += "\n";
    return FileAnswer::kGoOn;
  }
  void BlockRead(int64_t numerator) override { trace_ += "block " + std::to_string(numerator) + "\n"; }
  void BlocksRead(int64_t first, int64_t step, int64_t count) override {
    trace_ += "blocks " + std::to_string(first) + " " + std::to_string(step) + " " +
              std::to_string(count) + "\n";
  }

  std::string data_;
  std::string trace_;
};

std::string RandomText(std::mt19937& random, size_t size, const std::vector<std::string>& words) {
  std::string text(size, ' ');
  for (char& c : text) c = "abcdeEPBxy \n"[random() % 12];
  for (size_t i = 0; i + 8 < size; i += 1 + random() % 400) {
    const std::string& word = words[random() % words.size()];
    text.replace(i, word.size(), word);
  }
  return text;
}

std::string Write(ScratchDirectory& scratch, const std::string& name, const std::string& data) {
  std::string path = scratch.Path(name);
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

struct Case {
  size_t size;
  int64_t block_size;
};

// A replay asks the file and the progress for exactly what the engine asks for when it runs
// over the file itself, and leaves the same bytes.
TEST(BoardPrescanTest, ReplayMakesTheEngineRun) {
  const std::vector<std::string> words = {"DARN", "EEP", "BEE", "HECK"};
  const std::vector<std::string> spelled = {"darn", "Eep", "bee", "HeCk", "beep"};
  std::unique_ptr<FileSystem> file_system = MakeHostFileSystem();
  std::mt19937 random(3);
  for (Case c : {Case{0, 10000}, Case{5, 10}, Case{3000, 10}, Case{70000, 97}, Case{300000, 10000}}) {
    SCOPED_TRACE(c.size);
    ScratchDirectory scratch;
    std::vector<std::string> texts, paths;
    for (int board = 0; board < 3; ++board) {
      texts.push_back(RandomText(random, c.size, spelled));
      paths.push_back(Write(scratch, "B" + std::to_string(board), texts.back()));
    }
    EngineOptions options;
    options.block_size = c.block_size;
    options.chunk = 4096;
    BoardPrescan prescan(*file_system, words, paths, 3, options);
    for (size_t board = 0; board < texts.size(); ++board) {
      TracedFile live(texts[board]);
      int64_t live_numerator = 7;
      int64_t live_count = RunCensorEngine(words, static_cast<int64_t>(c.size), live, live,
                                           live_numerator, options).stored;
      std::unique_ptr<BoardScan> scan = prescan.Take(board);
      ASSERT_NE(scan, nullptr);
      TracedFile replayed(texts[board]);
      int64_t numerator = 7;
      EXPECT_EQ(ReplayBoardScan(*scan, replayed, replayed, numerator).stored, live_count);
      EXPECT_EQ(numerator, live_numerator);
      EXPECT_EQ(replayed.trace_, live.trace_);
      EXPECT_EQ(replayed.data_, live.data_);
    }
  }
}

// A place that another program changed after the scan saw it is left alone and not counted.
TEST(BoardPrescanTest, ReplayLeavesAPlaceChangedSinceTheScan) {
  ScratchDirectory scratch;
  std::string text = "one darn two darn three darn";
  std::vector<std::string> paths = {Write(scratch, "A", text)};
  std::unique_ptr<FileSystem> file_system = MakeHostFileSystem();
  BoardPrescan prescan(*file_system, {"DARN"}, paths, 1);
  std::unique_ptr<BoardScan> scan = prescan.Take(0);
  ASSERT_NE(scan, nullptr);
  text.replace(13, 4, "XYZW");
  TracedFile file(text);
  int64_t numerator = 0;
  EXPECT_EQ(ReplayBoardScan(*scan, file, file, numerator).stored, 2);
  EXPECT_EQ(file.data_, "one BEEP two XYZW three BEEP");
}

// Boards that cannot be read, and records beyond the budget, are left to the run.
TEST(BoardPrescanTest, NoRecordForWhatCannotBeRecorded) {
  ScratchDirectory scratch;
  std::string many(4 * BoardPrescan::kReplacementBudget / 3 * 4, ' ');
  for (size_t i = 0; i + 4 <= many.size(); i += 4) many.replace(i, 3, "BEE");
  std::vector<std::string> paths = {scratch.Path("missing"), scratch.Path(""),
                                    Write(scratch, "many", many), Write(scratch, "one", "a bee")};
  std::unique_ptr<FileSystem> file_system = MakeHostFileSystem();
  BoardPrescan prescan(*file_system, {"BEE"}, paths, 4);
  EXPECT_EQ(prescan.Take(0), nullptr);
  EXPECT_EQ(prescan.Take(1), nullptr);
  EXPECT_EQ(prescan.Take(2), nullptr);
  std::unique_ptr<BoardScan> one = prescan.Take(3);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->replacements().size(), 1u);
  EXPECT_EQ(one->file_length, 5);
}

// A scan that a read of its board stops short (the first read, or one after batches were
// recorded) is not kept: the run censors that board itself. One read through to the end is.
TEST(BoardPrescanTest, AScanStoppedByAFailedReadIsNotKept) {
  ScratchDirectory scratch;
  std::string text(20000, ' ');
  for (size_t i = 0; i + 4 <= text.size(); i += 250) text.replace(i, 4, "darn");
  const std::vector<std::string> paths = {Write(scratch, "A", text)};
  std::unique_ptr<FileSystem> host = MakeHostFileSystem();
  EngineOptions options;
  options.chunk = 4096;  // five reads
  for (int failing : {1, 3, 0}) {
    SCOPED_TRACE(failing);
    FaultFileSystem faults(*host);
    if (failing > 0) faults.FailCall(Call::kRead, failing, EIO);
    BoardPrescan prescan(faults, {"DARN"}, paths, 0, options);
    ASSERT_TRUE(prescan.ScanHere(0));
    std::unique_ptr<BoardScan> scan = prescan.Take(0);
    EXPECT_GE(faults.CountOf(Call::kRead), failing == 0 ? 5 : failing);
    if (failing > 0) {
      EXPECT_EQ(scan, nullptr);
    } else {
      ASSERT_NE(scan, nullptr);
      EXPECT_EQ(scan->replacements().size(), 80u);
    }
  }
}

// A broken promise (an engine's std::logic_error, here raised by the board's read) is no
// reason to leave a board to the run: it is never swallowed as a scan not kept.
TEST(BoardPrescanTest, ALogicErrorIsNeverTakenForAScanNotKept) {
  class BrokenReads : public FaultFileSystem {
   public:
    using FaultFileSystem::FaultFileSystem;
    int64_t ReadAt(int, void*, size_t, int64_t) override { throw std::logic_error("broken"); }
  };
  ScratchDirectory scratch;
  const std::vector<std::string> paths = {Write(scratch, "A", "a darn board")};
  std::unique_ptr<FileSystem> host = MakeHostFileSystem();
  BrokenReads broken(*host);
  BoardPrescan prescan(broken, {"DARN"}, paths, 0);
  EXPECT_THROW(prescan.ScanHere(0), std::logic_error);
}

// Text with one of `words` every `gap` bytes or so, some of them next to each other.
std::string Spaced(std::mt19937& random, size_t size, size_t gap,
                   const std::vector<std::string>& words) {
  std::string text(size, ' ');
  for (char& c : text) c = "abcdxy \n"[random() % 8];
  for (size_t i = 0; i + 16 < size; i += gap / 2 + random() % gap) {
    const std::string& word = words[random() % words.size()];
    text.replace(i, word.size(), word);
    if (random() % 4 == 0) text.replace(i + word.size(), 3, "bee");
  }
  return text;
}

// A worker stores its board as the engine run over the file itself would: through a mapping
// where the places stand close, by a write each where they are sparse, and both in one board.
TEST(BoardPrescanTest, WorkersStoreWhatTheEngineWould) {
  const std::vector<std::string> words = {"DARN", "EEP", "BEE", "HECK"};
  const std::vector<std::string> spelled = {"darn", "Eep", "bee", "HeCk", "beep"};
  std::mt19937 random(5);
  std::vector<std::string> texts = {
      Spaced(random, 600000, 6000, spelled),   // sparse: a write each
      Spaced(random, 30000, 40, spelled),      // dense: the mapping
      Spaced(random, 2 << 20, 50, spelled) + Spaced(random, 700000, 9000, spelled),  // both
      Spaced(random, 3000, 300, spelled),      // few places: a write each
  };
  ScratchDirectory scratch;
  std::vector<std::string> paths;
  for (size_t board = 0; board < texts.size(); ++board) {
    paths.push_back(Write(scratch, "B" + std::to_string(board), texts[board]));
  }
  std::unique_ptr<FileSystem> file_system = MakeHostFileSystem();
  BoardPrescan prescan(*file_system, words, paths, 2, {}, true);
  for (size_t board = 0; board < texts.size(); ++board) {
    SCOPED_TRACE(board);
    TracedFile live(texts[board]);
    int64_t numerator = 0;
    const int64_t count = RunCensorEngine(words, static_cast<int64_t>(texts[board].size()), live,
                                          live, numerator).stored;
    EXPECT_EQ(count > 32, board != 3);  // the last has few places, the others many
    std::unique_ptr<BoardScan> scan = prescan.TakeStored(board);
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->stores, BoardScan::Stores::kDone);
    EXPECT_EQ(scan->stored, count);
    EXPECT_TRUE(scan->left_alone.empty());
    std::ifstream in(paths[board], std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(stored == live.data_);
  }
}

// With journal lines made by the workers, the record of the board in its turn may hold two
// budgets (the lines, most of it, are written as soon as they are sent); past that the run
// censors the board itself. Without a journal, a record of the same places is dropped already
// (NoRecordForWhatCannotBeRecorded).
TEST(BoardPrescanTest, AJournaledRecordInItsTurnHoldsTwoBudgets) {
  ScratchDirectory scratch;
  std::unique_ptr<FileSystem> file_system = MakeHostFileSystem();
  EngineOptions options;
  options.context = kJournalContext;
  for (auto [budgets, kept] : {std::pair{3, true}, std::pair{5, false}}) {  // halves of a budget
    SCOPED_TRACE(budgets);
    const size_t places =
        BoardPrescan::kReplacementBudget / BoardPrescan::kJournaledCost * budgets / 2;
    std::string text;
    for (size_t i = 0; i < places; ++i) text += "bee ";
    const std::vector<std::string> paths = {Write(scratch, "B" + std::to_string(budgets), text)};
    BoardPrescan prescan(*file_system, {"BEE"}, paths, 1, options, false, [&](size_t) {
      return JournalFileFields(*file_system, "B", paths[0]);
    });
    std::unique_ptr<BoardScan> scan = prescan.Take(0);
    ASSERT_EQ(scan != nullptr, kept);
    if (kept) {
      EXPECT_EQ(scan->replacements().size(), places);
      EXPECT_FALSE(scan->journal_lines.empty());
    }
  }
}

// A journaled big board whose ranges run out of room only because each overlap is counted in
// both ranges that read it, while its record fits the budgets of its turn: scanned whole on the
// worker, it is kept, as a scan on one thread keeps it (and so both journal the same lines).
TEST(BoardPrescanTest, AJournaledBigBoardPastTheRangesRoomIsScannedWhole) {
  constexpr int64_t kGap = 270;  // the places fit two budgets; with one overlap's again, not
  std::string text(size_t{33} << 20, '.');
  size_t places = 0;
  for (size_t at = 0; at + 3 <= text.size(); at += kGap, ++places) text.replace(at, 3, "bee");
  const size_t room = BoardPrescan::kReplacementBudget * BoardPrescan::kJournaledTurnBudget /
                      BoardPrescan::kJournaledCost;
  ASSERT_LE(places, room);
  ASSERT_GT(places + static_cast<size_t>(kRangeOverlap / kGap), room);
  ScratchDirectory scratch;
  const std::vector<std::string> paths = {Write(scratch, "BIG", text)};
  std::unique_ptr<FileSystem> file_system = MakeHostFileSystem();
  EngineOptions options;
  options.context = kJournalContext;
  BoardPrescan prescan(*file_system, {"BEE"}, paths, 2, options, false, [&](size_t) {
    return JournalFileFields(*file_system, "BIG", paths[0]);
  });
  std::unique_ptr<BoardScan> scan = prescan.Take(0);
  ASSERT_NE(scan, nullptr);
  EXPECT_EQ(scan->replacements().size(), places);
}

// With a journal, a record whose lines are written counts toward the budget as one without
// lines: two boards whose records with their lines fill the budget hold up the third's scan
// only until their lines are written, not until their turns. One worker scans them in turn.
TEST(BoardPrescanTest, WrittenLinesNoLongerHoldUpTheScans) {
  constexpr size_t kPlaces = BoardPrescan::kReplacementBudget / BoardPrescan::kJournaledCost * 7 / 15;
  std::string text;
  for (size_t i = 0; i < kPlaces; ++i) text += "bee ";
  ScratchDirectory scratch;
  std::vector<std::string> paths;
  for (int board = 0; board < 3; ++board) {
    paths.push_back(Write(scratch, "B" + std::to_string(board), text));
  }
  std::unique_ptr<FileSystem> file_system = MakeHostFileSystem();
  EngineOptions options;
  options.context = kJournalContext;
  BoardPrescan prescan(*file_system, {"BEE"}, paths, 1, options, true, [&](size_t j) {
    return JournalFileFields(*file_system, "B" + std::to_string(j), paths[j]);
  });
  // Waits for `done`, or as long as no run would.
  auto await = [&](auto done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < give_up) prescan.WaitForChange();
    return done();
  };
  ASSERT_TRUE(await([&] { return prescan.Ready(0) && prescan.Ready(1); }));
  prescan.Turn(1);  // the third is in reach of the worker now, but not its turn
  for (size_t j : {0u, 1u}) {
    ASSERT_NE(prescan.Scanned(j), nullptr);
    EXPECT_FALSE(prescan.Scanned(j)->journal_lines.empty()) << j;
    prescan.LinesWritten(j);
  }
  ASSERT_TRUE(await([&] { return prescan.Ready(2); }));
  for (size_t j = 0; j < 3; ++j) {
    prescan.Gate(j, true);
    std::unique_ptr<BoardScan> scan = prescan.TakeStored(j);
    ASSERT_NE(scan, nullptr) << j;
    EXPECT_EQ(scan->stores, BoardScan::Stores::kDone) << j;
    EXPECT_EQ(scan->stored, static_cast<int64_t>(kPlaces)) << j;
  }
}

// The host's files, every write passing this interface (nothing mapped), from several threads,
// with a bad stretch of disk: a write that meets a byte of `bad` fails with its error.
class BadBytesFileSystem : public FileSystem {
 public:
  BadBytesFileSystem(FileSystem& host, std::map<int64_t, int> bad) : host_(host), bad_(bad) {}
  int Open(const std::string& path, int flags, mode_t mode) override {
    return host_.Open(path, flags, mode);
  }
  int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) override {
    return host_.ReadAt(fd, buffer, count, offset);
  }
  int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override {
    auto at = bad_.lower_bound(offset);
    if (at != bad_.end() && at->first < offset + static_cast<int64_t>(count)) return -at->second;
    return host_.WriteAt(fd, buffer, count, offset);
  }
  int Status(int fd, FileStatus* status) override { return host_.Status(fd, status); }
  int StatusOf(const std::string& path, FileStatus* status) override {
    return host_.StatusOf(path, status);
  }
  int Close(int fd) override { return host_.Close(fd); }
  int Unlink(const std::string& path) override { return host_.Unlink(path); }
  int ListDirectory(const std::string& path, std::vector<DirectoryEntry>* entries) override {
    return host_.ListDirectory(path, entries);
  }
  std::string CurrentDirectory() override { return host_.CurrentDirectory(); }
  bool ServesThreads() const override { return true; }

 private:
  FileSystem& host_;
  const std::map<int64_t, int> bad_;
};

// A big board is stored in stretches at once, and a failure there leaves what one thread's
// stores would have left before it: every batch before the failing one stored (the first
// failure in board order, whichever came first in time), the failing place as it was, and of
// the places after it each one either stored and told so or as it was and told so.
TEST(BoardPrescanTest, ABigBoardStoredInStretchesFailsWhereOneThreadWould) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  const std::vector<std::string> words = {"DARN", "HECK"};
  std::mt19937 random(9);
  const std::string text = Spaced(random, static_cast<size_t>(50 * kMiB), 30000, {"darn", "HeCk"});
  std::unique_ptr<FileSystem> host = MakeHostFileSystem();
  // The place the engine finds first at or past `offset`.
  const auto place_from = [&](int64_t offset) {
    const size_t darn = text.find("darn", static_cast<size_t>(offset));
    const size_t heck = text.find("HeCk", static_cast<size_t>(offset));
    return static_cast<int64_t>(std::min(darn, heck));
  };
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int>> bad;  // places that fail, by the byte they start at
    int error;                                 // the failure told
  };
  const int64_t early = place_from(1 * kMiB), second = place_from(20 * kMiB),
                late_second = place_from(34 * kMiB), third = place_from(37 * kMiB);
  const Case cases[] = {
      {"no failure", {}, 0},
      {"early in the first stretch", {{early, EIO}}, EIO},
      {"at the start of the second: the first goes on", {{second, EIO}}, EIO},
      {"late in the second and early in the third", {{late_second, EIO}, {third, ENOSPC}}, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const std::string path = Write(scratch, "BIG", text);
    std::map<int64_t, int> bad(c.bad.begin(), c.bad.end());
    BadBytesFileSystem file_system(*host, bad);
    std::unique_ptr<BoardScan> scan;
    {
      BoardPrescan prescan(file_system, words, {path}, 3, {}, true);
      scan = prescan.TakeStored(0);
    }
    ASSERT_NE(scan, nullptr);
    std::ifstream in(path, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), {});
    // The bytes the states tell of: nothing but the places told stored was written.
    std::string told = text;
    for (const Replacement& r : scan->replacements()) {
      if (r.state == PlaceState::kStored) {
        told.replace(static_cast<size_t>(r.offset), static_cast<size_t>(r.length), "BEEP");
      }
    }
    EXPECT_TRUE(stored == told);
    if (c.bad.empty()) {
      EXPECT_EQ(scan->stores, BoardScan::Stores::kDone);
      EXPECT_EQ(scan->stored, static_cast<int64_t>(scan->replacements().size()));
      EXPECT_GT(scan->stored, 1600);
      continue;
    }
    ASSERT_EQ(scan->stores, BoardScan::Stores::kFailed);
    EXPECT_EQ(scan->store_error, c.error);
    const int64_t failing = c.bad.front().first;
    ASSERT_LT(scan->failed_event, scan->events.size());
    const BoardScan::Event& event = scan->events[scan->failed_event];
    ASSERT_EQ(event.kind, BoardScan::Event::Kind::kWrite);
    bool met = false;
    for (int64_t i = 0; i < event.first + event.count && !met; ++i) {
      const Replacement& r = scan->replacements()[static_cast<size_t>(i)];
      met = r.offset == failing;
      if (met) {
        EXPECT_GE(i, event.first) << "the failing place is in the batch told";
        EXPECT_NE(r.state, PlaceState::kStored);
      } else {
        ASSERT_EQ(r.state, PlaceState::kStored)
            << "a place before the failing one, at " << r.offset;
      }
    }
    EXPECT_TRUE(met) << "the batch told holds the failing place";
  }
}

// The worker stores nothing of a board whose place another program changed after the scan,
// even one place of many: the record's later places were found as if that one was stored. The
// run censors such a board afresh (kChanged). A place changed only in case still holds.
TEST(BoardPrescanTest, NothingStoredWhereAPlaceChangedAfterTheScan) {
  const std::string text = "a darn PPPPP b " + std::string(5000, '.') + " darn ok";
  const size_t last = text.rfind("darn");
  struct Case {
    const char* name;
    std::string changed;  // the bytes written over the last place after the scan
    BoardScan::Stores stores;
  };
  const Case cases[] = {
      {"unchanged", "darn", BoardScan::Stores::kDone},
      {"in another case", "DaRN", BoardScan::Stores::kDone},
      {"a byte changed", "dxrn", BoardScan::Stores::kChanged},
  };
  std::unique_ptr<FileSystem> file_system = MakeHostFileSystem();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const std::string path = Write(scratch, "B", text);
    EngineOptions options;
    options.context = kJournalContext;
    BoardPrescan prescan(*file_system, {"DARN", "PPP"}, {path}, 1, options, true, [&](size_t) {
      return JournalFileFields(*file_system, "B", path);
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!prescan.Ready(0) && std::chrono::steady_clock::now() < give_up) {
      prescan.WaitForChange();
    }
    ASSERT_NE(prescan.Scanned(0), nullptr);
    std::string now = text;
    now.replace(last, 4, c.changed);
    {
      std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
      file.seekp(static_cast<std::streamoff>(last));
      file.write(c.changed.data(), 4);
    }
    prescan.Gate(0, true);
    std::unique_ptr<BoardScan> scan = prescan.TakeStored(0);
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->stores, c.stores);
    std::ifstream in(path, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), {});
    if (c.stores == BoardScan::Stores::kChanged) {
      EXPECT_EQ(scan->stored, 0);
      EXPECT_EQ(stored, now) << "nothing stored";
    } else {
      EXPECT_EQ(scan->stored, 5);  // two DARN, three PPP
      EXPECT_TRUE(stored == "a BEEP BBBEP b " + std::string(5000, '.') + " BEEP ok");
    }
  }
}

}  // namespace
}  // namespace quorvane
