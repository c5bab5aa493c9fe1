// The censor pass: every occurrence of a word in the open message file overwritten in place by
// the beep word of the same length, with the percentage kept up to date.
#pragma once

#include <cstdint>
#include <string>

#include "engine/censor_engine.h"
#include "run/board_plan.h"
#include "run/left_alone.h"
#include "run/report.h"
#include "run/run.h"

namespace quorvane {

/// The figure shown after a block: numerator * 100 / (file length * word count), rounded to
/// the nearest integer, halfway to even. Fails with 11 or 6 when the divisor is 0.
int32_t Percentage(int64_t numerator, int64_t file_length, int64_t word_count,
                   const Where& where = Where::current());

/// How many of `count` blocks, read in turn with numerators `first`, `first` + `step`, ...,
/// show the figure of the first one (1 where the first one's figure fails): the figures of a
/// pass's blocks without a division for each.
int64_t BlocksAtFigure(int64_t first, int64_t step, int64_t count, int64_t file_length,
                       int64_t word_count);

/// One pass of the word in `word_index` of `words` over the open message file: blocks of
/// `block_size` bytes, consecutive blocks sharing length - 1 bytes; after each block is read the
/// percentage is shown at `progress_column`, then every occurrence found in the block as read
/// (overlapping ones too) is overwritten, where the file still holds it (with this pass's beep
/// words written since); a place that another program changed meanwhile is left alone, not
/// counted, and told of. Returns the places replaced. The file is left positioned at its first
/// byte.
int64_t CensorPass(RunServices& run, const RunSettings& settings, const WordList& words,
                   size_t word_index, int64_t progress_column, int64_t& progress_numerator,
                   int64_t block_size = kBlockSize);
/// As above, telling of the places left alone to `left_alone`.
int64_t CensorPass(RunServices& run, const RunSettings& settings, const WordList& words,
                   size_t word_index, int64_t progress_column, int64_t& progress_numerator,
                   LeftAlone& left_alone, int64_t block_size = kBlockSize);

struct BoardScan;

/// The passes of every word of `words`, in list order, over the open message file, shown as
/// `shown_name` and `opened_length` bytes long when it was opened (its outcome's bytes), with
/// the progress numerator starting at 0, made as `plan` says (PlanBoard): the plain passes,
/// the engine, or the record `scan` of the engine's run over this very file played back. A
/// place that another program changed or locks when its replacement is about to be written is
/// left alone, not counted, and told of. The journal lines of the places that a failure keeps
/// from the file are withdrawn, those of a record journaled ahead among them.
BoardOutcome CensorFile(RunServices& run, const RunSettings& settings, const WordList& words,
                        const std::string& shown_name, int64_t opened_length,
                        int64_t progress_column, BoardPlan plan, BoardScan* scan = nullptr);

/// Reports board `scan`, shown as `shown_name`, stored by its worker at host `path`: its
/// percentage after every block as CensorFile shows it, the places left alone (warned of and
/// journaled), and the count. Where a store failed, the journal lines of the places not stored
/// are withdrawn and the failure is raised as CensorFile raises it, from the message file (open
/// as that board then).
BoardOutcome ReportStoredBoard(RunServices& run, const RunSettings& settings,
                               const WordList& words, const std::string& shown_name,
                               int64_t progress_column, BoardScan& scan, const std::string& path);

/// The engine's settings for `words`, with a journal when `journaled`. With a journal the
/// engine hands out each replacement's context; when its lines are synced before each batch of replacements is written
/// (`syncs_per_step`), the steps are long, so that a board file of a few MiB costs a sync or
/// two.
EngineOptions EngineOptionsFor(const WordList& words, bool journaled, bool syncs_per_step = true);

/// True when one run of the engine takes every word's pass, so that the run can be recorded.
bool EngineTakesEveryWord(const WordList& word_list);
}  // namespace quorvane
