/*
 * Checks two decisions about a worker's record: when it may be played back into the board at its
 * turn, and when the worker may store it itself. Both start from one matching record and board,
 * then alter what a row is about, so a wrong answer points at a single condition.
 */
#include "run/board_plan.h"

#include <gtest/gtest.h>

#include "run/board_prescan.h"

namespace quorvane {
namespace {

// The record a worker made of a 500-byte board, file 7 of device 3.
void Record(BoardScan& scan) {
  scan.device = 3;
  scan.inode = 7;
  scan.file_length = 500;
}

// The same file at its turn, open for reading and writing, not met before.
constexpr BoardAtTurn kSameFile{true, true, 3, 7, 500, true};

TEST(PlanBoardTest, PlaysTheRecordBackOnlyOnTheFileItWasMadeOf) {
  struct Case {
    const char* label;
    BoardAtTurn board;
    bool with_record;
    BoardPlan plan;
  };
  // Works on a copy, so no row's change leaks into the next.
  auto changed = [](auto change) {
    BoardAtTurn board = kSameFile;
    change(board);
    return board;
  };
  // Lengths 499 and 501 stand on either side of the recorded 500: the match must be exact, since a
  // longer file is refused as well as a shorter one. The read-only rows give kPlain with or
  // without a record, as that test comes before the others.
  const Case cases[] = {
      {"the file scanned", kSameFile, true, BoardPlan::kReplay},
      {"no record", kSameFile, false, BoardPlan::kEngine},
      {"renamed over", changed([](BoardAtTurn& b) { b.inode = 8; }), true, BoardPlan::kEngine},
      {"another device", changed([](BoardAtTurn& b) { b.device = 4; }), true,
       BoardPlan::kEngine},
      {"appended to", changed([](BoardAtTurn& b) { b.length = 501; }), true, BoardPlan::kEngine},
      {"cut short", changed([](BoardAtTurn& b) { b.length = 499; }), true, BoardPlan::kEngine},
      {"a second name of a file censored", changed([](BoardAtTurn& b) { b.first_name = false; }),
       true, BoardPlan::kEngine},
      {"which file it is untold", changed([](BoardAtTurn& b) { b.identified = false; }), true,
       BoardPlan::kEngine},
      {"open for reading only", changed([](BoardAtTurn& b) { b.writable = false; }), true,
       BoardPlan::kPlain},
      {"open for reading only, no record", changed([](BoardAtTurn& b) { b.writable = false; }),
       false, BoardPlan::kPlain},
  };
  BoardScan record;
  Record(record);
  for (const Case& c : cases) {
    EXPECT_EQ(PlanBoard(c.board, c.with_record ? &record : nullptr), c.plan) << c.label;
  }
}

TEST(PlanBoardTest, AWorkerStoresOnlyAFileOfOneNameItOpenedForWriting) {
  struct Case {
    const char* label;
    bool writable;
    uint64_t links;
    uint64_t inode;
    bool may_store;
  };
  // An inode of 0 stands for a file whose identity was not told.
  const Case cases[] = {
      {"one name, writable", true, 1, 7, true},
      {"opened for reading only", false, 1, 7, false},
      {"two names", true, 2, 7, false},
      {"which file it is untold", true, 1, 0, false},
  };
  for (const Case& c : cases) {
    BoardScan scan;
    // Fills in a matching record first; the row's own values then replace its inode and set the
    // fields Record leaves alone.
    Record(scan);
    scan.writable = c.writable;
    scan.links = c.links;
    scan.inode = c.inode;
    EXPECT_EQ(scan.WorkerMayStore(), c.may_store) << c.label;
  }
}

}  // namespace
}  // namespace quorvane
