// Write-ahead on every path a run takes: workers that store their own boards, boards scanned
// ahead and stored by the run (on one thread, or on workers for --list), a single file, one big
// board scanned in ranges and stored stretch by stretch, and the plain pass of a word too long
// for the engine. Under a
// file-system double that serves threads and syncs slowly, no write reaches a board before the
// journal's line of every place it writes has been written and synced.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "run/program.h"
#include "testing/fault_file_system.h"
#include "testing/test_support.h"

namespace quorvane {
namespace {

using nlohmann::json;


// `count` lines of text, a listed word in most of them (and the long word now and then).
std::string Board(int count, const std::string& long_word) {
  std::string board;
  for (int i = 0; i < count; ++i) {
    board += i % 3 == 0 ? "Damn it, " : i % 3 == 1 ? "oh heck, " : "quiet ";
    if (!long_word.empty() && i % 50 == 7) board += long_word;
    board += std::to_string(i) + "\r\n";
  }
  return board;
}

// A board past the size scanned in ranges: plain text with a word every 2 KiB or so, and one
// across the middle, where the ranges meet. Its stretches' lines pass a mebibyte each, more
// than the journal writes before it shows the syncer what it wrote: the second stretch's lines
// reach the disk after the first's.
std::string BigBoard() {
  std::string board(size_t{33} << 20, 'x');
  for (size_t at = 1000; at + 8 < board.size(); at += 2039) board.replace(at, 4, "damn");
  board.replace(board.size() / 2 - 2, 4, "heck");
  return board;
}

struct Case {
  const char* what;
  int jobs;
  bool list = false;       // --list: the run stores boards its workers scanned
  bool single = false;     // one file named on the command line
  bool big = false;        // one board of 33 MiB
  bool long_word = false;  // a word longer than the engine takes: the plain passes
  bool large = false;      // boards past a mebibyte: each read while the lines before it sync
};

// Lines of places in `journal`: path and offset -> the journal's byte just past the line.
std::map<std::pair<std::string, int64_t>, int64_t> PlaceLines(const std::string& journal) {
  std::map<std::pair<std::string, int64_t>, int64_t> places;
  for (size_t at = 0, end; (end = journal.find('\n', at)) != std::string::npos; at = end + 1) {
    const json line = json::parse(journal.substr(at, end - at));
    if (!line.contains("before")) continue;
    const bool first =
        places.emplace(std::pair(line["path"].get<std::string>(), line["offset"].get<int64_t>()),
                       static_cast<int64_t>(end + 1))
            .second;
    EXPECT_TRUE(first) << "a place journaled twice: " << line.dump();
  }
  return places;
}

// Checks, over the calls in the order they started and ended, that each write to a board came
// after the sync of its places' lines; returns the board writes. A board's path is compared as
// the journal spells it, the host's way (`file_system`'s ShownPath).
int CheckWriteAhead(const std::vector<CallRecord>& calls, const std::string& journal_path,
                    const std::string& journal, const FileSystem& file_system) {
  const auto places = PlaceLines(journal);
  EXPECT_FALSE(places.empty());
  // Each call's start and end, in order.
  std::map<uint64_t, std::pair<const CallRecord*, bool>> events;
  for (const CallRecord& call : calls) {
    events[call.started] = {&call, false};
    events[call.finished] = {&call, true};
  }
  std::map<int, std::string> open;  // fd: path
  std::map<const CallRecord*, int64_t> written_at_start;  // a journal sync: what was written then
  int journal_fd = -1, writes = 0, late = 0;
  int64_t written = 0, synced = 0;
  std::string first_late;
  for (const auto& [order, event] : events) {
    const auto& [call, finished] = event;
    if (finished) {
      if (call->call == Call::kOpen && call->result >= 0) {
        open[static_cast<int>(call->result)] = file_system.ShownPath(call->path);
        if (call->path == journal_path) journal_fd = static_cast<int>(call->result);
      }
      if (call->fd == journal_fd && call->call == Call::kWrite && call->result > 0) {
        written += call->result;
      }
      if (call->fd == journal_fd && call->call == Call::kSync && call->result == 0) {
        synced = std::max(synced, written_at_start[call]);
      }
      continue;
    }
    if (call->fd == journal_fd && call->call == Call::kSync) written_at_start[call] = written;
    if (call->call != Call::kWrite || call->fd == journal_fd) continue;
    ++writes;
    const std::string& path = open[call->fd];
    auto place = places.lower_bound({path, call->offset});
    EXPECT_TRUE(place != places.end() && place->first.first == path &&
                place->first.second < call->offset + static_cast<int64_t>(call->count))
        << "a write of " << path << " at " << call->offset << " to no place journaled";
    for (; place != places.end() && place->first.first == path &&
           place->first.second < call->offset + static_cast<int64_t>(call->count);
         ++place) {
      if (place->second <= synced) continue;
      if (late++ == 0) {
        first_late = path + " offset " + std::to_string(place->first.second);
      }
    }
  }
  EXPECT_EQ(late, 0) << "places written before their lines were synced, the first: "
                     << first_late;
  return writes;
}

TEST(JournalStage, NoBoardIsWrittenBeforeTheLinesOfItsPlacesAreSynced) {
  const Case cases[] = {
      {"workers store their own boards", 4},
      {"boards scanned ahead on the run's thread", 1},
      {"boards scanned on workers, stored by the run (--list)", 4, true},
      {"a single file", 1, false, true},
      {"a single file with workers asked for", 4, false, true},
      {"one big board scanned in ranges, stored stretch by stretch", 4, false, false, true},
      {"a word too long for the engine, with workers", 4, false, false, false, true},
      {"a word too long for the engine, one job", 1, false, false, false, true},
      {"boards of a mebibyte and more, one job", 1, false, false, false, false, true},
  };
  const std::string long_word(300, 'Q');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory scratch;
    std::unique_ptr<FileSystem> posix = MakeHostFileSystem();
    FaultFileSystem faults(*posix);
    faults.SetCurrentDirectory(scratch.Path());
    faults.ServeThreads();
    faults.DelaySyncs(std::chrono::milliseconds(3));
    // A big board's lines reach the disk slowly enough that the second stretch's are still
    // being written when the first stretch may store.
    if (c.big) faults.DelayWritesOf(size_t{64} << 10, std::chrono::milliseconds(40));
    ASSERT_TRUE(faults.ServesThreads());
    scratch.Write("QUORVANE.TXT", "damn\r\nheck\r\n" + (c.long_word ? long_word + "\r\n" : ""));
    scratch.Write("STATUS.DAT", StatusDat("MSGS\\"));
    scratch.MakeDirectory("MSGS");
    Options options;
    options.journal = scratch.Path("j.jsonl");
    options.jobs = c.jobs;
    options.list = c.list;
    if (c.single) {
      scratch.Write("ONE.BRD", Board(3000, ""));
      options.operands = {"ONE.BRD"};
    } else if (c.big) {
      scratch.Write("MSGS/BIG.BRD", BigBoard());
    } else {
      for (int n = 0; n < 12; ++n) {
        scratch.Write("MSGS/B" + std::to_string(n) + ".BRD",
                      Board(200 + 150 * (n % 4), c.long_word ? long_word : "") +
                          (c.large ? std::string((size_t{1} << 20) + 1000 * n, '.') : ""));
      }
    }
    StringSink out, err;
    Host host{faults, FakeEnvironment({}), out, err, ConsoleSettings{}, ConsoleHandles{}};
    ASSERT_EQ(RunProgram(options, host), 0) << err.bytes;
    EXPECT_GT(CheckWriteAhead(faults.calls(), scratch.Path("j.jsonl"), scratch.Read("j.jsonl"),
                              faults),
              0);
  }
}

// The journal's first write or first sync fails. Its threads tell the failure as the run
// without them does (the same stderr and status), no board is written, and the end line says
// why; so does one job whose boards of a mebibyte are each read while the lines before it
// reach the disk.
TEST(JournalStage, AFailureOnTheJournalsThreadsIsToldAsWithoutThem) {
  struct Failing {
    const char* what;
    Call call;
    int error;
  };
  const Failing failings[] = {{"its first write", Call::kWrite, ENOSPC},
                              {"its first sync", Call::kSync, EIO}};
  for (const Failing& failing : failings) {
    for (const auto& [jobs, large] :
         {std::pair(1, false), std::pair(4, false), std::pair(1, true)}) {
      SCOPED_TRACE(std::string(failing.what) + ", --jobs=" + std::to_string(jobs) +
                   (large ? ", boards of a mebibyte" : ""));
      ScratchDirectory scratch;
      scratch.Write("QUORVANE.TXT", "damn\r\nheck\r\n");
      scratch.Write("STATUS.DAT", StatusDat("MSGS\\"));
      scratch.MakeDirectory("MSGS");
      std::map<std::string, std::string> boards;
      for (int n = 0; n < 6; ++n) {
        const std::string name = "MSGS/B" + std::to_string(n) + ".BRD";
        boards[name] =
            Board(300 + 100 * n, "") + (large ? std::string(size_t{1} << 20, '.') : "");
        scratch.Write(name, boards[name]);
      }
      std::unique_ptr<FileSystem> posix = MakeHostFileSystem();
      int statuses[2];
      std::string errs[2];
      for (int threads = 0; threads < 2; ++threads) {
        FaultFileSystem faults(*posix);
        faults.SetCurrentDirectory(scratch.Path());
        if (threads) faults.ServeThreads();
        // Nothing is written or synced before the journal's first lines.
        faults.FailCall(failing.call, 1, failing.error);
        const std::string journal = "j.jsonl";
        Options options;
        options.journal = scratch.Path(journal);
        options.jobs = jobs;
        StringSink out, err;
        Host host{faults, FakeEnvironment({}), out, err, ConsoleSettings{}, ConsoleHandles{}};
        statuses[threads] = RunProgram(options, host);
        errs[threads] = err.bytes;
        for (const auto& [name, bytes] : boards) EXPECT_EQ(scratch.Read(name), bytes) << name;
        const std::string text = scratch.Read(journal);
        ASSERT_FALSE(text.empty());
        const json end = json::parse(text.substr(text.rfind('\n', text.size() - 2) + 1));
        EXPECT_EQ(end["exit_status"], statuses[threads]);
        EXPECT_TRUE(end.contains("failure")) << end.dump();
        std::filesystem::remove(scratch.Path(journal));  // the same name for the second run
      }
      EXPECT_NE(statuses[1], 0);
      EXPECT_EQ(statuses[1], statuses[0]);
      EXPECT_EQ(errs[1], errs[0]);
    }
  }
}

// The journal fails while a big board's stretches wait for their lines, at its second or third
// sync (whichever stretches' lines these cover): the run ends with the journal's failure, and
// the journal stays exact: the board holds the original bytes with each live line's replacement
// made (a withdrawn line takes its place's back), and an undo brings back the original.
TEST(JournalStage, ABigBoardsJournalFailingBetweenItsStretchesStaysExact) {
  const std::string original = BigBoard();
  for (int nth : {2, 3}) {
    SCOPED_TRACE("sync " + std::to_string(nth));
    // A loaded machine may write every stretch's lines before the syncer wakes: one sync then
    // covers them all, the third is the end line's, and its failure leaves the run's status
    // (stderr says so). That run fails nothing between the stretches, and is made again.
    for (int attempt = 1;; ++attempt) {
      ScratchDirectory scratch;
      scratch.Write("QUORVANE.TXT", "damn\r\nheck\r\n");
      scratch.Write("STATUS.DAT", StatusDat("MSGS\\"));
      scratch.MakeDirectory("MSGS");
      scratch.Write("MSGS/BIG.BRD", original);
      std::unique_ptr<FileSystem> posix = MakeHostFileSystem();
      FaultFileSystem faults(*posix);
      faults.SetCurrentDirectory(scratch.Path());
      faults.ServeThreads();
      faults.DelayWritesOf(size_t{64} << 10, std::chrono::milliseconds(10));
      faults.FailCall(Call::kSync, nth, EIO);
      Options options;
      options.journal = scratch.Path("j.jsonl");
      options.jobs = 4;
      StringSink out, err;
      Host host{faults, FakeEnvironment({}), out, err, ConsoleSettings{}, ConsoleHandles{}};
      const int status = RunProgram(options, host);
      if (status == 0 && attempt < 10 &&
          err.bytes.find("its end line did not reach the disk") != std::string::npos) {
        continue;
      }
      EXPECT_NE(status, 0) << err.bytes;
      const std::string text = scratch.Read("j.jsonl");
      std::map<int64_t, std::string> live;  // offset: the replacement's bytes
      bool failure = false;
      for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const json line = json::parse(text.substr(at, end - at));
        if (line.contains("before")) live[line["offset"].get<int64_t>()] = line["after"];
        if (line.contains("withdrawn")) live.erase(line["offset"].get<int64_t>());
        failure = failure || line.contains("failure");
      }
      EXPECT_TRUE(failure);
      std::string expected = original;
      for (const auto& [offset, after] : live) expected.replace(offset, after.size(), after);
      const std::string board = scratch.Read("MSGS/BIG.BRD");
      EXPECT_EQ(board.size(), expected.size());
      EXPECT_TRUE(board == expected) << live.size() << " live lines";
      Options undo;
      undo.undo = scratch.Path("j.jsonl");
      StringSink undo_out, undo_err;
      Host undo_host{*posix, FakeEnvironment({}), undo_out, undo_err, ConsoleSettings{},
                     ConsoleHandles{}};
      EXPECT_EQ(RunProgram(undo, undo_host), 0) << undo_err.bytes;
      EXPECT_TRUE(scratch.Read("MSGS/BIG.BRD") == original);
      break;
    }
  }
}

}  // namespace
}  // namespace quorvane
