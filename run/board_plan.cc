/*
 * Decides from facts already gathered, and opens or reads nothing itself.
 */
#include "run/board_plan.h"

#include "run/board_prescan.h"

namespace quorvane {

BoardPlan PlanBoard(const BoardAtTurn& board, const BoardScan* scan) {
  if (!board.writable) return BoardPlan::kPlain;
  // The null test stands first because the later terms read through `scan`.
  const bool same_file = scan != nullptr && board.identified && board.first_name &&
                         scan->device == board.device && scan->inode == board.inode &&
                         scan->file_length == board.length;
  return same_file ? BoardPlan::kReplay : BoardPlan::kEngine;
}

}  // namespace quorvane
