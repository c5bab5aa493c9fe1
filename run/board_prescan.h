// Boards read and scanned ahead on worker threads. A worker runs the censor engine over a
// board opened for reading only and records what the engine did, in order: the blocks it
// reported and the replacements it asked for. Nothing is written and nothing is shown there.
// When the board's turn comes, the run plays the record back into the board's file and its
// progress field, exactly as if the engine ran then, so that the output, the files and every
// failure stay those of a run on one core, while the reading and the scan of later boards
// go on meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/censor_engine.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "run/board_split.h"
#include "run/journal.h"
#include "run/kept_replacements.h"

namespace quorvane {

/// What the engine did over one board, as a worker recorded it. Only a BoardPrescan makes one,
/// and it hands out none whose replacements do not point at their own bytes and contexts, which
/// the scan keeps: so a scan stays where it was made.
struct BoardScan {
  BoardScan() = default;
  BoardScan(const BoardScan&) = delete;
  BoardScan& operator=(const BoardScan&) = delete;

  struct Event {
    enum class Kind { kBlock, kBlocks, kWrite } kind;
    int64_t first;  // kBlock: the numerator; kBlocks: the first numerator; kWrite: the first
                    // replacement of the batch
    int64_t step;   // kBlocks: the numerator's growth per block
    int64_t count;  // kBlocks: the blocks; kWrite: the replacements of the batch
  };
  int64_t file_length = 0;
  uint64_t device = 0;  // the file scanned
  uint64_t inode = 0;
  std::vector<Event> events;
  // With a journal, when the prescan was given the boards' fields: each replacement's line,
  // made whole by the worker; empty when some replacement had no context.
  JournalLines journal_lines;
  bool journaled = false;  // its replacements' journal lines are on disk already
  // A big board whose worker stores it in stretches: the events where each stretch begins,
  // then their end (empty: one stretch). When the worker made the lines, stretch k's are the
  // blocks of journal_lines from stretch_blocks[k] on (one entry a stretch).
  std::vector<size_t> stretch_bounds;
  std::vector<size_t> stretch_blocks;
  /// Set by the run when it sent the stretches' lines one by one: waits until the lines of
  /// stretch k are on disk, false when they never will be; no store of the stretch is made
  /// before it returns true.
  std::function<bool(size_t stretch)> stretch_synced;
  int64_t numerator_shown = 0;  // the progress the screen showed while the scan was made

  // When the workers store their boards: the board as its worker opened it, kept open to its
  // stores; whether for writing too; its names (links).
  FileHandle file;
  bool writable = false;
  uint64_t links = 0;
  /// What the worker's stores came to.
  enum class Stores {
    kNone,     // not let store, or not yet
    kDone,     // every batch tried: `stored` places written, the rest in `left_alone`
    kChanged,  // before its first store the board was not the one scanned (renamed over,
               // another length), or a place of it would be left alone (locked, or changed
               // since the scan): nothing stored
    kFailed,   // batch `failed_event` failed (`store_error`, a read's when `read_failed`;
               // 0 when the run stopped), after the places stored before it
  };
  Stores stores = Stores::kNone;
  int64_t stored = 0;
  std::vector<std::pair<int64_t, PlaceState>> left_alone;  // in the order met
  int store_error = 0;
  bool read_failed = false;
  size_t failed_event = 0;

  /// The replacements asked for, in order: each with its text, the bytes it expects and its
  /// context (where the engine handed one out).
  std::span<Replacement> replacements() { return kept_.replacements; }
  std::span<const Replacement> replacements() const { return kept_.replacements; }
  /// Whether its worker may store it, before the board's turn: it opened the board for writing
  /// too, the file has that one name, and which file it is was told. (A file met before under
  /// another name is the caller's to rule out.)
  bool WorkerMayStore() const { return writable && links == 1 && inode != 0; }

 private:
  friend class BoardPrescan;
  /// Points each replacement at its expected bytes and context, where they are kept now.
  void Settle();

  // Texts owned by the BoardPrescan; expected bytes and contexts kept beside them.
  KeptReplacements kept_;
};

/// Plays `scan` back: every block to `observer` and every batch of replacements to `file`,
/// in the order the engine made them, with `numerator` carried on from the record's numbers.
/// Returns the replacements the file stored, and whether it stopped the replay (at its first
/// kStop, as it would the engine). Each is still checked against the place as the scan saw it,
/// so that a place another program changed since is left alone as ever.
EngineRun ReplayBoardScan(BoardScan& scan, EngineFile& file, BlockObserver& observer,
                          int64_t& numerator);

/// Shows the blocks of `scan` to `observer` as ReplayBoardScan does, those before event
/// `end` only, without writing anything.
void ShowScanBlocks(const BoardScan& scan, size_t end, BlockObserver& observer);

/// Told of a board's progress while the run waits for its scan or makes it: the numerator
/// the scan has reached and the length of the file it reads. Called on the run's thread.
using ScanProgress = std::function<void(int64_t numerator, int64_t file_length)>;

class BoardPrescan {
 public:
  /// Limits what waits in memory: the replacements recorded and not yet taken, all boards
  /// together (about 16 MiB; a replacement with its journal line costs four, its context
  /// being given back once the line is made, and one once the line is written: LinesWritten),
  /// and how far past the board being censored the workers may run. A worker whose record
  /// would pass the budget waits for its board's turn; from then on its record may hold up to
  /// kTurnBudget budgets of its own (kJournaledTurnBudget with journal lines), whatever the
  /// others hold, before the run censors the board itself.
  static constexpr size_t kReplacementBudget = size_t{1} << 18;
  static constexpr size_t kJournaledCost = 4;
  static constexpr size_t kTurnBudget = 1;
  /// With journal lines made here, the record of the board in its turn may hold this many: its
  /// lines, most of what it holds, are written a part at a time as soon as they are sent (a big
  /// board's stretch by stretch), each part's memory given back as it is written.
  static constexpr size_t kJournaledTurnBudget = 2;

  /// Starts `workers` threads (none: the boards are scanned only by ScanHere) over the boards
  /// at host `paths`, in order, with `words` (upper case, each at most kMaxEngineWord bytes).
  /// `file_system` must serve threads.
  /// With `workers_store`, each worker opens its board for writing too and, once the run lets
  /// it (Gate), stores its own scan there.
  /// With a journal (options.context) and `journal_fields`, a worker makes the journal lines of
  /// board `index`, each starting with journal_fields(index) (JournalFileFields), which it
  /// calls; without, the run makes them.
  BoardPrescan(FileSystem& file_system, std::vector<std::string> words,
               std::vector<std::string> paths, int workers,
               const EngineOptions& options = {}, bool workers_store = false,
               std::function<std::string(size_t index)> journal_fields = {});
  ~BoardPrescan();  // stops the workers and waits for them
  BoardPrescan(const BoardPrescan&) = delete;
  BoardPrescan& operator=(const BoardPrescan&) = delete;

  /// The scan of board `index`, waiting for it when a worker has it in hand; null when there
  /// is none to use (the board could not be read, or its record outgrew the budget): the run
  /// then censors that board itself. Boards are taken in ascending order, each once.
  /// While it waits, `progress` (when given) is told of the worker's progress every
  /// kProgressInterval.
  std::unique_ptr<BoardScan> Take(size_t index, const ScanProgress* progress = nullptr);
  /// True when the scan of board `index` is done: Take would not wait for it.
  bool Ready(size_t index);
  /// Scans board `index` on the calling thread when it is the next board and no worker has
  /// taken it up; true when its scan is done now (whether it is one to use or not).
  /// `progress` (when given) is told of each block read.
  bool ScanHere(size_t index, const ScanProgress* progress = nullptr);

  /// When the workers store: the scan of board `index`, done (Ready), still held here; null
  /// when there is none to use. Its worker waits for Gate.
  BoardScan* Scanned(size_t index);
  /// Lets the worker of board `index` store its scan, or tells it not to. Without a journal
  /// the workers let themselves store, in board order, each board whose worker may store it
  /// once every board before it is scanned (Gated tells), up to the first the run must censor
  /// itself (PassGate, once it has).
  void Gate(size_t index, bool store);
  /// True when board `index` was let store.
  bool Gated(size_t index);
  /// The journal lines of board `index`, held here, are written to the journal and their memory
  /// given back: from now on its record counts toward the budget as one without lines does.
  void LinesWritten(size_t index);
  /// The run censored board `index` itself: the workers may let the boards after it store.
  void PassGate(size_t index);
  /// True when the worker of board `index` is done with it: TakeStored would not wait.
  bool Stored(size_t index);
  /// True when no worker has board `index` in hand, or its scan is done.
  bool Settled(size_t index);
  /// Board `index` is the one the run waits for now: its worker may pass the budget.
  void Turn(size_t index);
  /// Makes the stores of board `index` on the calling thread when it was let store and no
  /// worker has taken them up yet.
  void StoreHere(size_t index);
  /// How far the scan of board `index` has come: its numerator and its file's length.
  std::pair<int64_t, int64_t> Progress(size_t index) const {
    return {numerators_[index].load(std::memory_order_relaxed),
            lengths_[index].load(std::memory_order_relaxed)};
  }
  /// The scan of board `index` with what its stores came to, once its worker is done with it
  /// (Gate must have been called for it when it had a worker).
  std::unique_ptr<BoardScan> TakeStored(size_t index);
  /// Waits for some worker to finish a scan or its stores, or for Wake, at most
  /// kProgressInterval.
  void WaitForChange();
  /// Ends the run's wait in WaitForChange (or its next one): what it waits for came from
  /// elsewhere (the journal's lines reached the disk). Any thread may call it.
  void Wake();
  /// Stops the workers (those storing stop before their next batch) and waits for them.
  void Stop();

  static constexpr std::chrono::milliseconds kProgressInterval{40};

 private:
  class Recorder;
  void Work(size_t index);
  void ScanOne(size_t index);
  void Store(BoardScan& scan, size_t index);
  /// Without a journal: lets the boards from the gate on store while they may (locked).
  void AdvanceGate();
  /// The status of the file `path` names now, with which file it is; false when it cannot be
  /// told.
  bool NamedFileStatus(const std::string& path, FileStatus* status);
  /// True when every place of `scan`, open as `fd`, would be stored (RecordWouldStore), its
  /// stretches [bounds[k], bounds[k + 1]) of the events asked about at once.
  bool EveryStretchWouldStore(const BoardScan& scan, int fd, const std::vector<size_t>& bounds);
  /// Store, then the board's descriptor closed: a close that fails fails the stores.
  void StoreAndClose(BoardScan& scan, size_t index);
  std::unique_ptr<BoardScan> Scan(size_t index, bool may_wait,
                                  const ScanProgress* progress = nullptr);
  std::unique_ptr<BoardScan> ScanOrAbandon(size_t index, bool may_wait,
                                           const ScanProgress* progress);
  const char* BeepFor(int64_t length) const;
  /// Where the worker's stores of `scan` are cut into stretches (BoardScan::stretch_bounds).
  std::vector<size_t> StretchBounds(const BoardScan& scan) const;
  /// Makes the journal lines of board `index`'s `scan`, read through `fd` where a replacement
  /// has no context: stretch by stretch, each on a thread of its own, where it has stretches.
  Expected<> MakeLines(size_t index, BoardScan& scan, int fd);
  /// The budget one replacement of board `index`'s kept record takes now (locked).
  size_t UnitOf(size_t index) const { return lines_written_[index] ? 1 : unit_; }
  /// Runs the engine over board `index` into `recorder`, in ranges where it may: false when
  /// the scan stopped short (the board unreadable, the record past the budget, the run
  /// stopping) and is not to be used.
  bool RecordScan(size_t index, int fd, int64_t file_length, bool may_wait, Recorder& recorder);
  /// Scans a big board in ranges on threads of its own when the other workers have no board
  /// left to take up (run/board_split.h), reading it through `fd`: kWhole when it did not; the
  /// Problem of the first range in board order that could not read it.
  Expected<RangeScan> ScanInRanges(size_t index, int fd, int64_t file_length, bool may_wait,
                                   Recorder& recorder, int64_t& numerator);

  FileSystem& file_system_;
  const std::vector<std::string> words_;
  const std::vector<std::string> paths_;
  const EngineOptions options_;
  const EngineWords engine_words_;   // made once, shared by every worker
  const size_t window_;              // boards past the one taken that may be scanned
  const size_t unit_;                // the budget one replacement takes
  const size_t turn_budgets_;        // the budgets the record of the board in its turn may hold
  const size_t budget_ = kReplacementBudget;
  const bool workers_store_;
  const int workers_;                // the workers asked for
  const std::function<std::string(size_t)> journal_fields_;
  const bool self_gating_;
  std::map<int64_t, std::string> beeps_;  // by length: the texts recorded replacements use

  std::mutex mutex_;
  // Told when what the workers wait for changes (the budget, the board taken, stores let be
  // made, stopping), and when what the run's thread waits for does (a scan or stores done).
  std::condition_variable to_workers_;
  std::condition_variable to_run_;
  size_t next_ = 0;                  // the next board a worker takes up
  size_t taken_ = 0;                 // boards before this were taken (or passed)
  size_t recorded_ = 0;              // budget held by scans not yet taken
  std::atomic<bool> stopping_ = false;  // read without the lock by every read of a scan
  std::vector<char> finished_;       // per board: its worker is done with its scan
  std::vector<char> gate_;           // per board: 0 not yet told, 1 store, 2 do not
  std::vector<char> released_;       // per board: its worker is done with it, stores and all
  std::vector<char> lines_written_;  // per board: its journal lines are written (LinesWritten)
  std::deque<size_t> stores_;        // boards let store whose stores no worker has taken up
  size_t gate_cursor_ = 0;           // without a journal: the first board not let store yet
  bool woken_ = false;               // Wake was called since the run last waited
  std::set<std::pair<uint64_t, uint64_t>> gated_files_;  // the files of the boards let store
  std::vector<std::unique_ptr<BoardScan>> scans_;
  // Per board, written by the thread scanning it and read by the run's while it waits: the
  // numerator reached and the file's length.
  std::unique_ptr<std::atomic<int64_t>[]> numerators_;
  std::unique_ptr<std::atomic<int64_t>[]> lengths_;
  std::vector<std::thread> threads_;
};

}  // namespace quorvane
