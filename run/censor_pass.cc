#include "run/censor_pass.h"

#include <errno.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <span>
#include <vector>

#include "engine/beep_word.h"
#include "engine/censor_engine.h"
#include "run/board_prescan.h"
#include "run/journal.h"
#include "run/left_alone.h"
#include "run/read_exactly.h"
#include "run/record_locks.h"
#include "run/place_list.h"
#include "run/texts.h"
#include "runtime/arithmetic.h"
#include "platform/mapped_writer.h"
#include "runtime/text.h"

namespace quorvane {
namespace {

// A block's read, a progress field's column move and a replacement's write report the same
// address whether the plain pass or the engine made them.
const Where kBlockReadSite = Where::current();
const Where kProgressSite = Where::current();
const Where kReplacementSite = Where::current();

// Reads `count` bytes at `offset` of the message file, open as `fd`: a failure, or a file
// cut short since its length was taken (as EIO), raises as a block's read.
void ReadMessageBytes(Files& files, int fd, int64_t offset, char* buffer, size_t count) {
  Expected<> read = ReadExactly(files.file_system(), fd, buffer, count, offset);
  if (!read) {
    const int error = read.problem().error;
    files.RaiseReadError(kMessageFile, error != 0 ? error : EIO, kBlockReadSite);
  }
}

// The message file as the engine reads and writes it: reads straight from the file, the
// replacements through a shared mapping, or one write each where the file system does not map
// its files or the file cannot be mapped. A place that is locked, or no longer holds what the
// replacement expects, is left alone and told of. With a journal, each batch's lines are on
// disk before any of its bytes is written, and the lines of those that a failure kept from
// the file are withdrawn.
class MessageFile : public EngineFile {
 public:
  MessageFile(Files& files, int64_t length, LeftAlone& left_alone, JournalWriter* journal,
              PlaceList* place_list)
      : files_(files),
        fd_(files.Binary(kMessageFile).fd),
        writer_(fd_, length),
        mapped_(files.file_system().MapsFiles()),
        left_alone_(left_alone),
        journal_(journal),
        place_list_(place_list) {}

  FileAnswer Read(int64_t offset, char* buffer, size_t count) override {
    ReadMessageBytes(files_, fd_, offset, buffer, count);
    return FileAnswer::kGoOn;
  }

  /// The lines of `all`, the batches written from here on in order, are in the journal already.
  void JournaledAhead(std::span<const Replacement> all) {
    journaled_ahead_ = all;
    unresolved_ = all;
  }

  /// Withdraws the journal lines of the places that have neither reached the file nor been
  /// left alone: those of a batch that failed, and of the batches journaled ahead after it.
  void WithdrawUnresolved() {
    if (journal_ == nullptr || unresolved_.empty()) return;
    const std::span<const Replacement> unresolved = std::exchange(unresolved_, {});
    journal_->WithdrawUnstored(files_.Binary(kMessageFile).path, unresolved);
  }

  FileAnswer Write(std::span<Replacement> replacements) override {
    const Replacement* const ahead_end = journaled_ahead_.data() + journaled_ahead_.size();
    if (journal_ != nullptr && journaled_ahead_.empty()) {
      journal_->Record(replacements, [this](int64_t offset, char* buffer, size_t count) {
        ReadMessageBytes(files_, fd_, offset, buffer, count);
      }, files_);
      unresolved_ = replacements;
    } else if (!journaled_ahead_.empty()) {
      unresolved_ = std::span<const Replacement>(replacements.data(), ahead_end);
    }
    // With a list, the bytes each place holds before its replacement.
    std::vector<std::string> before;
    if (place_list_ != nullptr) {
      for (const Replacement& r : replacements) {
        before.emplace_back(static_cast<size_t>(r.length), '\0');
        ReadMessageBytes(files_, fd_, r.offset, before.back().data(), before.back().size());
      }
    }
    try {
      WriteNow(replacements);
    } catch (const Failure&) {
      WithdrawUnresolved();
      throw;
    }
    const Replacement* const batch_end = replacements.data() + replacements.size();
    unresolved_ = journaled_ahead_.empty() ? std::span<const Replacement>()
                                           : std::span<const Replacement>(batch_end, ahead_end);
    for (size_t i = 0; place_list_ != nullptr && i < replacements.size(); ++i) {
      const Replacement& r = replacements[i];
      if (r.state != PlaceState::kStored) continue;
      place_list_->Add(r.offset, std::move(before[i]), std::string_view(r.text, r.length));
    }
    return FileAnswer::kGoOn;
  }

  /// Every replacement has reached the file.
  void Close() {
    int result = writer_.Close();
    if (result != 0) files_.RaiseWriteError(kMessageFile, result, kReplacementSite);
  }

 private:
  void WriteNow(std::span<Replacement> replacements) {
    locks_.Mark(replacements);  // once a window of the file, just before its first store there
    Store(replacements);
    for (const Replacement& r : replacements) {
      if (r.state == PlaceState::kStored) continue;
      left_alone_.Tell(r.offset, r.state);
      if (journal_ != nullptr) journal_->LeftAlone(r.offset);
    }
  }

  void Store(std::span<Replacement> replacements) {
    if (mapped_) {
      StoreResult result = writer_.Store(replacements);
      if (result.faulted) files_.RaiseWriteError(kMessageFile, EIO, kReplacementSite);
      if (result.map_error == 0) return;
      mapped_ = false;
      replacements = replacements.subspan(result.handled);
    }
    for (Replacement& r : replacements) {
      if (r.state != PlaceState::kPending) continue;
      bool stored = files_.WriteAtIfHolds(kMessageFile, r.offset + 1,
                                          std::string_view(r.text, r.length),
                                          std::string_view(r.expected, r.length),
                                          kReplacementSite);
      r.state = stored ? PlaceState::kStored : PlaceState::kChanged;
    }
  }

  Files& files_;
  int fd_;
  MappedWriter writer_;
  bool mapped_;
  LeftAlone& left_alone_;
  JournalWriter* journal_;
  PlaceList* place_list_;
  WindowLocks locks_{files_.file_system(), fd_};
  std::span<const Replacement> journaled_ahead_;
  // The replacements whose lines are on disk and that have not been stored or left alone yet.
  std::span<const Replacement> unresolved_;
};

// Shows the percentage after every block. A stream gets every field in the plain passes'
// order. The screen shows the work done: while one sweep serves every pass, the blocks of the
// later passes are reported only at the end, so it shows the numerator the sweep has reached.
class ProgressField : public BlockObserver {
 public:
  /// `shown`: the numerator the screen shows already.
  ProgressField(Console& console, int64_t column, int64_t file_length, int64_t word_count,
                int64_t shown = 0)
      : console_(console),
        column_(column),
        file_length_(file_length),
        word_count_(word_count),
        screen_(console.settings().destination == Destination::kScreen),
        furthest_(shown) {}

  void BlockRead(int64_t numerator) override {
    if (screen_) return Show(numerator);
    int32_t percentage = Percentage(numerator, file_length_, word_count_);
    // A stream gets a field after every block, whether its figure changed or not.
    Report::Field(console_, column_).Show(percentage, kProgressSite);
  }

  void BlocksRead(int64_t first, int64_t step, int64_t count) override {
    if (screen_) return Show(first + (count - 1) * step);
    // A long list's passes read many blocks for each figure: each figure is worked out once
    // and written for every block that shows it.
    for (int64_t i = 0; i < count;) {
      const int64_t numerator = first + i * step;
      const int64_t same = BlocksAtFigure(numerator, step, count - i, file_length_, word_count_);
      const int32_t percentage = Percentage(numerator, file_length_, word_count_);
      // As many fields as blocks, as the plain passes write them.
      Report::Field(console_, column_).ShowEach(percentage, same, kProgressSite);
      i += same;
    }
  }

  void SweptTo(int64_t numerator) override {
    if (screen_) Show(numerator);
  }
  bool FollowsSweep() const override { return screen_; }

 private:
  // The screen: the furthest numerator yet, shown in place when its figure changes (so that a
  // terminal fallen back to stream output mid-run gets at most a field a percent).
  void Show(int64_t numerator) {
    furthest_ = std::max(furthest_, numerator);
    int32_t percentage = Percentage(furthest_, file_length_, word_count_);
    if (percentage == shown_) return;
    shown_ = percentage;
    // In place of the figure shown before.
    Report::Field(console_, column_).Show(percentage, kProgressSite);
  }

  Console& console_;
  int64_t column_;
  int64_t file_length_;
  int64_t word_count_;
  bool screen_;
  int64_t furthest_;
  int64_t shown_ = -1;  // no figure shown yet
};

// With the percentage fields left out (--progress=none).
class NoProgress : public BlockObserver {
 public:
  void BlockRead(int64_t) override {}
  void BlocksRead(int64_t, int64_t, int64_t) override {}
  bool FollowsSweep() const override { return false; }
};

}  // namespace

int32_t Percentage(int64_t numerator, int64_t file_length, int64_t word_count,
                   const Where& where) {
  double quotient = Quotient(static_cast<double>(numerator) * 100.0,
                             static_cast<double>(file_length) * static_cast<double>(word_count),
                             where);
  return RoundToInt32(quotient, where);
}

int64_t BlocksAtFigure(int64_t first, int64_t step, int64_t count, int64_t file_length,
                       int64_t word_count) {
  const double divisor = static_cast<double>(file_length) * static_cast<double>(word_count);
  if (count <= 1 || step <= 0 || !(divisor > 0)) return std::min<int64_t>(count, 1);
  // The figure as Percentage works it out, before its range is checked.
  auto figure = [&](int64_t i) {
    return std::nearbyint(static_cast<double>(first + i * step) * 100.0 / divisor);
  };
  const double shown = figure(0);
  if (!(shown >= -2147483648.0 && shown <= 2147483647.0)) return 1;  // a block that fails
  if (figure(count - 1) == shown) return count;
  // The figures never fall as the numerator grows. Block `low` shows the first figure, block
  // `high` another; the first guess is where the numerator passes the figure's next halfway
  // point, and halving finds the edge from there.
  int64_t low = 0, high = count - 1;
  const double guess = std::floor(((shown + 0.5) * divisor / 100.0 - static_cast<double>(first)) /
                                  static_cast<double>(step));
  if (guess > 0 && guess < static_cast<double>(high)) {
    const auto at = static_cast<int64_t>(guess);
    const bool same = figure(at) == shown;
    (same ? low : high) = at;
    const int64_t next = same ? at + 1 : at - 1;
    if (next > low && next < high) (figure(next) == shown ? low : high) = next;
  }
  while (high - low > 1) {
    const int64_t middle = low + (high - low) / 2;
    (figure(middle) == shown ? low : high) = middle;
  }
  return low + 1;
}

namespace {

// Why the percentage of a pass cannot be had: the file was cut short under the pass (by
// another program), to nothing or to far less than has been read of it.
std::string ShrunkFileExplanation(const BinaryFile& file, int64_t numerator, int64_t length_now) {
  std::string text = "cannot show the progress of " + file.name + " (" + file.shown_path + "): ";
  if (length_now == 0) return text + "the file became empty during the run";
  return text + std::to_string(numerator) + " bytes were read, but the file is now " +
         std::to_string(length_now) + " bytes long: it was cut short during the run";
}

// The 0-based file offsets of the word's places in `block` (read at `base`) that the run's
// filter lets be replaced: the bytes around each as the block read them, and past the block's
// ends as the file holds them now.
std::vector<int64_t> BlockPlaces(Files& files, const PlaceFilter& place_filter,
                                 const std::string& block, int64_t base, const std::string& word) {
  std::vector<int64_t> places;
  for (int64_t p = FindText(1, block, word); p > 0; p = FindText(p + 1, block, word)) {
    places.push_back(base + p - 1);
  }
  if (!place_filter.active() || places.empty()) return places;
  const WordFilter filter(place_filter, word);
  if (!filter.active()) return places;
  const int64_t end = base + static_cast<int64_t>(block.size());
  const int64_t before = std::min(filter.before(), base);
  const int64_t after = std::min(filter.after(), files.FileLength(kMessageFile) - end);
  std::string view(static_cast<size_t>(before), '\0');
  const int fd = files.Binary(kMessageFile).fd;
  ReadMessageBytes(files, fd, base - before, view.data(), view.size());
  view += block;
  view.resize(view.size() + static_cast<size_t>(std::max<int64_t>(after, 0)));
  if (after > 0) {
    ReadMessageBytes(files, fd, end, view.data() + before + block.size(),
                     static_cast<size_t>(after));
  }
  const auto length = static_cast<int64_t>(word.size());
  std::erase_if(places, [&](int64_t offset) {
    const int64_t at = before + offset - base;
    return !filter.Allows(view.data() + at, at,
                          static_cast<int64_t>(view.size()) - at - length);
  });
  return places;
}

// The journal lines of the replacements a block of the plain pass is about to make.
void JournalBlock(JournalWriter& journal, Files& files, const std::vector<int64_t>& places,
                  const std::string& beep) {
  std::vector<Replacement> replacements;
  for (int64_t offset : places) {
    replacements.push_back({offset, beep.data(), static_cast<int64_t>(beep.size())});
  }
  const int fd = files.Binary(kMessageFile).fd;
  journal.Record(replacements, [&files, fd](int64_t offset, char* buffer, size_t count) {
    ReadMessageBytes(files, fd, offset, buffer, count);
  }, files);
}

}  // namespace

int64_t CensorPass(RunServices& run, const RunSettings& settings, const WordList& words,
                   size_t word_index, int64_t progress_column, int64_t& progress_numerator,
                   int64_t block_size) {
  LeftAlone left_alone(run.diagnostics, run.files.Binary(kMessageFile).shown_path);
  const int64_t replaced = CensorPass(run, settings, words, word_index, progress_column,
                                      progress_numerator, left_alone, block_size);
  left_alone.Finish();
  return replaced;
}

int64_t CensorPass(RunServices& run, const RunSettings& settings, const WordList& words,
                   size_t word_index, int64_t progress_column, int64_t& progress_numerator,
                   LeftAlone& left_alone, int64_t block_size) {
  Files& files = run.files;
  const std::string& word = words.words[word_index];
  const auto length = static_cast<int64_t>(word.size());
  const auto word_count = static_cast<int64_t>(words.words.size());
  const std::string beep = BeepWord(word.size());

  const int64_t file_length = files.FileLength(kMessageFile);
  int64_t remaining = file_length;
  int64_t base = 0;
  int64_t replaced = 0;
  // From the first byte, wherever the engine's writes of the passes before left the file (one
  // write at a time, where the file system does not map files, moves it).
  files.SetPosition(kMessageFile, 1);
  while (length <= remaining) {
    std::string block = UpperCase(files.ReadBytes(kMessageFile, block_size, kBlockReadSite));
    progress_numerator += static_cast<int64_t>(block.size());
    if (settings.progress_fields) {
      const int64_t length_now = files.FileLength(kMessageFile);
      int32_t percentage;
      try {
        percentage = Percentage(progress_numerator, length_now, word_count);
      } catch (const Failure&) {
        run.diagnostics.Explain(ShrunkFileExplanation(files.Binary(kMessageFile),
                                                      progress_numerator, length_now));
        throw;
      }
      // The same field, at the same address, as the engine's progress writes.
      Report::Field(run.console, progress_column).Show(percentage, kProgressSite);
    }

    // The block's bytes as the file should hold them now: as read, with this pass's beep
    // words written since.
    std::string now = block;
    const std::vector<int64_t> places =
        BlockPlaces(files, words.filter, block, base, word);  // file offsets
    if (run.journal != nullptr) JournalBlock(*run.journal, files, places, beep);
    for (size_t i = 0; i < places.size(); ++i) {
      const auto at = static_cast<size_t>(places[i] - base);
      std::string before;
      if (run.place_list != nullptr) {
        before.resize(beep.size());
        ReadMessageBytes(files, files.Binary(kMessageFile).fd, places[i], before.data(),
                         before.size());
      }
      bool stored = false;
      try {
        stored = files.WriteAtIfHolds(kMessageFile, places[i] + 1, beep,
                                      std::string_view(now).substr(at, beep.size()),
                                      kReplacementSite);
      } catch (const Failure&) {
        // This place and the block's later ones never reach the file.
        if (run.journal != nullptr) {
          run.journal->Withdraw(files.Binary(kMessageFile).path,
                                std::span(places).subspan(i));
        }
        throw;
      }
      if (stored) {
        now.replace(at, beep.size(), beep);
        ++replaced;
        if (run.place_list != nullptr) run.place_list->Add(places[i], std::move(before), beep);
      } else {
        left_alone.Tell(places[i], PlaceState::kChanged);
        if (run.journal != nullptr) run.journal->LeftAlone(places[i]);
      }
    }
    // A block shorter than the word can hold no occurrence, and the next block would not
    // move forward: the word is longer than a block and the pass ends here.
    if (static_cast<int64_t>(block.size()) < length) break;
    base += static_cast<int64_t>(block.size()) + 1 - length;
    files.SetPosition(kMessageFile, base + 1);
    remaining = file_length - base;
  }
  files.SetPosition(kMessageFile, 1);
  return replaced;
}

BoardOutcome ReportStoredBoard(RunServices& run, const RunSettings& settings,
                               const WordList& words, const std::string& shown_name,
                               int64_t progress_column, BoardScan& scan, const std::string& path) {
  Files& files = run.files;
  const bool failed = scan.stores == BoardScan::Stores::kFailed;
  ProgressField fields(run.console, progress_column, scan.file_length,
                       static_cast<int64_t>(words.words.size()), scan.numerator_shown);
  NoProgress no_fields;
  BlockObserver& progress =
      settings.progress_fields ? static_cast<BlockObserver&>(fields) : no_fields;
  ShowScanBlocks(scan, failed ? scan.failed_event : scan.events.size(), progress);
  LeftAlone left_alone(run.diagnostics, files.file_system().ShownPath(path));
  if (run.journal != nullptr) run.journal->SetFile(shown_name, path, scan.file_length);
  for (const auto& [offset, state] : scan.left_alone) {
    left_alone.Tell(offset, state);
    if (run.journal != nullptr) run.journal->LeftAlone(offset);
  }
  if (!failed) {
    left_alone.Finish();
    return {scan.file_length, scan.stored, left_alone.count()};
  }
  if (run.journal != nullptr && scan.failed_event < scan.events.size()) {
    const auto first = static_cast<size_t>(scan.events[scan.failed_event].first);
    run.journal->WithdrawUnstored(path, scan.replacements().subspan(first));
  }
  if (scan.read_failed) files.RaiseReadError(kMessageFile, scan.store_error, kReplacementSite);
  files.RaiseWriteError(kMessageFile, scan.store_error != 0 ? scan.store_error : EIO,
                        kReplacementSite);
}

EngineOptions EngineOptionsFor(const WordList& words, bool journaled, bool syncs_per_step) {
  EngineOptions options;
  if (words.filter.active()) options.filter = &words.filter;
  if (!journaled) return options;
  options.context = kJournalContext;
  if (syncs_per_step) {
    constexpr size_t kJournalChunk = size_t{8} << 20;
    options.chunk = kJournalChunk;
    options.step = static_cast<int64_t>(kJournalChunk);
  }
  return options;
}

bool EngineTakesEveryWord(const WordList& word_list) {
  return std::all_of(word_list.words.begin(), word_list.words.end(),
                     [](const std::string& word) { return word.size() <= kMaxEngineWord; });
}

BoardOutcome CensorFile(RunServices& run, const RunSettings& settings, const WordList& list,
                        const std::string& shown_name, int64_t opened_length,
                        int64_t progress_column, BoardPlan plan, BoardScan* scan) {
  Files& files = run.files;
  const std::vector<std::string>& words = list.words;
  int64_t numerator = 0;
  PlaceListFile listed(run.place_list, shown_name);
  LeftAlone left_alone(run.diagnostics, files.Binary(kMessageFile).shown_path);
  if (run.journal != nullptr) {
    run.journal->SetFile(shown_name, files.Binary(kMessageFile).path,
                         files.FileLength(kMessageFile));
  }
  BoardOutcome outcome{opened_length, 0, 0};
  // A file that cannot be both read and written meets its failure where the plain pass does.
  if (plan == BoardPlan::kPlain) {
    for (size_t i = 0; i < words.size(); ++i) {
      outcome.replaced +=
          CensorPass(run, settings, list, i, progress_column, numerator, left_alone);
    }
    left_alone.Finish();
    outcome.left_alone = left_alone.count();
    return outcome;
  }
  const int64_t file_length = files.FileLength(kMessageFile);
  ProgressField fields(run.console, progress_column, file_length,
                       static_cast<int64_t>(words.size()),
                       plan == BoardPlan::kReplay ? scan->numerator_shown : 0);
  NoProgress no_fields;
  BlockObserver& progress =
      settings.progress_fields ? static_cast<BlockObserver&>(fields) : no_fields;
  MessageFile file(files, file_length, left_alone, run.journal, run.place_list);
  if (plan == BoardPlan::kReplay) {
    if (scan->journaled) file.JournaledAhead(scan->replacements());
    scan->journaled = false;  // the file withdraws what it does not store
    try {
      outcome.replaced = ReplayBoardScan(*scan, file, progress, numerator).stored;
    } catch (const Failure&) {
      file.WithdrawUnresolved();
      throw;
    } catch (const std::bad_alloc&) {
      file.WithdrawUnresolved();
      throw;
    }
    file.Close();
    files.SetPosition(kMessageFile, 1);
    left_alone.Finish();
    outcome.left_alone = left_alone.count();
    return outcome;
  }
  for (size_t first = 0; first < words.size();) {
    if (words[first].size() > kMaxEngineWord) {
      outcome.replaced +=
          CensorPass(run, settings, list, first, progress_column, numerator, left_alone);
      ++first;
      continue;
    }
    size_t end = first;
    while (end < words.size() && words[end].size() <= kMaxEngineWord) {
      ++end;
    }
    const EngineOptions options = EngineOptionsFor(list, run.journal != nullptr);
    if (first == 0 && end == words.size()) {
      // The whole list, as for every board of the run: its tables are made once.
      if (list.engine_words == nullptr || !list.engine_words->Serve(words, options)) {
        list.engine_words = std::make_shared<const EngineWords>(words, options.method,
                                                                options.filter);
      }
      outcome.replaced += RunCensorEngine(*list.engine_words, file_length, file, progress,
                                          numerator, options).stored;
    } else {
      outcome.replaced +=
          RunCensorEngine(std::span(words).subspan(first, end - first), file_length, file,
                          progress, numerator, options).stored;
    }
    first = end;
  }
  file.Close();
  files.SetPosition(kMessageFile, 1);
  left_alone.Finish();
  outcome.left_alone = left_alone.count();
  return outcome;
}

}  // namespace quorvane
