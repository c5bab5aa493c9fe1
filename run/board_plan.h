// How a board is censored when its turn comes: by playing back the record its worker made, by
// the engine afresh, or by the plain passes.
#pragma once

#include <cstdint>

namespace quorvane {

struct BoardScan;

/// The board open as the message file at its turn, as much as the plan needs of it.
struct BoardAtTurn {
  bool writable = false;    // open for reading and writing
  bool identified = false;  // which file it is was told: `device`, `inode`
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t length = 0;
  bool first_name = false;  // no other name of this file has been censored in this run
};

enum class BoardPlan {
  kReplay,  // the record of its scan is played back into it
  kEngine,  // the engine censors it afresh (the plain pass takes a word longer than it takes)
  kPlain,   // the plain passes, which meet a file that cannot be written where a write fails
};

/// The plan for `board`, given the record `scan` a worker made of the file its name named then
/// (or none): a board that cannot be both read and written gets the plain passes; the record is
/// played back only when it was made of this very file (not of one renamed over it since), at
/// the length the file has now, and no other name of the file was censored before (that one
/// changed it meanwhile); otherwise the engine censors the board afresh.
BoardPlan PlanBoard(const BoardAtTurn& board, const BoardScan* scan);

}  // namespace quorvane
