// The journal's promise and its undo, under the file-system double: the lines of a batch are
// synced before any of its bytes reaches a board, whatever fails; undo opens a board only below
// the journal's base, for writing only when it must, one at a time, and counts a place restored
// only once its bytes are synced.
#include "run/undo.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "engine/beep_word.h"
#include "run/journal.h"
#include "run/program.h"
#include "testing/fault_file_system.h"
#include "testing/test_support.h"

namespace quorvane {
namespace {

using nlohmann::json;


std::vector<json> Lines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

/// A board of `count` lines, each with a word of the list in it.
std::string Board(int count) {
  std::string board;
  for (int i = 0; i < count; ++i) board += (i % 3 == 0 ? "Damn it, " : "oh heck, ") + std::to_string(i) + "\r\n";
  return board;
}

class JournalRunTest : public ::testing::Test {
 protected:
  JournalRunTest() : posix_(MakeHostFileSystem()), faults_(*posix_) {
    faults_.SetCurrentDirectory(scratch_.Path());
    scratch_.Write("QUORVANE.TXT", "damn\r\nheck\r\n");
    scratch_.MakeDirectory("MSGS");
    for (int n = 0; n < 3; ++n) scratch_.Write("MSGS/B" + std::to_string(n) + ".BRD", Board(400 + n));
    scratch_.Write("STATUS.DAT", StatusDat("MSGS\\"));
  }

  std::map<std::string, std::string> Boards() const {
    std::map<std::string, std::string> boards;
    for (int n = 0; n < 3; ++n) {
      const std::string name = "MSGS/B" + std::to_string(n) + ".BRD";
      boards[name] = scratch_.Read(name);
    }
    return boards;
  }

  int Run(const std::string& journal) {
    Options options;
    options.journal = scratch_.Path(journal);
    options.jobs = 1;
    Host host{faults_, FakeEnvironment({}), out_, err_, ConsoleSettings{}, ConsoleHandles{}};
    return RunProgram(options, host);
  }

  int Undo(const std::string& journal, FileSystem& fs) {
    undo_out_.bytes.clear();
    undo_err_.bytes.clear();
    return RunUndo(scratch_.Path(journal), false, fs, undo_out_, undo_err_);
  }

  /// Fails the test unless each write to a board came after the journal's lines of every
  /// place it writes were synced. Returns the board writes seen.
  int CheckWriteAhead(const std::string& journal, const FaultFileSystem& faults) {
    const std::string text = scratch_.Read(journal);
    // Each place line: where it ends in the journal, its board and offset.
    struct Line {
      int64_t end;
      std::string path;
      int64_t offset;
    };
    std::vector<Line> places;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const json line = json::parse(text.substr(at, end - at));
      if (line.contains("before")) {
        places.push_back({static_cast<int64_t>(end + 1), line["path"], line["offset"]});
      }
    }
    EXPECT_FALSE(places.empty());
    std::map<int, std::string> open;  // fd: path
    int journal_fd = -1, writes = 0;
    int64_t written = 0, synced = 0;
    for (const CallRecord& call : faults.calls()) {
      if (call.call == Call::kOpen && call.result >= 0) {
        open[static_cast<int>(call.result)] = call.path;
        if (call.path == scratch_.Path(journal)) journal_fd = static_cast<int>(call.result);
      }
      if (call.fd == journal_fd && call.call == Call::kWrite && call.result > 0) written += call.result;
      if (call.fd == journal_fd && call.call == Call::kSync && call.result == 0) synced = written;
      if (call.call != Call::kWrite || call.fd == journal_fd || call.result <= 0) continue;
      ++writes;
      const std::string& path = open[call.fd];
      for (const Line& place : places) {
        if (place.path == path && place.offset >= call.offset &&
            place.offset < call.offset + call.result) {
          EXPECT_LE(place.end, synced) << path << " offset " << place.offset
                                       << " written before its line was synced";
        }
      }
    }
    return writes;
  }

  ScratchDirectory scratch_;
  std::unique_ptr<FileSystem> posix_;
  FaultFileSystem faults_;
  StringSink out_, err_, undo_out_, undo_err_;
};

// Every place written is on disk in the journal first, and the journal's places are exactly
// the replacements made: undo brings every board back.
TEST_F(JournalRunTest, EveryWriteComesAfterTheSyncOfItsLines) {
  const auto original = Boards();
  ASSERT_EQ(Run("j.jsonl"), 0) << err_.bytes;
  EXPECT_GT(CheckWriteAhead("j.jsonl", faults_), 0);
  EXPECT_NE(Boards(), original);
  EXPECT_EQ(Undo("j.jsonl", *posix_), 0) << undo_err_.bytes;
  EXPECT_EQ(Boards(), original);
}

// The journal's write or sync fails in the middle of the run: the run fails, nothing whose
// line is not on disk reaches a board, the end line says why as stderr did, and undo of what
// the journal holds brings every board back.
TEST_F(JournalRunTest, AFailingJournalEndsTheRunWithNothingUnjournaled) {
  const auto original = Boards();
  ASSERT_EQ(Run("rehearsal.jsonl"), 0);
  // The second of the journal's writes and syncs, counted among all the calls of their kind.
  int journal_fd = -1, nth_write = 0, nth_sync = 0, writes = 0, syncs = 0;
  int journal_writes = 0, journal_syncs = 0;
  for (const CallRecord& call : faults_.calls()) {
    if (call.call == Call::kOpen && call.path == scratch_.Path("rehearsal.jsonl")) {
      journal_fd = static_cast<int>(call.result);
    }
    if (call.call == Call::kWrite) ++writes;
    if (call.call == Call::kSync) ++syncs;
    if (call.fd != journal_fd) continue;
    if (call.call == Call::kWrite && ++journal_writes == 2) nth_write = writes;
    if (call.call == Call::kSync && ++journal_syncs == 2) nth_sync = syncs;
  }
  ASSERT_GT(nth_write, 0);
  ASSERT_GT(nth_sync, 0);
  ASSERT_EQ(Undo("rehearsal.jsonl", *posix_), 0);
  struct Case {
    const char* what;
    Call call;
    int nth;
    int error;
  };
  const Case cases[] = {{"a write fails", Call::kWrite, nth_write, ENOSPC},
                        {"a sync fails", Call::kSync, nth_sync, EIO}};
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string journal = "j" + std::to_string(++number) + ".jsonl";
    FaultFileSystem faults(*posix_);
    faults.SetCurrentDirectory(scratch_.Path());
    faults.FailCall(c.call, c.nth, c.error);
    Options options;
    options.journal = scratch_.Path(journal);
    options.jobs = 1;
    StringSink out, err;
    Host host{faults, FakeEnvironment({}), out, err, ConsoleSettings{}, ConsoleHandles{}};
    const int status = RunProgram(options, host);
    EXPECT_NE(status, 0);
    CheckWriteAhead(journal, faults);
    const std::vector<json> lines = Lines(scratch_.Read(journal));
    ASSERT_FALSE(lines.empty());
    const json& end = lines.back();
    EXPECT_EQ(end["exit_status"], status);
    ASSERT_TRUE(end.contains("failure")) << end.dump();
    // The reason is the explanation stderr gave, not the screen's report.
    ASSERT_TRUE(err.bytes.starts_with("quorvane: ")) << err.bytes;
    EXPECT_EQ(end["failure"]["reason"],
              err.bytes.substr(10, err.bytes.find('\n') - 10));
    EXPECT_EQ(Undo(journal, *posix_), 0) << undo_err_.bytes;
    EXPECT_EQ(Boards(), original);
  }
}

// A run that ends early writes its end line, read back as a journal like any other.
TEST_F(JournalRunTest, AnEarlyEndIsTheJournalsLastLine) {
  Options options;
  options.journal = scratch_.Path("j.jsonl");
  options.operands = {"nofile.brd"};
  Host host{faults_, FakeEnvironment({}), out_, err_, ConsoleSettings{}, ConsoleHandles{}};
  ASSERT_EQ(RunProgram(options, host), 1);
  const std::vector<json> lines = Lines(scratch_.Read("j.jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["early_end"], true);
  EXPECT_EQ(lines[1]["exit_status"], 1);
  EXPECT_EQ(Undo("j.jsonl", *posix_), 0);
  EXPECT_EQ(undo_out_.bytes, "Restored 0 of 0 places in 0 files\n");
}

// Undo looks at every board read-only first; one whose places hold the originals already is
// never opened for writing; the others are opened, restored, synced and closed one at a time.
TEST_F(JournalRunTest, UndoOpensOneBoardAtATimeAndForWritingOnlyWhenItMust) {
  const auto original = Boards();
  ASSERT_EQ(Run("j.jsonl"), 0);
  scratch_.Write("MSGS/B1.BRD", original.at("MSGS/B1.BRD"));  // restored by hand
  FaultFileSystem undo(*posix_);
  ASSERT_EQ(Undo("j.jsonl", undo), 0) << undo_err_.bytes;
  EXPECT_EQ(Boards(), original);
  std::set<int> open;
  size_t most = 0;
  std::map<std::string, std::vector<int>> access;  // board's name: each open's access mode
  int syncs = 0;
  for (const CallRecord& call : undo.calls()) {
    if (call.call == Call::kOpen && call.result >= 0) {
      open.insert(static_cast<int>(call.result));
      const size_t name = call.path.find_last_of("/\\") + 1;
      access[call.path.substr(name)].push_back(call.flags & O_ACCMODE);
    }
    if (call.call == Call::kClose) open.erase(call.fd);
    if (call.call == Call::kSync) ++syncs;
    most = std::max(most, open.size());
  }
  EXPECT_LE(most, 2u);  // the journal and one board
  EXPECT_EQ(access["B1.BRD"], std::vector<int>{O_RDONLY});
  EXPECT_EQ(access["B0.BRD"], (std::vector<int>{O_RDONLY, O_RDWR}));
  EXPECT_EQ(syncs, 2);
}

// A failed sync of a restored board is no restoration: its places are named, the summary does
// not count them, and the status says places were left.
TEST_F(JournalRunTest, APlaceCountsRestoredOnlyOnceSynced) {
  ASSERT_EQ(Run("j.jsonl"), 0);
  const std::string journal = scratch_.Read("j.jsonl");
  FaultFileSystem undo(*posix_);
  undo.FailCall(Call::kSync, 1, EIO);
  EXPECT_EQ(Undo("j.jsonl", undo), kExitPlacesLeft);
  const auto places = static_cast<int>(Lines(journal).size()) - 2;
  // The places of the first board undone, each named.
  const std::string unsynced = ": left as it is: cannot sync it: " + std::string(std::strerror(EIO));
  int left = 0;
  for (size_t at = 0; (at = undo_err_.bytes.find(unsynced, at)) != std::string::npos; ++at) ++left;
  EXPECT_GE(left, 400);
  EXPECT_EQ(undo_out_.bytes, "Restored " + std::to_string(places - left) + " of " +
                                 std::to_string(places) + " places in 3 files\n");
}

// A big board is taken back a stretch of places at a time, each stretch synced once written:
// when a sync fails, only that stretch's written places are named and left uncounted.
TEST_F(JournalRunTest, AStretchsPlacesCountOnceItsSyncHolds) {
  const auto original = Boards();
  ASSERT_EQ(Run("j.jsonl"), 0);
  const auto places = static_cast<int>(Lines(scratch_.Read("j.jsonl")).size()) - 2;
  FaultFileSystem undo(*posix_);
  undo.FailCall(Call::kSync, 2, EIO);  // the second stretch of the first board undone
  undo_out_.bytes.clear();
  undo_err_.bytes.clear();
  EXPECT_EQ(RunUndo(scratch_.Path("j.jsonl"), false, undo, undo_out_, undo_err_, 100),
            kExitPlacesLeft);
  const std::string unsynced = ": left as it is: cannot sync it: " + std::string(std::strerror(EIO));
  int left = 0;
  for (size_t at = 0; (at = undo_err_.bytes.find(unsynced, at)) != std::string::npos; ++at) ++left;
  EXPECT_EQ(left, 100) << undo_err_.bytes;
  EXPECT_EQ(undo_out_.bytes, "Restored " + std::to_string(places - 100) + " of " +
                                 std::to_string(places) + " places in 3 files\n");
  // The places left are put back by the next undo.
  EXPECT_EQ(Undo("j.jsonl", *posix_), 0) << undo_err_.bytes;
  EXPECT_EQ(Boards(), original);
}

// Places that share bytes are put back last first, whatever stretches a board is taken in: a
// crafted journal of overlapping places, withdrawn places, a place another program changed and
// places over a stretch's end restores what a single stretch does, for every stretch size.
TEST(RunUndo, EveryStretchSizeRestoresTheSame) {
  ScratchDirectory scratch;
  const std::string original = "0123heck 89damn then hell and heck!";
  // Each replacement: its offset, the bytes it overwrote and the beep word it wrote.
  struct Line {
    int64_t offset;
    std::string before;
    bool withdrawn;  // a left_alone line for the place follows it
  };
  const std::vector<Line> lines = {
      {4, "heck", false},   // 4-7 BEEP, then
      {6, "EP", false},     // 6-7 BP over it: the two straddle any cut between 4 and 6
      {11, "damn", false},  // 11-14
      {13, "EP", false},    // 13-14 over the last
      {12, "EB", false},    // 12-13 over both: three places on one byte
      {21, "hell", true},   // withdrawn: never written
      {30, "heck", false},  // 30-33, changed by someone since
  };
  std::string board = original;
  std::string text;
  json header = {{"quorvane_journal", 1}, {"dry_run", false}, {"base", scratch.Path()}};
  auto seal = [&](const json& object) {
    const size_t start = text.size();
    std::string dumped = object.dump();
    dumped.pop_back();  // the closing brace: the seal closes it
    text += dumped;
    SealLine(text, start);
    text += '\n';
  };
  seal(header);
  const std::string path = scratch.Path("B.BRD");
  for (const Line& line : lines) {
    ASSERT_EQ(board.substr(static_cast<size_t>(line.offset), line.before.size()), line.before);
    const std::string after = BeepWord(line.before.size());
    seal({{"path", path}, {"offset", line.offset}, {"before", Hex(line.before)}, {"after", after}});
    if (line.withdrawn) {
      seal({{"path", path}, {"offset", line.offset}, {"left_alone", "changed"}});
    } else {
      board.replace(static_cast<size_t>(line.offset), after.size(), after);
    }
  }
  board[31] = 'x';  // another program's byte in the last place
  std::string expected = original;
  expected.replace(30, 4, "BxEP");  // left as it is
  scratch.Write("j.jsonl", text);
  auto posix = MakeHostFileSystem();
  for (size_t most : {size_t{1}, size_t{2}, size_t{3}, kUndoStretchPlaces}) {
    SCOPED_TRACE("stretches of " + std::to_string(most));
    scratch.Write("B.BRD", board);
    StringSink out, err;
    EXPECT_EQ(RunUndo(scratch.Path("j.jsonl"), false, *posix, out, err, most), kExitPlacesLeft);
    EXPECT_EQ(scratch.Read("B.BRD"), expected);
    EXPECT_EQ(out.bytes, "Restored 5 of 6 places in 1 file\n");
    EXPECT_NE(err.bytes.find("B.BRD: offset 30: left as it is: it holds 42784550"),
              std::string::npos)
        << err.bytes;
  }
}

// Out of memory ends an undo as it ends a run: status 7, "Out of memory", no summary.
TEST(RunUndo, OutOfMemoryIsStatus7) {
  ScratchDirectory scratch;
  scratch.Write("j.jsonl", "{}\n");
  class Exhausted : public FaultFileSystem {
   public:
    using FaultFileSystem::FaultFileSystem;
    int64_t ReadAt(int, void*, size_t, int64_t) override { throw std::bad_alloc(); }
  };
  auto posix = MakeHostFileSystem();
  Exhausted exhausted(*posix);
  StringSink out, err;
  EXPECT_EQ(RunUndo(scratch.Path("j.jsonl"), false, exhausted, out, err), 7);
  EXPECT_EQ(out.bytes, "");
  EXPECT_TRUE(err.bytes.starts_with("quorvane: Out of memory")) << err.bytes;
}

// A journal that cannot be read is no journal to act on: status 2 (the usage error goes to the
// process's stderr), nothing touched.
TEST_F(JournalRunTest, AJournalThatCannotBeReadTouchesNothing) {
  ASSERT_EQ(Run("j.jsonl"), 0);
  const auto censored = Boards();
  FaultFileSystem undo(*posix_);
  undo.FailCall(Call::kRead, 2, EIO);  // past the first stretch: the index is half made
  EXPECT_EQ(Undo("j.jsonl", undo), 2);
  EXPECT_EQ(undo_out_.bytes, "");
  EXPECT_EQ(Boards(), censored);
}

// Which paths of a journal undo opens, and below what.
TEST(PathBelow, OnlyPathsBelowTheBaseAreOpened) {
  auto posix = MakeHostFileSystem();
  struct Case {
    const char* base;
    const char* path;
    const char* below;  // nullptr: refused
  };
  const Case cases[] = {
      {"/srv/bbs", "/srv/bbs/MSGS/A.BRD", "MSGS/A.BRD"},
      {"/srv/bbs/", "/srv//bbs/./MSGS/A.BRD", "MSGS/A.BRD"},
      {"/srv/bbs", "/srv/bbs/MSGS/../MSGS/A.BRD", "MSGS/A.BRD"},
      {"/srv/../srv/bbs", "/srv/../srv/bbs/A.BRD", "A.BRD"},  // the base as it is spelt
      {"/", "/etc/passwd", "etc/passwd"},
      {"/srv/bbs", "/srv/bbs/../etc/A.BRD", nullptr},
      {"/srv/bbs", "/srv/bbs/MSGS/../../A.BRD", nullptr},
      {"/srv/bbs", "/srv/bbsx/A.BRD", nullptr},
      {"/srv/bbs", "/srv/A.BRD", nullptr},
      {"/srv/bbs", "/srv/bbs", nullptr},
      {"/srv/bbs", "/srv/bbs/MSGS/..", nullptr},
      {"/srv/bbs", "srv/bbs/A.BRD", nullptr},
      {"srv/bbs", "srv/bbs/A.BRD", nullptr},
      {"", "/srv/bbs/A.BRD", nullptr},
  };
  for (const Case& c : cases) {
    std::string why;
    std::optional<std::string> below = PathBelow(c.base, std::string(c.path), *posix, &why);
    if (c.below == nullptr) {
      EXPECT_FALSE(below) << c.base << " " << c.path << ": " << *below;
      EXPECT_FALSE(why.empty());
    } else {
      EXPECT_EQ(below.value_or("(refused: " + why + ")"), c.below) << c.base << " " << c.path;
    }
  }
  std::string why;
  EXPECT_FALSE(PathBelow("/srv/bbs", std::string("/srv/bbs/A.BRD\0/x", 17), *posix, &why));
  EXPECT_NE(why.find("NUL"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
