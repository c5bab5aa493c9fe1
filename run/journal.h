// The journal of a run: JSON Lines, a header, one line per replacement in the order the run
// makes them, and a line for the end. Write-ahead: the lines of a batch of replacements are on
// disk before any of its bytes is written to the board.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/replacement.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "run/expected.h"
#include "runtime/failure.h"
#include "runtime/files.h"

namespace quorvane {

/// Bytes of context kept on either side of a replacement.
inline constexpr int64_t kJournalContext = 30;

/// The name a journal made in a directory gets: "quorvane-20261223T120000Z.jsonl".
std::string JournalFileName(std::time_t started);

/// ISO 8601 UTC: "2026-12-23T12:00:00Z".
std::string IsoTime(std::time_t time);

/// Seals the line of `text` that starts at `line_start` (its bytes up to the end of `text`, a
/// JSON object without its closing brace): appends its checksum field, the line's last,
/// `,"crc":"xxxxxxxx"}`: the CRC-32C of the line up to the field, in 8 lower-case hex digits.
void SealLine(std::string& text, size_t line_start);

enum class Seal { kMissing, kBroken, kHolds };
/// Whether `line` (without its line end) ends with its checksum field and the checksum holds.
Seal SealOf(std::string_view line);

/// `bytes` in lower-case hex, two digits a byte.
std::string Hex(std::string_view bytes);

/// Appends `bytes` of code page 437 to `text` as a JSON string of their UTF-8, quotes and all:
/// byte for byte what the JSON library writes for Cp437ToUtf8(bytes).
void AppendCp437String(std::string& text, std::string_view bytes);

/// The fields every journal line of a board starts with, `{"file":...,"path":...`: the name
/// the run shows it by and its host path as `file_system` shows it. Any thread may make them.
std::string JournalFileFields(const FileSystem& file_system, std::string_view shown_name,
                              const std::string& path);

/// Reads `count` bytes of the board at 0-based `offset` into `buffer`; raises when it cannot.
using BoardReader = std::function<void(int64_t offset, char* buffer, size_t count)>;
/// Reads as a BoardReader does, but gives the Problem of bytes it cannot read as its result.
using CheckedBoardReader = std::function<Expected<>(int64_t offset, char* buffer, size_t count)>;

/// Whole journal lines made ahead of their staging, kept in blocks of a bounded size, each
/// reserved once: making them never moves what is made, staging them copies nothing, and
/// their memory comes back a block at a time.
class JournalLines {
 public:
  static constexpr size_t kBlockBytes = size_t{256} << 10;
  bool empty() const { return blocks_.empty(); }
  void clear() { blocks_.clear(); }
  /// The block to append a line of at most `most` bytes to.
  std::string& Room(size_t most);
  std::vector<std::string> Take() { return std::move(blocks_); }
  /// The blocks made so far; `other`'s lines after these.
  size_t blocks() const { return blocks_.size(); }
  void Append(JournalLines other);
  /// The lines of blocks [from, to), taken out: those blocks are left empty.
  JournalLines TakeBlocks(size_t from, size_t to);

 private:
  std::vector<std::string> blocks_;
};

/// The part of a replacement's journal line after its file's fields, made from the context
/// the censor handed out with it, so that any thread can make it: `,"offset":...}` and a line
/// end. One maker serves one thread.
class JournalLineMaker {
 public:
  explicit JournalLineMaker(std::vector<std::string> words);
  ~JournalLineMaker();
  /// From now on each line is made whole and sealed, `fields` (the board's JournalFileFields)
  /// first, ready for JournalWriter::StageSealed.
  void SetFile(std::string fields) { fields_ = std::move(fields); }
  /// As Append to a text, the line whole (SetFile first) and put in `lines`.
  bool Append(const Replacement& r, int64_t file_length, JournalLines& lines);
  /// Appends the rest of the line of `r`, made in a file of `file_length` bytes, to `text`;
  /// false, with nothing appended, when `r` holds no whole context.
  bool Append(const Replacement& r, int64_t file_length, std::string& text);
  /// The same from the bytes it overwrites and its context, given.
  void Append(const Replacement& r, std::string_view before, std::string_view context,
              std::string& text);
  /// As Append to `lines`, each of `replacements` in turn, made in this order in a file of
  /// `file_length` bytes; one that holds no whole context gets its bytes from `read`, with
  /// the replacements before it applied (they have not reached the file). When `read` cannot
  /// read them, its Problem, with some of the lines made.
  [[nodiscard]] Expected<> AppendAll(std::span<const Replacement> replacements,
                                     int64_t file_length, const CheckedBoardReader& read,
                                     JournalLines& lines);
  /// As AppendAll, the lines of replacements [first, end) only, the replacements before them
  /// applied as they are: so that several threads may each make a part of one board's lines.
  [[nodiscard]] Expected<> AppendAll(std::span<const Replacement> replacements, size_t first,
                                     size_t end, int64_t file_length,
                                     const CheckedBoardReader& read, JournalLines& lines);

 private:
  /// The index in words_ of the word that stands in `before`; words_.size() when none does.
  size_t WordAt(std::string_view before) const;
  class Strings;
  std::vector<std::string> words_;
  std::vector<std::string> word_strings_;  // each word as its line's JSON string
  std::vector<std::vector<size_t>> by_length_;  // the words' indices by their length, in order
  std::string fields_;  // the board's fields, when the lines are made whole
  size_t longest_word_string_ = 0;
  std::string made_;
  std::unique_ptr<Strings> strings_;  // appends to made_
};

/// The options of a run that change which places it replaces or how it shows them; the
/// header names them (as "options") when any differs from its default.
struct JournalRunOptions {
  bool whole_words = false;
  std::optional<std::string> except;    // the file named by --except
  std::vector<std::string> exceptions;  // the words read from it, code page 437
  size_t max_words = 20;
  bool list = false;
  bool utf8_words = false;
};

class JournalWriter {
 public:
  /// Makes the journal `name`: a new file, or, when `name` is a directory, a new file in it
  /// named by `started`. Returns null with `error` set when the file exists already or cannot
  /// be made: nothing has been touched then.
  static std::unique_ptr<JournalWriter> Create(FileSystem& file_system, const std::string& name,
                                               std::time_t started, std::string* error);
  ~JournalWriter();

  const std::string& path() const { return path_; }

  /// The options for the header; before Begin.
  void SetRunOptions(JournalRunOptions options) { options_ = std::move(options); }

  /// The header line; written with the first batch or the end.
  void Begin(const std::string& directory, bool board_mode, bool dry_run,
             const std::vector<std::string>& words);

  /// The board file that the next replacements are made in: its name as the run shows it and
  /// its host path.
  void SetFile(const std::string& shown_name, const std::string& path, int64_t length);

  /// The lines of `replacements`, made in this order, each with the bytes it overwrites and its
  /// context as they stand before it; on disk when this returns. Failures are those of a write
  /// to a file (61, 70, 75, ...), raised through `files`.
  void Record(std::span<const Replacement> replacements, const BoardReader& read, Files& files);
  /// As Record, but the lines wait for the next Record, Flush or end; when `read` cannot read
  /// the bytes (its Problem is the result) or raises, none of them is kept.
  [[nodiscard]] Expected<> Stage(std::span<const Replacement> replacements,
                                 const CheckedBoardReader& read);
  /// As Stage, with the rest of each line made by a JournalLineMaker already.
  void StageMade(std::string_view made);
  /// As Stage, with the lines made whole and sealed by a JournalLineMaker given the current
  /// file's fields: they are written as they are, without a copy.
  void StageSealed(JournalLines lines);
  /// Writes and syncs the lines staged; failures as Record's.
  void Flush(Files& files);

  /// The journal's end once every line staged so far is on disk: a ticket for Synced.
  using Ticket = int64_t;
  /// From now on, where the file system serves threads, two threads of the journal's own
  /// write what is handed to the disk and sync what is written, each sync taking in whatever
  /// was written meanwhile: for runs whose other threads go on while the lines reach the disk.
  /// Without them, whoever waits for lines writes and syncs them.
  void WriteOnThreads();
  /// Hands the lines staged so far to the disk and returns their ticket, without waiting.
  Ticket Send();
  /// True once the lines of `ticket` are written and synced; without a thread of its own it
  /// writes and syncs them first. Raises, as Flush, a failure met writing or syncing them.
  bool Synced(Ticket ticket, Files& files);
  /// Waits until the lines of `ticket` are on disk; failures as Flush's.
  void AwaitSynced(Ticket ticket, Files& files);
  /// Waits until the lines of `ticket` are on disk, from any thread (without the journal's
  /// threads it writes and syncs them); false when they never will be: the failure is raised,
  /// as ever, by the next Synced or AwaitSynced.
  bool WaitSynced(Ticket ticket);
  /// True once the lines of `ticket` are written (synced or not) and their memory given back.
  bool Written(Ticket ticket);
  /// Without threads of its own: writes the lines handed to the disk now and has the host
  /// start putting them on the disk, so that the sync that waits for them later finds less
  /// to do, for a caller that goes on with other work meanwhile. False when a write fails:
  /// the failure is raised, as it would have been, by the next Synced or AwaitSynced.
  bool WriteAhead();
  /// `told` is called, on the journal's threads, after each write and sync and after a failure
  /// (null: nothing is called). It must not call back into the journal.
  void TellOfSyncs(std::function<void()> told);

  /// The replacement at `offset` of the current file, journaled last of those there, was left
  /// alone: another program changed or locked the place. Marked with the next batch.
  void LeftAlone(int64_t offset);

  /// The replacements at 0-based `offsets` of the board at host `path`, whose lines were
  /// written, never reached the board (their batch failed, or the board is censored afresh):
  /// a `withdrawn` line each, so that an undo leaves those places as they are. Written with
  /// the next batch, the next Flush or the end.
  void Withdraw(const std::string& path, std::span<const int64_t> offsets);
  /// Withdraws, as above, the places of `replacements` that were not stored.
  void WithdrawUnstored(const std::string& path, std::span<const Replacement> replacements);

  /// The end line: the summary (exit status 0), the early end (1), or the failure. Writes the
  /// header first when no line has been written. Raises nothing: a line that cannot be written
  /// and synced is the result's Problem (the lines before it stand).
  [[nodiscard]] Expected<> EndWithSummary(int64_t bytes, int64_t boards, int64_t replaced);
  /// The early end (status 1), or a failure met while the files were closed.
  [[nodiscard]] Expected<> EndWithStatus(int exit_status);
  /// `explanation`: why it failed, as stderr told it.
  [[nodiscard]] Expected<> EndWithFailure(const Failure& failure, int exit_status,
                                          std::string_view explanation);

 private:
  JournalWriter(FileSystem& file_system, FileHandle journal_file, std::string path,
                std::time_t started);
  Expected<> StageLines(std::span<const Replacement> replacements, const CheckedBoardReader& read);
  /// The header, when no line has been written yet: the run's fields and the directory of
  /// the first board (`base`), sealed.
  void StartLine();
  /// The directory part of the host path `path`, "" when it has none.
  std::string DirectoryOf(const std::string& path) const;
  void Append(const std::string& line);
  /// The line of a replacement: the current file's fields, then `made` (a JournalLineMaker's),
  /// sealed.
  void AppendPlace(std::string_view made);
  /// Writes and syncs what was appended; false with `error` (an errno) when it could not.
  [[nodiscard]] bool Commit(int* error);
  /// The lines of `ticket` on disk, or the errno met writing or syncing them (what was not
  /// written stays staged, in order, for a later try). `wait`: wait for the journal's thread.
  /// With no thread it writes and syncs them here.
  int SyncedTo(Ticket ticket, bool wait, bool* synced);
  /// Writes `blocks` in order at the journal's end; the errno of a write that failed, what is
  /// left of them then in `blocks`.
  int WriteBlocks(std::vector<std::string>& blocks);
  /// Sets disk room aside for `blocks` and more, ahead of their writes, so that the writes do
  /// not each take room of their own (given back past the end when the journal closes).
  void ReserveRoomFor(const std::vector<std::string>& blocks);
  void WriteOnThread();
  void SyncOnThread();
  /// The threads end at the failure `error` (an errno), told once by SyncedTo (locked).
  void Break(int error);
  void StopThread();
  Expected<> End(const std::string& line);

  FileSystem& file_system_;
  FileHandle journal_file_;
  std::string path_;
  std::string pending_;  // lines not yet written
  std::vector<std::string> staged_;  // lines not yet written, before those in pending_
  int64_t written_ = 0;  // bytes of the journal written (by its thread while it runs)
  int64_t reserved_ = 0;    // bytes of disk room set aside, from the start (by the same thread)
  int64_t writeback_started_ = 0;  // bytes written whose writeback was started (WriteAhead)
  int ahead_error_ = 0;     // the errno of a write ahead that failed, not yet told
  bool reserving_ = true;   // false once the file system could not set room aside
  Ticket handed_ = 0;    // bytes of the journal handed to the disk (Send)

  // The journal's threads: one writes what is handed to it, the other syncs what is written
  // meanwhile. All below under disk_mutex_.
  std::mutex disk_mutex_;
  std::condition_variable to_thread_;
  std::condition_variable to_syncer_;
  std::condition_variable from_thread_;
  std::vector<std::string> sent_;  // handed to the threads, not yet written, in order
  Ticket written_shown_ = 0;       // bytes of the journal written, as the syncer sees them
  Ticket synced_ = 0;              // bytes of the journal written and synced
  int failed_ = 0;                 // the errno the threads met, not yet told
  bool broken_ = false;            // the threads ended at a failure
  bool threaded_ = false;          // the threads take what is handed to the disk
  bool stopping_ = false;
  bool written_all_ = false;       // the writer has ended
  std::function<void()> told_;
  std::thread thread_;
  std::thread syncer_;
  std::time_t started_;
  std::unique_ptr<JournalLineMaker> lines_;
  std::vector<std::string> words_;
  JournalRunOptions options_;
  std::string header_;  // the header's fields, not yet sealed
  std::string base_;    // the directory of the boards
  bool header_written_ = false;
  bool ended_ = false;
  std::string file_;  // the current board: its shown name, host path and length
  std::string file_path_;
  int64_t file_length_ = 0;
  std::string stretch_;  // bytes of the board read for a batch's lines
  std::string made_;     // the rest of a replacement's line, made
  std::string file_fields_;  // its lines' first fields: '{"file":...,"path":...'
};

}  // namespace quorvane
