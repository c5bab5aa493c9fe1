// One big board scanned by several threads at once, each over a range of it, and the records
// they make joined into the record of one run over the whole board: the same blocks, the same
// batches of replacements, in the same order, as if one engine had read the board from its
// first byte to its last.
//
// A range's engine runs from the board's first byte like any other, but is shown bytes that
// hold no word before its range (and so reads and finds nothing there) and stops once it
// would read past the range and an overlap. Where the engine over the bytes before a range
// and the engine over the range both settle at the same point of the run (no start left to
// check, no replacement reaching the bytes still to be looked at; BlockObserver::Settled),
// the two go on alike from there, and the record of the one is followed by that of the other.
// Where two ranges meet at no such point, no record is made and the board is scanned whole.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/censor_engine.h"
#include "run/expected.h"
#include "run/journal.h"

namespace quorvane {

/// A board this long is scanned in ranges when there are threads to spare, each range of at
/// least kRangeBytes; each range reads kRangeOverlap bytes past the next one's start, for the
/// two to meet in.
inline constexpr int64_t kRangedBoardBytes = int64_t{32} << 20;
inline constexpr int64_t kRangeBytes = int64_t{16} << 20;
inline constexpr int64_t kRangeOverlap = int64_t{2} << 20;
/// Once each range has read this much of its own, the ranges stop when their records are on
/// course to pass what they may hold by a quarter.
inline constexpr int64_t kForecastAfter = int64_t{1} << 20;

/// Where each range's engine starts reading the board's own bytes: the first at 0, each next
/// further on, all before the board's end.
std::vector<int64_t> SplitPoints(int64_t file_length, int ranges);

/// What came of a scan in ranges.
enum class RangeScan {
  kPlayed,   // the joined record was played
  kWhole,    // nothing was played: the board is to be scanned whole (two ranges met at no
             // point where the run settled, no byte stands in no word, or no threads)
  kTooMany,  // nothing was played: the ranges' records came to more than they may hold
  kStopped,  // `file` answered kStop to a batch as the record was played: nothing after it was
};

/// How much a joined record holds: told before it is played, so that what keeps it can make
/// room for all of it at once.
struct RecordSize {
  size_t events = 0;        // blocks and batches
  size_t replacements = 0;
  size_t expected_bytes = 0;  // the bytes the replacements expect, all together
  size_t context_bytes = 0;   // and their contexts
};

/// Runs the engine of `words` (made of `list`) over the board of `file_length` bytes in ranges
/// from `starts` on (each range but the last also reads `overlap` bytes past the next one's
/// start), the first on the calling thread and each other on a thread of its own, and plays
/// the joined record into `file` and `observer` as RunCensorEngine would have made it (the
/// replacements' texts are the engine's beep words). The ranges stop once their records come
/// to more than `most` replacements in all (an overlap's counted in each range that recorded
/// it), or are on course to (kForecastAfter): kTooMany. `read` is called from every range's thread
/// at once. A range whose read gives a Problem, or that runs out of memory, ends there; once every
/// range has ended, the first such Problem in board order is the result and nothing is played.
/// `sized`, when given, is told the joined record's size just before it is played.
Expected<RangeScan> ScanInRanges(const EngineWords& words, std::span<const std::string> list,
                                 int64_t file_length, const CheckedBoardReader& read,
                                 std::span<const int64_t> starts, int64_t overlap, size_t most,
                                 EngineFile& file, BlockObserver& observer, int64_t& numerator,
                                 const EngineOptions& options,
                                 const std::function<void(const RecordSize&)>& sized = {});

/// Where the record of a big board may be cut into at most `stretches` stretches whose stores
/// can be made at once, each on a thread of its own: the batches (`batch_firsts`, the index of
/// each batch's first replacement in `replacements`, ascending) at which a stretch starts. Each
/// cut lies at a multiple of `edge` bytes, as near as may be to an equal share of the board's
/// `file_length`: every place of the batches before it ends at or before that byte, and every
/// place from it on starts at or after it. So the stretches touch no byte in common (nor an
/// `edge`-sized window), and each stretch's places keep their order. Empty when no cut can be
/// made.
std::vector<size_t> StoreCuts(std::span<const Replacement> replacements,
                              std::span<const size_t> batch_firsts, int64_t file_length,
                              int stretches, int64_t edge);

}  // namespace quorvane
