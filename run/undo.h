// Taking a run back from its journal: the original bytes put back, last replacement first.
//
// The journal is read as input from outside: every line's checksum and fields are checked
// before any board is touched, a path is opened only below the base directory its header
// names, and a board is opened for writing only when one of its places must be written. The
// journal is indexed in one pass (a few words a line) and the boards are taken one at a time, a
// stretch of a board's places at a time, so an undo needs a few descriptors and memory for the
// index and one stretch.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "runtime/console.h"

namespace quorvane {

/// Exit status of an undo that left places as they were.
inline constexpr int kExitPlacesLeft = 3;

/// One replacement of the journal.
struct JournalPlace {
  std::string path;    // the board's host path
  int64_t offset = 0;  // 0-based
  std::string before;  // the bytes it overwrote
  std::string after;   // the bytes it wrote, as long as `before`
  size_t line = 0;     // 1-based line of the journal
};

/// Reads `count` bytes of the journal at `offset`: the count read, 0 at the end, or -errno.
using JournalSource = std::function<int64_t(char* buffer, size_t count, int64_t offset)>;

/// A replacement line or a withdrawal (a `left_alone` or `withdrawn` line) of the journal, as
/// the index keeps it: where the line is and the place it names.
struct JournalEntry {
  int64_t at = 0;      // the line's first byte in the journal
  int64_t offset = 0;  // the place's offset in its board
  uint32_t file = 0;   // in JournalIndex::files
  uint32_t length : 31 = 0;  // of the line, without its line end
  uint32_t withdrawal : 1 = 0;
};

/// The longest line the index takes.
inline constexpr size_t kMaxIndexedLine = (size_t{1} << 31) - 1;

/// What undo needs of a journal whose every line has been checked.
struct JournalIndex {
  bool dry_run = false;
  std::string base;                // the directory the header says every board lies below
  std::vector<std::string> files;  // the boards' host paths, each once
  std::deque<JournalEntry> entries;  // in the order of the journal; a deque grows by no more
                                     // than it holds
};

/// Reads the journal from `source` in one pass, checking every line. A torn last line (and a
/// last line that is no JSON) is left out: by write-ahead its bytes never reached a board.
/// Returns nothing with `error` set ("line N: ...") when the text is not a journal: no whole
/// header line, bad JSON before the last line, a checksum that fails or is missing, a wrong
/// header, a line with fields missing or wrong; or ("cannot read ...") when reading fails.
std::optional<JournalIndex> IndexJournal(const JournalSource& source, std::string* error);

/// The places of one board that undo acts on, in the order of the journal. A place's `after`
/// is the beep word of its length.
struct BoardPlaces {
  struct Place {
    int64_t offset = 0;    // in the board
    size_t before_at = 0;  // its `before` in `befores`
    uint32_t length = 0;
  };
  std::vector<Place> places;
  std::string befores;  // each place's `before`, one after another
  std::string_view before(const Place& place) const {
    return std::string_view(befores).substr(place.before_at, place.length);
  }
};

/// Orders the entries of `index` by board, each board's in the order of the journal, as
/// BoardStretches needs them.
void GroupByFile(JournalIndex& index);

/// The places undo takes of one board at a time, at most: a board of more is taken a stretch of
/// its offsets at a time, so that undo's memory does not grow with the size of one board.
inline constexpr size_t kUndoStretchPlaces = size_t{1} << 16;

/// The places of board `file` of `index` (grouped), a stretch of offsets at a time, lowest
/// first: its replacement lines without those withdrawn (each withdrawal drops the latest
/// replacement line before it at its place), each line read again from `source`. A stretch
/// holds about `most` places, more where places that overlap would be parted by its end: the
/// places that share a byte are always taken back together, so a stretch at a time restores
/// what the whole board at once would.
class BoardStretches {
 public:
  BoardStretches(JournalIndex& index, uint32_t file, const JournalSource& source,
                 size_t most = kUndoStretchPlaces);

  /// The places of the board, in every stretch.
  size_t places() const { return places_; }

  /// The places of the next stretch, in the order of the journal, into `board`. False at the
  /// end, and false with `error` set when a line reads back otherwise than it was indexed (the
  /// journal changed meanwhile).
  bool Next(BoardPlaces* board, std::string* error);

  /// Back to the first stretch.
  void Rewind() { from_ = 0, done_ = false; }

 private:
  bool Read(int64_t to, BoardPlaces* board, std::string* error);
  bool ReadLine(int64_t at, size_t length, std::string_view* line);

  JournalIndex& index_;
  uint32_t file_;
  std::deque<JournalEntry>::iterator first_, last_;  // the board's entries, in journal order
  std::vector<int64_t> cuts_;  // where a stretch may end: ascending offsets of places
  size_t places_ = 0;
  const JournalSource& source_;
  std::string held_;  // of the journal, read ahead
  int64_t held_at_ = 0;
  int64_t from_ = 0;  // the next stretch's first offset
  bool done_ = false;
};

/// The places of board `file` of `index` (grouped), every stretch at once.
std::optional<BoardPlaces> PlacesOf(JournalIndex& index, uint32_t file,
                                    const JournalSource& source, std::string* error);

struct Journal {
  bool dry_run = false;
  std::string base;
  std::vector<JournalPlace> places;  // in the order the run made them
};

/// The journal in `text`, every place of it read, as IndexJournal and PlacesOf take it.
std::optional<Journal> ReadJournal(std::string_view text, std::string* error);

/// Where the board `path` of a journal lies below its base directory `base`: the path below
/// it, '/'-separated, with "." left out and ".." resolved within it, for
/// FileSystem::OpenRegularBelow. Nothing, with `why` set, when `base` is not absolute, or
/// `path` does not begin with its components or leaves it.
std::optional<std::string> PathBelow(const std::string& base, const std::string& path,
                                     const FileSystem& file_system, std::string* why);

/// Takes back the run of the journal `name`; with `dry_run` only says what it would restore.
/// Prints "Restored N of M places in K files" to `out` once the restored bytes are synced;
/// each place left alone is reported on `err` as its board is done. Returns 0 when every place is
/// restored, kExitPlacesLeft when some were left, kExitUsageError when the journal cannot be
/// read or is none (nothing touched then), and 7 when memory runs out. A board is taken
/// `stretch_places` places at a time (BoardStretches), each stretch synced once written.
int RunUndo(const std::string& name, bool dry_run, FileSystem& file_system, ByteSink& out,
            ByteSink& err, size_t stretch_places = kUndoStretchPlaces);

}  // namespace quorvane
