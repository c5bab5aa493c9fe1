#include "run/board_mode.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <utility>

#include "run/board_plan.h"
#include "run/board_prescan.h"
#include "run/board_split.h"
#include "run/censor_pass.h"
#include "run/journal.h"
#include "run/read_exactly.h"
#include "run/store_check.h"
#include "run/early_end.h"
#include "run/texts.h"
#include "run/trust.h"
#include "runtime/text.h"

namespace quorvane {
namespace {

constexpr int kStatusFields = 5;
constexpr int kStatusFieldText = 79;  // bytes after each field's length byte

/// `directory` (a host path) joined with the entry name `name`.
std::string HostJoin(const std::string& directory, const std::string& name) {
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

// A board of the listing: its name as listed (as the run shows it), its name as the program
// names it (the message path before it), and its host path, in the directory as resolved once
// for the listing.
struct ListedBoard {
  std::string listed;
  std::string name;
  std::string path;
};
using BoardList = std::vector<ListedBoard>;

// The message directory's boards, and (as root) its owner: a board of several names is written
// as root only if it is the owner's.
struct BoardListing {
  BoardList boards;
  std::optional<uint32_t> owner;
};

// The boards of a listing of the message directory, reported as they are listed.
BoardList ListBoards(Report& report, const std::vector<DirectoryEntry>& entries,
                     const std::string& message_path, const std::string& host_directory) {
  BoardList boards;
  for (const DirectoryEntry& entry : entries) {
    if (!IsBoardName(entry)) continue;
    boards.push_back(
        {entry.name, message_path + entry.name, HostJoin(host_directory, entry.name)});
    report.Listed();
  }
  return boards;
}

// Lists the message directory at `message_path`, resolved once: each board is opened later by
// the name it was listed under, in that directory. The listing stays in memory.
BoardListing ListMessageDirectory(RunServices& run, const RunSettings& settings, Report& report,
                                  const std::string& message_path) {
  Files& files = run.files;
  std::string directory = message_path.empty() ? "." : message_path;
  std::string host_directory = files.HostPath(directory, NameUse::kDirectory);
  bool as_root = settings.as_root;
  if (as_root && !settings.as_root_asked) {
    as_root = GuardMessageDirectory(files.file_system(), run.diagnostics, host_directory);
  }
  std::vector<DirectoryEntry> entries = files.ListHostDirectory(host_directory, directory);
  BoardListing listing;
  if (as_root) {
    FileStatus listed;
    listing.owner =
        files.file_system().StatusOf(host_directory, &listed) == 0 ? listed.owner : UINT32_MAX;
  }
  report.StartListing();
  listing.boards = ListBoards(report, entries, message_path, host_directory);
  report.EndListing();
  return listing;
}

// A board's turn: opened (OpenAtTurn), planned (PlanBoard of AtTurn), censored (CensorFile),
// reported (Report::FileDone); single-file mode runs on the same stages. The files already
// censored are kept as FileIdentities, so that a later name of one is censored as it stands.

// The journal lines written ahead for `scan` of the board at host `path`, when it is not
// played back: withdrawn, written with the next batch or the end.
void WithdrawScan(JournalWriter* journal, const std::string& path, BoardScan* scan) {
  if (scan == nullptr || !scan->journaled || journal == nullptr) return;
  std::vector<int64_t> offsets;
  offsets.reserve(scan->replacements().size());
  for (const Replacement& r : scan->replacements()) offsets.push_back(r.offset);
  journal->Withdraw(path, offsets);
  scan->journaled = false;
}

// As WithdrawScan, for a board about to be censored afresh: the withdrawals are on disk before
// its first new write, so that no line of it is ever live twice.
void WithdrawSuperseded(RunServices& run, const std::string& path, BoardScan* scan) {
  if (scan == nullptr || !scan->journaled) return;
  WithdrawScan(run.journal, path, scan);
  run.journal->Flush(run.files);
}

// The journal's stage, between a board's plan and its stores: the lines of each board whose
// scan is stored as it was made are sent to the disk as soon as the scan is done, in board
// order, and no store of the board is made before they are synced (the journal's thread syncs
// what was sent meanwhile together). A board censored afresh journals each batch as it goes
// (the censor's own, synced before the batch is written), after the lines of a scan it
// supersedes are withdrawn (WithdrawSuperseded). Without a journal it lets every board store.
class JournalStage {
 public:
  JournalStage(RunServices& run, size_t boards)
      : run_(run),
        tickets_(run.journal != nullptr ? boards : 0, kNotSent),
        first_tickets_(tickets_) {}

  /// Sends the lines of `scan` of `board` (board `index` of the listing), open for reading as
  /// `fd`: the lines its worker made, else lines made from the file's bytes, at the places the
  /// scan names and checked against the bytes it expects there. False, with none sent, when
  /// the file cannot be read for them.
  bool Send(size_t index, const ListedBoard& board, BoardScan& scan, int fd) {
    JournalWriter& journal = *run_.journal;
    journal.SetFile(board.listed, board.path, scan.file_length);
    if (!scan.stretch_blocks.empty()) {
      // A big board stored in stretches: each stretch's lines are sent on their own, in order,
      // and each stretch stores once its own are on disk.
      auto tickets = std::make_shared<std::vector<JournalWriter::Ticket>>();
      const size_t blocks = scan.journal_lines.blocks();
      for (size_t k = 0; k < scan.stretch_blocks.size(); ++k) {
        const size_t end = k + 1 < scan.stretch_blocks.size() ? scan.stretch_blocks[k + 1] : blocks;
        journal.StageSealed(scan.journal_lines.TakeBlocks(scan.stretch_blocks[k], end));
        tickets->push_back(journal.Send());
      }
      scan.journal_lines.clear();
      scan.stretch_blocks.clear();
      scan.stretch_synced = [&journal, tickets](size_t k) {
        return journal.WaitSynced((*tickets)[k]);
      };
      scan.journaled = true;
      first_tickets_[index] = tickets->front();
      tickets_[index] = tickets->back();
      return true;
    }
    if (!scan.journal_lines.empty()) {
      journal.StageSealed(std::move(scan.journal_lines));
      scan.journal_lines.clear();
    } else {
      if (fd < 0) return false;
      FileSystem& file_system = run_.files.file_system();
      const Expected<> staged =
          journal.Stage(scan.replacements(), [&](int64_t offset, char* buffer, size_t count) {
            return ReadExactly(file_system, fd, buffer, count, offset);
          });
      if (!staged) return false;
    }
    scan.journaled = true;
    tickets_[index] = journal.Send();
    first_tickets_[index] = tickets_[index];
    return true;
  }

  /// True once board `index` may begin its stores: the lines of its first stretch (all of
  /// them, when it has no stretches or is not stored by its worker) are on disk, or it sent
  /// none. Raises the journal's failure.
  bool MayStore(size_t index) {
    return tickets_.empty() || first_tickets_[index] == kNotSent ||
           run_.journal->Synced(first_tickets_[index], run_.files);
  }
  /// True once the lines of board `index` are written (or it sent none).
  bool Written(size_t index) {
    return tickets_.empty() || tickets_[index] == kNotSent || run_.journal->Written(tickets_[index]);
  }
  /// Waits until every line of board `index` is on disk; raises the journal's failure.
  void Await(size_t index) {
    if (!tickets_.empty() && tickets_[index] != kNotSent) {
      run_.journal->AwaitSynced(tickets_[index], run_.files);
    }
  }

 private:
  static constexpr JournalWriter::Ticket kNotSent = -1;
  RunServices& run_;
  std::vector<JournalWriter::Ticket> tickets_;  // per board, with a journal: all its lines
  std::vector<JournalWriter::Ticket> first_tickets_;  // and its first stretch's
};

}  // namespace

BoardAtTurn AtTurn(Files& files, int64_t length, FileIdentities* censored) {
  BoardAtTurn board;
  board.writable = files.Binary(kMessageFile).access == Access::kReadWrite;
  board.length = length;
  FileStatus status;
  if (censored == nullptr) return board;  // no other name of it is censored in this run
  const int told = files.file_system().Status(files.Binary(kMessageFile).fd, &status);
  if (told != 0 || status.inode == 0) return board;
  board.identified = true;
  board.device = status.device;
  board.inode = status.inode;
  board.first_name = censored->insert({status.device, status.inode}).second;
  return board;
}
namespace {

// Censors the board listed as `board` (board `index`) in the message directory, opened by that exact name (as
// root, one of several names only when `owner` owns it); one that vanished since the listing is
// passed as an empty one, with a warning. The workers' record of it is played back when it is
// one of the file as it is now, once its journal lines are on disk; otherwise its journal lines
// written ahead are withdrawn and it is censored afresh.
BoardOutcome CensorBoard(RunServices& run, const RunSettings& settings, const WordList& words,
                         const ListedBoard& board, size_t index,
                         const std::optional<uint32_t>& owner, int64_t column,
                         std::unique_ptr<BoardScan>& scan, FileIdentities& censored,
                         JournalStage& journal) {
  const std::string& name = board.name;
  const std::string& path = board.path;
  const BoardOpen opened_for_turn = OpenAtTurn(run.files, name, &path, owner);
  if (opened_for_turn != BoardOpen::kOpened) {
    WithdrawScan(run.journal, path, scan.get());
    run.diagnostics.Warn("board " + name + " (" + run.files.file_system().ShownPath(path) +
                         ") " + std::string(PassedBecause(opened_for_turn)) + "; passed as empty");
    return {};
  }
  const int64_t length = run.files.FileLength(kMessageFile);
  BoardPlan plan = PlanBoard(AtTurn(run.files, length, &censored), scan.get());
  // A place the replay would leave alone (locked, or changed since the scan) would leave the
  // record's later places wrong: the engine, told of it, censors the board afresh.
  if (plan == BoardPlan::kReplay &&
      !RecordWouldStore(run.files.file_system(), run.files.Binary(kMessageFile).fd,
                        scan->replacements())) {
    plan = BoardPlan::kEngine;
  }
  if (plan != BoardPlan::kReplay) {
    WithdrawSuperseded(run, path, scan.get());
    scan = nullptr;
  } else {
    journal.Await(index);
  }
  const BoardOutcome outcome =
      CensorFile(run, settings, words, board.listed, length, column, plan, scan.get());
  run.files.CloseFile(kMessageFile);
  return outcome;
}

// After a failure: the workers stopped, the journal lines of every place not stored on the
// boards from `first` on whose lines were sent (those before `sent`), and not reported yet, are
// withdrawn.
void WithdrawUnreported(JournalWriter* journal, BoardPrescan& prescan, const BoardList& boards,
                        size_t first, size_t sent) {
  prescan.Stop();
  if (journal == nullptr) return;
  for (size_t j = first; j < sent && j < boards.size(); ++j) {
    std::unique_ptr<BoardScan> scan = prescan.TakeStored(j);
    if (!scan || !scan->journaled) continue;
    journal->WithdrawUnstored(boards[j].path, scan->replacements());
  }
}

// Boards whose journal lines are written with one sync: a sync costs as much as the censoring
// of a board. Without workers the run scans those ahead itself, up to kBytesScannedAhead past
// the first, so that the board on the screen is the one being read.
constexpr size_t kBoardsJournaledAhead = 16;
constexpr size_t kLinesJournaledAhead = size_t{1} << 16;
constexpr int64_t kBytesScannedAhead = int64_t{1} << 20;
// A board past those, up to this size, is scanned ahead while their lines reach the disk,
// when no screen shows the board being read.
constexpr int64_t kBytesScannedWhileSyncing = int64_t{16} << 20;

// The percentage of the board being waited for on the screen, while a worker scans it or the
// run scans it ahead: as the plain passes would show it, only when its figure changes.
class WaitingProgress {
 public:
  WaitingProgress(Console& console, int64_t column, int64_t word_count)
      : console_(console), column_(column), word_count_(word_count) {}

  void Show(int64_t numerator, int64_t file_length) {
    if (file_length <= 0 || numerator <= furthest_) return;
    furthest_ = numerator;
    const int32_t percentage = Percentage(numerator, file_length, word_count_);
    if (percentage == shown_) return;
    // The new figure, in place of the one shown before, on the screen before the run waits on.
    Report::Field(console_, column_).Show(percentage);
    console_.Flush();
    shown_ = percentage;
  }
  int64_t furthest() const { return furthest_; }

 private:
  Console& console_;
  int64_t column_;
  int64_t word_count_;
  int64_t furthest_ = 0;
  int32_t shown_ = -1;
};

// The scans of the boards from `first` on that are done, taken into `ahead`, with the journal
// lines of their replacements sent to the disk, as the file of each board holds its bytes now:
// none of those boards has been written yet. A board whose lines cannot be made so is
// journaled as it is censored.
void JournalAhead(RunServices& run, JournalStage& journal, BoardPrescan& prescan,
                  const BoardList& boards, size_t first, bool workers,
                  const ScanProgress* progress,
                  std::map<size_t, std::unique_ptr<BoardScan>>& ahead) {
  FileSystem& file_system = run.files.file_system();
  size_t lines = 0;
  int64_t bytes = 0;  // scanned by the run past the first
  for (size_t j = first; j < boards.size() && j < first + kBoardsJournaledAhead &&
                         lines < kLinesJournaledAhead;
       ++j) {
    // The first is waited for; the others are taken only when their scans are done, so that
    // the workers go on meanwhile. Without workers the run scans them itself, while they are
    // small.
    if (!workers && j > first) {
      FileStatus status;
      if (file_system.StatusOf(boards[j].path, &status) != 0) break;
      bytes += status.size;
      if (bytes > kBytesScannedAhead) {
        // Where no screen shows the board being read, the lines sent are written now and put
        // on the disk while the next board is read.
        if (progress == nullptr && status.size <= kBytesScannedWhileSyncing &&
            run.journal->WriteAhead()) {
          prescan.ScanHere(j);
        }
        break;
      }
    }
    if (!workers) prescan.ScanHere(j, j == first ? progress : nullptr);
    if (j > first && !prescan.Ready(j)) break;
    std::unique_ptr<BoardScan>& scan = ahead[j];
    scan = prescan.Take(j, j == first ? progress : nullptr);
    if (!scan || scan->replacements().empty()) continue;
    FileHandle file(file_system, file_system.Open(boards[j].path, O_RDONLY | kOpenRegularOnly, 0));
    if (journal.Send(j, boards[j], *scan, file.fd())) lines += scan->replacements().size();
  }
}

// With workers that store their own boards and a journal: the lines of the boards from `sent`
// on whose scans are done are sent to the disk, in order, while a worker may store each (open
// for writing, its only name, not one met before); the boards from `written` on whose lines
// are written count toward the prescan's budget without them; then the boards from `gate` on
// whose lines are on disk are let store. Returns the new gate: the first board not let store.
size_t OpenGates(JournalStage& journal, BoardPrescan& prescan, const BoardList& boards,
                 size_t gate, size_t& sent, size_t& written, FileIdentities& censored,
                 std::vector<char>& gated) {
  for (; sent < boards.size() && prescan.Ready(sent); ++sent) {
    BoardScan* scan = prescan.Scanned(sent);
    if (scan == nullptr || !scan->WorkerMayStore() ||
        censored.count({scan->device, scan->inode}) != 0) {
      break;
    }
    if (!scan->replacements().empty() &&
        !journal.Send(sent, boards[sent], *scan, scan->file.fd())) {
      break;
    }
    censored.insert({scan->device, scan->inode});
  }
  for (written = std::max(written, gate); written < sent && journal.Written(written); ++written) {
    prescan.LinesWritten(written);
  }
  const size_t from = gate;
  for (; gate < sent && journal.MayStore(gate); ++gate) gated[gate] = 1;
  for (size_t j = from; j < gate; ++j) prescan.Gate(j, true);
  return gate;
}

// Reports board `index`, let store on its worker: as stored there, its fields on from `shown`;
// censored afresh if no longer the file scanned; its stores' failure raised as the run opens it.
BoardOutcome ReportWorkerBoard(RunServices& run, const RunSettings& settings,
                               const WordList& words, BoardPrescan& prescan,
                               const ListedBoard& board, const std::optional<uint32_t>& owner,
                               size_t index, int64_t column, int64_t shown,
                               FileIdentities& censored, JournalStage& journal) {
  // Its stretches waited for their own lines: a failure of the journal meanwhile is told here,
  // before the board is taken, so that what it did not store is withdrawn.
  journal.Await(index);
  std::unique_ptr<BoardScan> scan = prescan.TakeStored(index);
  scan->numerator_shown = shown;  // the numerator the screen showed while the run waited
  if (scan->stores == BoardScan::Stores::kChanged) {
    WithdrawSuperseded(run, board.path, scan.get());
    censored.erase({scan->device, scan->inode});
    std::unique_ptr<BoardScan> none;
    return CensorBoard(run, settings, words, board, index, owner, column, none, censored,
                       journal);
  }
  // A later name of this file is censored as it stands now.
  censored.insert({scan->device, scan->inode});
  if (scan->stores == BoardScan::Stores::kFailed) {
    run.files.OpenBoard(board.path, board.name, kMessageFile, owner);
  }
  return ReportStoredBoard(run, settings, words, board.listed, column, *scan, board.path);
}

// Board mode with workers that scan and store their own boards; this thread journals them,
// lets them store in order and reports each in turn. A board no worker may store is censored
// here at its turn, once every board before it is done.
void CensorOnWorkers(RunServices& run, const RunSettings& settings, const WordList& words,
                     Report& report, BoardPrescan& prescan, const BoardListing& listing,
                     bool shows_progress) {
  const BoardList& boards = listing.boards;
  const std::optional<uint32_t>& owner = listing.owner;
  FileIdentities censored;
  JournalStage journal(run, boards.size());
  // The workers are told when the journal's lines reach the disk, so that the gates open then.
  if (run.journal != nullptr) {
    run.journal->WriteOnThreads();
    run.journal->TellOfSyncs([&prescan] { prescan.Wake(); });
  }
  struct Untold {
    JournalWriter* journal;
    ~Untold() {
      if (journal != nullptr) journal->TellOfSyncs(nullptr);
    }
  } untold{run.journal};
  std::vector<char> gated(boards.size(), 0);
  size_t gate = 0, sent = 0, written = 0, index = 0;
  try {
    for (; index < boards.size(); ++index) {
      const int64_t column = report.StartBoard(boards[index].listed);
      // Its figure climbs from its worker's numerator while the run waits for the board.
      WaitingProgress waiting(run.console, column, static_cast<int64_t>(words.words.size()));
      prescan.Turn(index);
      for (bool waited = false;; waited = true) {
        if (shows_progress) {  // before the gates' journal lines and the stores made here
          const auto [numerator, length] = prescan.Progress(index);
          waiting.Show(numerator, length);
        }
        // Settled before the gates are opened: a scan done by then is one they saw.
        const bool settled = prescan.Settled(index);
        if (run.journal != nullptr) {
          gate = OpenGates(journal, prescan, boards, gate, sent, written, censored, gated);
        } else {
          gated[index] = prescan.Gated(index);  // the workers let themselves store
        }
        // Its stores still waiting for a worker once the run has waited: every worker is busy.
        if (gated[index] && waited) prescan.StoreHere(index);
        // A board whose lines were sent is let store once they are on disk.
        if (gated[index] ? prescan.Stored(index) : settled && index >= sent) break;
        prescan.WaitForChange();
      }
      if (gated[index]) {
        report.FileDone(column, ReportWorkerBoard(run, settings, words, prescan, boards[index],
                                                  owner, index, column, waiting.furthest(),
                                                  censored, journal));
        continue;
      }
      prescan.Gate(index, false);
      std::unique_ptr<BoardScan> scan = prescan.TakeStored(index);
      if (scan) scan->numerator_shown = waiting.furthest();
      report.FileDone(column, CensorBoard(run, settings, words, boards[index], index, owner,
                                          column, scan, censored, journal));
      gate = index + 1;
      sent = std::max(sent, gate);
      if (run.journal == nullptr) prescan.PassGate(index);
    }
  } catch (const Failure&) {
    WithdrawUnreported(run.journal, prescan, boards, index, sent);
    throw;
  } catch (const std::bad_alloc&) {
    WithdrawUnreported(run.journal, prescan, boards, index, sent);
    throw;
  }
}

// Board mode with the boards censored here, each in its turn: from the record of its scan
// when `prescan` made one (on `workers` or, with a journal, here ahead of its turn), else
// afresh.
void CensorInTurn(RunServices& run, const RunSettings& settings, const WordList& words,
                  Report& report, BoardPrescan* prescan, const BoardListing& listing,
                  bool workers, bool shows_progress) {
  const BoardList& boards = listing.boards;
  FileIdentities censored;
  JournalStage journal(run, boards.size());
  std::map<size_t, std::unique_ptr<BoardScan>> ahead;
  std::unique_ptr<BoardScan> scan;
  size_t i = 0;
  // A failure leaves the boards journaled ahead unwritten: their lines are withdrawn.
  auto withdraw_ahead = [&] {
    if (i < boards.size()) WithdrawScan(run.journal, boards[i].path, scan.get());
    for (auto& [j, later] : ahead) WithdrawScan(run.journal, boards[j].path, later.get());
  };
  try {
    for (; i < boards.size(); ++i) {
      scan = nullptr;
      const int64_t column = report.StartBoard(boards[i].listed);
      if (prescan != nullptr) {
        // While the board's scan is made, the screen shows how far it has come.
        WaitingProgress waiting(run.console, column, static_cast<int64_t>(words.words.size()));
        const ScanProgress show = [&](int64_t numerator, int64_t file_length) {
          waiting.Show(numerator, file_length);
        };
        const ScanProgress* progress = shows_progress ? &show : nullptr;
        if (run.journal != nullptr && ahead.count(i) == 0) {
          JournalAhead(run, journal, *prescan, boards, i, workers, progress, ahead);
        }
        auto found = ahead.find(i);
        scan = found != ahead.end() ? std::move(found->second) : prescan->Take(i, progress);
        if (found != ahead.end()) ahead.erase(found);
        if (scan) scan->numerator_shown = waiting.furthest();
      }
      report.FileDone(column, CensorBoard(run, settings, words, boards[i], i, listing.owner,
                                          column, scan, censored, journal));
    }
  } catch (const Failure&) {
    withdraw_ahead();
    throw;
  } catch (const std::bad_alloc&) {
    withdraw_ahead();
    throw;
  }
}

}  // namespace

std::string ReadMessagePath(Files& files, bool* cut_short, Diagnostics* diagnostics) {
  std::string text;
  for (int field = 1; field <= kStatusFields; ++field) {
    std::string length_byte = files.ReadBytes(kMessageFile, 1);
    if (length_byte.empty() && diagnostics != nullptr) {
      diagnostics->Explain("STATUS.DAT ends before field " + std::to_string(field) + " (it is " +
                           std::to_string(files.FileLength(kMessageFile)) +
                           " bytes long; the message path is field 5, from byte 321)");
    }
    const int length = FirstByteCode(length_byte);
    text = files.ReadBytes(kMessageFile, length);
    if (field < kStatusFields) {
      if (length > kStatusFieldText && diagnostics != nullptr) {
        diagnostics->Explain("STATUS.DAT: the length byte of field " + std::to_string(field) +
                             " is " + std::to_string(length) + ", more than " +
                             std::to_string(kStatusFieldText));
      }
      files.ReadBytes(kMessageFile, kStatusFieldText - FirstByteCode(length_byte));
    } else if (cut_short != nullptr) {
      *cut_short = static_cast<int>(text.size()) < length;
    }
  }
  return text;
}

bool IsBoardName(const DirectoryEntry& entry) {
  const std::string& name = entry.name;
  if (entry.kind != FileKind::kRegular || name.size() < 5 || name.front() == '.') return false;
  return UpperCase(std::string_view(name).substr(name.size() - 4)) == ".BRD";
}

std::string JoinablePath(std::string path) {
  if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':') {
    path += '\\';
  }
  return path;
}

Outcome RunBoardMode(RunServices& run, const RunSettings& settings, const WordList& words,
                     Report& report) {
  Files& files = run.files;
  bool exists = files.OpenExistingBinary(texts::kStatusName, kMessageFile);
  if (!exists || files.FileLength(kMessageFile) == 0) {
    return EndEarly(run, kMessageFile, {texts::kStatusMissing}, texts::kBailing);
  }
  bool cut_short = false;
  std::string message_path = JoinablePath(ReadMessagePath(files, &cut_short, &run.diagnostics));
  files.CloseFile(kMessageFile);
  if (cut_short) {
    run.diagnostics.Warn("STATUS.DAT ends inside the message-path field; the path is taken as \"" +
                         message_path + "\"");
  }

  const BoardListing listing = ListMessageDirectory(run, settings, report, message_path);
  const BoardList& boards = listing.boards;
  // With workers, the boards are scanned ahead on them. With a journal, they are scanned ahead
  // on one thread too, so that the lines of many boards take a single sync.
  // One board takes them only when it is big enough to be scanned in ranges.
  FileStatus one;
  const bool ranged = boards.size() == 1 &&
                      run.files.file_system().StatusOf(boards[0].path, &one) == 0 &&
                      one.size >= kRangedBoardBytes;
  const int workers = boards.size() > 1 || ranged ? settings.jobs - 1 : 0;
  // The workers store their own boards, but for --list, whose lines this thread makes as it
  // stores.
  const bool workers_store = workers > 0 && run.place_list == nullptr;
  std::unique_ptr<BoardPrescan> prescan;
  if ((workers > 0 || run.journal != nullptr) && run.files.file_system().ServesThreads() &&
      EngineTakesEveryWord(words)) {
    std::vector<std::string> paths;
    for (const ListedBoard& board : boards) paths.push_back(board.path);
    prescan = std::make_unique<BoardPrescan>(
        run.files.file_system(), words.words, std::move(paths), std::max(workers, 0),
        EngineOptionsFor(words, run.journal != nullptr, false), workers_store,
        [&boards, &file_system = run.files.file_system()](size_t j) {
          return JournalFileFields(file_system, boards[j].listed, boards[j].path);
        });
  }
  const bool shows_progress = settings.progress_fields &&
                              run.console.settings().destination == Destination::kScreen;
  if (prescan && workers_store) {
    CensorOnWorkers(run, settings, words, report, *prescan, listing, shows_progress);
  } else {
    CensorInTurn(run, settings, words, report, prescan.get(), listing, workers > 0,
                 shows_progress);
  }
  return Outcome::kSummary;
}

BoardOpen OpenAtTurn(Files& files, const std::string& name, const std::string* path,
                     const std::optional<uint32_t>& owner, const Where& where) {
  if (path != nullptr) return files.OpenBoard(*path, name, kMessageFile, owner, where);
  return files.OpenExistingBinary(name, kMessageFile, where) ? BoardOpen::kOpened
                                                             : BoardOpen::kVanished;
}

}  // namespace quorvane
