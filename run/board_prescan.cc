#include "run/board_prescan.h"

#include <fcntl.h>

#include <algorithm>
#include <exception>
#include <new>
#include <span>
#include <system_error>

#include "engine/beep_word.h"
#include "platform/file_handle.h"
#include "run/board_split.h"
#include "run/journal.h"
#include "run/place_writes.h"
#include "run/read_exactly.h"
#include "run/record_locks.h"
#include "run/store_check.h"
#include "platform/mapped_writer.h"
#include "runtime/text.h"

namespace quorvane {

namespace {

// Calls work(k) for every k in [0, count) at once: k from 1 on threads of their own while the
// host gives threads, 0 and those it did not on the calling thread. Returns when all are done.
template <typename Work>
void OnThreads(size_t count, const Work& work) {
  if (count == 0) return;
  std::vector<std::jthread> threads;
  size_t here = count;  // from here on, on the calling thread
  for (size_t k = 1; k < count; ++k) {
    try {
      threads.emplace_back(work, k);
    } catch (const std::system_error&) {
      here = k;  // no more threads to be had
      break;
    }
  }
  work(0);
  for (size_t k = here; k < count; ++k) work(k);
}

}  // namespace

// The board as the engine sees it in a worker: read through its own descriptor, and every
// block and batch of replacements written down instead of shown or written. A board that
// cannot be read, a record past the budget, or the run stopping, stops the engine (kStop):
// that scan is not kept, and the run censors the board itself.
class BoardPrescan::Recorder : public EngineFile, public BlockObserver {
 public:
  Recorder(BoardPrescan& owner, int fd, BoardScan& scan, size_t index, bool may_wait,
           const ScanProgress* progress)
      : owner_(owner),
        fd_(fd),
        scan_(scan),
        index_(index),
        may_wait_(may_wait),
        progress_(progress) {}

  FileAnswer Read(int64_t offset, char* buffer, size_t count) override {
    if (owner_.stopping_) return FileAnswer::kStop;
    if (!ReadExactly(owner_.file_system_, fd_, buffer, count, offset)) return FileAnswer::kStop;
    return FileAnswer::kGoOn;
  }

  FileAnswer Write(std::span<Replacement> replacements) override {
    if (!Reserve(replacements.size() * owner_.unit_)) return FileAnswer::kStop;
    scan_.events.push_back({BoardScan::Event::Kind::kWrite,
                            static_cast<int64_t>(scan_.kept_.replacements.size()), 0,
                            static_cast<int64_t>(replacements.size())});
    for (Replacement& r : replacements) {
      scan_.kept_.Keep(r, owner_.BeepFor(r.length));
      // As the engine goes on, the file holds it: a place changed meanwhile is met at replay.
      r.state = PlaceState::kStored;
    }
    return FileAnswer::kGoOn;
  }

  void BlockRead(int64_t numerator) override {
    scan_.events.push_back({BoardScan::Event::Kind::kBlock, numerator, 0, 0});
    Reached(numerator);
  }

  void BlocksRead(int64_t first, int64_t step, int64_t count) override {
    scan_.events.push_back({BoardScan::Event::Kind::kBlocks, first, step, count});
    Reached(first + (count - 1) * step);
  }

  void SweptTo(int64_t numerator) override { Reached(numerator); }

  /// Makes room for a record of `size` at once (the scan in ranges tells it before playing it).
  void MakeRoom(const RecordSize& size) {
    scan_.events.reserve(scan_.events.size() + size.events);
    KeptReplacements& kept = scan_.kept_;
    kept.replacements.reserve(kept.replacements.size() + size.replacements);
    kept.expected_at.reserve(kept.expected_at.size() + size.replacements);
    kept.context_at.reserve(kept.context_at.size() + size.replacements);
    kept.expected.reserve(kept.expected.size() + size.expected_bytes);
    kept.contexts.reserve(kept.contexts.size() + size.context_bytes);
  }

  /// Gives back the budget a scan that is not kept held.
  void Release() {
    {
      std::lock_guard lock(owner_.mutex_);
      owner_.recorded_ -= held_;
      held_ = 0;
    }
    owner_.to_workers_.notify_all();
  }

 private:
  // Takes `cost` of the budget. Past it, a worker waits for its board's turn, when the run
  // waits for this record and what the other records hold no longer counts; the record of the
  // board whose turn it is may grow to turn_budgets_ budgets. The run's own thread never waits.
  // False, with nothing taken, when the record may not grow so (or the run is stopping).
  bool Reserve(size_t cost) {
    std::unique_lock lock(owner_.mutex_);
    while (true) {
      if (owner_.stopping_) return false;
      if (owner_.recorded_ + cost <= owner_.budget_) break;
      if (owner_.taken_ >= index_) {
        if (held_ + cost > owner_.budget_ * owner_.turn_budgets_) return false;
        break;
      }
      if (!may_wait_) return false;
      owner_.to_workers_.wait(lock);
    }
    owner_.recorded_ += cost;
    held_ += cost;
    return true;
  }

  void Reached(int64_t numerator) {
    owner_.numerators_[index_].store(numerator, std::memory_order_relaxed);
    if (progress_ != nullptr) (*progress_)(numerator, scan_.file_length);
  }

  BoardPrescan& owner_;
  int fd_;
  BoardScan& scan_;
  const size_t index_;
  const bool may_wait_;
  const ScanProgress* progress_;
  size_t held_ = 0;  // of the budget
};

namespace {

int64_t StoredCount(std::span<const Replacement> replacements) {
  return std::count_if(replacements.begin(), replacements.end(),
                       [](const Replacement& r) { return r.state == PlaceState::kStored; });
}

}  // namespace

void BoardScan::Settle() {
  for (size_t i = 0; i < kept_.replacements.size(); ++i) kept_.PointAt(i, kept_.replacements[i]);
}

EngineRun ReplayBoardScan(BoardScan& scan, EngineFile& file, BlockObserver& observer,
                          int64_t& numerator) {
  const int64_t start = numerator;
  for (const BoardScan::Event& event : scan.events) {
    switch (event.kind) {
      case BoardScan::Event::Kind::kBlock:
        numerator = start + event.first;
        observer.BlockRead(numerator);
        break;
      case BoardScan::Event::Kind::kBlocks:
        observer.BlocksRead(start + event.first, event.step, event.count);
        numerator = start + event.first + (event.count - 1) * event.step;
        break;
      case BoardScan::Event::Kind::kWrite:
        if (file.Write(scan.replacements().subspan(static_cast<size_t>(event.first),
                                                   static_cast<size_t>(event.count))) ==
            FileAnswer::kStop) {
          return {StoredCount(scan.replacements()), true};
        }
        break;
    }
  }
  return {StoredCount(scan.replacements()), false};
}

void ShowScanBlocks(const BoardScan& scan, size_t end, BlockObserver& observer) {
  for (size_t e = 0; e < end && e < scan.events.size(); ++e) {
    const BoardScan::Event& event = scan.events[e];
    if (event.kind == BoardScan::Event::Kind::kBlock) observer.BlockRead(event.first);
    if (event.kind == BoardScan::Event::Kind::kBlocks) {
      observer.BlocksRead(event.first, event.step, event.count);
    }
  }
}

BoardPrescan::BoardPrescan(FileSystem& file_system, std::vector<std::string> words,
                           std::vector<std::string> paths, int workers,
                           const EngineOptions& options, bool workers_store,
                           std::function<std::string(size_t)> journal_fields)
    : file_system_(file_system),
      words_(std::move(words)),
      paths_(std::move(paths)),
      options_(options),
      engine_words_(words_, options_.method, options_.filter),
      // Where the workers make journal lines, a board's turn waits for their sync too: the
      // workers scan on meanwhile, as far again.
      window_((options.context > 0 && journal_fields ? 4 : 2) *
              static_cast<size_t>(std::max(workers, 1))),
      unit_(options.context > 0 ? kJournaledCost : 1),
      turn_budgets_(options.context > 0 && journal_fields ? kJournaledTurnBudget : kTurnBudget),
      workers_store_(workers_store),
      workers_(workers),
      journal_fields_(std::move(journal_fields)),
      self_gating_(workers_store && options.context == 0),
      finished_(paths_.size(), 0),
      gate_(paths_.size(), 0),
      released_(paths_.size(), 0),
      lines_written_(paths_.size(), 0),
      scans_(paths_.size()),
      numerators_(std::make_unique<std::atomic<int64_t>[]>(paths_.size())),
      lengths_(std::make_unique<std::atomic<int64_t>[]>(paths_.size())) {
  for (const std::string& word : words_) {
    beeps_.try_emplace(static_cast<int64_t>(word.size()), BeepWord(word.size()));
  }
  // Each worker starts on a board of its own, so that the first boards are always in hand.
  std::lock_guard lock(mutex_);
  for (int i = 0; i < workers && next_ < paths_.size(); ++i) {
    try {
      threads_.emplace_back([this, index = next_] { Work(index); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the run does with those it has
    }
    ++next_;
  }
}

BoardPrescan::~BoardPrescan() { Stop(); }

void BoardPrescan::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  to_workers_.notify_all();
  to_run_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  // Stores not made now never will be.
  std::fill(released_.begin(), released_.end(), 1);
}

BoardScan* BoardPrescan::Scanned(size_t index) {
  std::lock_guard lock(mutex_);
  if (index >= next_) {
    next_ = index + 1;  // no worker takes it up any more
    finished_[index] = 1;
    released_[index] = 1;
  }
  return finished_[index] ? scans_[index].get() : nullptr;
}

void BoardPrescan::Gate(size_t index, bool store) {
  {
    std::lock_guard lock(mutex_);
    gate_[index] = store ? 1 : 2;
    if (store) {
      stores_.push_back(index);
    } else if (finished_[index] && !released_[index]) {
      (void)scans_[index]->file.Close();  // nothing was written through it
      released_[index] = 1;
    }
  }
  to_workers_.notify_all();
  to_run_.notify_all();
}

void BoardPrescan::Turn(size_t index) {
  {
    std::lock_guard lock(mutex_);
    taken_ = std::max(taken_, index);
  }
  to_workers_.notify_all();
}

void BoardPrescan::StoreHere(size_t index) {
  BoardScan* scan = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto queued = std::find(stores_.begin(), stores_.end(), index);
    if (queued == stores_.end()) return;
    stores_.erase(queued);
    scan = scans_[index].get();
  }
  StoreAndClose(*scan, index);
  {
    std::lock_guard lock(mutex_);
    released_[index] = 1;
  }
  to_run_.notify_all();
}

bool BoardPrescan::Settled(size_t index) {
  std::lock_guard lock(mutex_);
  return index >= next_ || finished_[index];
}

bool BoardPrescan::Stored(size_t index) {
  std::lock_guard lock(mutex_);
  return index >= next_ || released_[index];
}

std::unique_ptr<BoardScan> BoardPrescan::TakeStored(size_t index) {
  std::unique_lock lock(mutex_);
  taken_ = index;
  to_workers_.notify_all();
  to_run_.wait(lock, [&] { return index >= next_ || released_[index]; });
  if (index >= next_) next_ = index + 1;
  std::unique_ptr<BoardScan> scan = std::move(scans_[index]);
  if (scan) recorded_ -= scan->replacements().size() * UnitOf(index);
  taken_ = index + 1;
  to_workers_.notify_all();
  return scan;
}

void BoardPrescan::WaitForChange() {
  std::unique_lock lock(mutex_);
  if (!std::exchange(woken_, false)) to_run_.wait_for(lock, kProgressInterval);
  woken_ = false;
}

void BoardPrescan::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  to_run_.notify_all();
}

bool BoardPrescan::Ready(size_t index) {
  std::lock_guard lock(mutex_);
  return index < next_ && finished_[index];
}

bool BoardPrescan::ScanHere(size_t index, const ScanProgress* progress) {
  {
    std::lock_guard lock(mutex_);
    if (index != next_ || index >= paths_.size()) return index < next_ && finished_[index];
    // A board past the one being censored is scanned only while the budget has room for it.
    if (index > taken_ && recorded_ >= budget_ / 2) return false;
    next_ = index + 1;
  }
  std::unique_ptr<BoardScan> scan = Scan(index, false, progress);
  {
    std::lock_guard lock(mutex_);
    scans_[index] = std::move(scan);
    finished_[index] = 1;
  }
  to_run_.notify_all();
  return true;
}

std::unique_ptr<BoardScan> BoardPrescan::Take(size_t index, const ScanProgress* progress) {
  std::unique_lock lock(mutex_);
  taken_ = index;
  to_workers_.notify_all();
  // A board no worker has taken up yet is not waited for: the run censors it itself.
  const auto done = [&] { return index >= next_ || finished_[index]; };
  while (!to_run_.wait_for(lock, kProgressInterval, done)) {
    if (progress == nullptr) continue;
    lock.unlock();
    (*progress)(numerators_[index].load(std::memory_order_relaxed),
                lengths_[index].load(std::memory_order_relaxed));
    lock.lock();
  }
  std::unique_ptr<BoardScan> scan = std::move(scans_[index]);
  if (index >= next_) next_ = index + 1;  // no worker takes it up any more
  if (scan) recorded_ -= scan->replacements().size() * UnitOf(index);
  taken_ = index + 1;
  to_workers_.notify_all();
  return scan;
}

void BoardPrescan::Work(size_t index) {
  // Scans its board, then takes up the stores the run has let be made, before the next board.
  while (true) {
    if (index < paths_.size()) ScanOne(index);
    std::unique_lock lock(mutex_);
    // With journal lines, a board past the turn is begun only while a quarter of the budget is
    // free: many records begun together and stopped halfway by it hold up every worker.
    to_workers_.wait(lock, [&] {
      return stopping_ || !stores_.empty() ||
             (next_ < paths_.size() && next_ < taken_ + window_ &&
              (unit_ == 1 || next_ <= taken_ || recorded_ < budget_ / 4 * 3));
    });
    if (stopping_) return;
    if (stores_.empty()) {
      index = next_++;
      continue;
    }
    const size_t board = stores_.front();
    stores_.pop_front();
    BoardScan* scan = scans_[board].get();
    lock.unlock();
    StoreAndClose(*scan, board);
    lock.lock();
    released_[board] = 1;
    lock.unlock();
    to_run_.notify_all();
    index = paths_.size();  // no board of its own this time round
  }
}

void BoardPrescan::ScanOne(size_t index) {
  std::unique_ptr<BoardScan> scan = Scan(index, true);
  {
    std::lock_guard lock(mutex_);
    BoardScan* kept = nullptr;
    if (index >= taken_ || !scan) {
      scans_[index] = std::move(scan);
      kept = scans_[index].get();
    } else {
      recorded_ -= scan->replacements().size() * UnitOf(index);  // its turn has passed: not wanted
    }
    finished_[index] = 1;
    // A board it may store waits for the run's word (Gate): only once every board before it
    // has been opened for writing and read, and its journal lines are on disk.
    if (!workers_store_ || kept == nullptr || !kept->writable || gate_[index] == 2) {
      if (kept != nullptr) (void)kept->file.Close();  // nothing was written through it
      released_[index] = 1;
    }
    if (self_gating_) AdvanceGate();
  }
  to_run_.notify_all();
  to_workers_.notify_all();
}

void BoardPrescan::AdvanceGate() {
  for (; gate_cursor_ < paths_.size() && gate_cursor_ < next_ && finished_[gate_cursor_] &&
         !released_[gate_cursor_];
       ++gate_cursor_) {
    BoardScan* scan = scans_[gate_cursor_].get();
    if (scan == nullptr || !scan->WorkerMayStore() ||
        !gated_files_.insert({scan->device, scan->inode}).second) {
      return;
    }
    gate_[gate_cursor_] = 1;
    stores_.push_back(gate_cursor_);
  }
}

void BoardPrescan::LinesWritten(size_t index) {
  {
    std::lock_guard lock(mutex_);
    // A record whose lines the run made from the file still holds its contexts: it costs as
    // much as before.
    const BoardScan* scan = scans_[index].get();
    if (scan == nullptr || lines_written_[index] || unit_ == 1 || !scan->kept_.contexts.empty()) {
      return;
    }
    lines_written_[index] = 1;
    recorded_ -= scan->replacements().size() * (unit_ - 1);
  }
  to_workers_.notify_all();
}

bool BoardPrescan::Gated(size_t index) {
  std::lock_guard lock(mutex_);
  return gate_[index] == 1;
}

void BoardPrescan::PassGate(size_t index) {
  {
    std::lock_guard lock(mutex_);
    gate_cursor_ = std::max(gate_cursor_, index + 1);
    AdvanceGate();
  }
  to_workers_.notify_all();
}

std::unique_ptr<BoardScan> BoardPrescan::Scan(size_t index, bool may_wait,
                                              const ScanProgress* progress) {
  try {
    return ScanOrAbandon(index, may_wait, progress);
  } catch (const std::bad_alloc&) {
    return nullptr;  // out of memory before the engine ran: the run censors the board itself
  }
}

std::unique_ptr<BoardScan> BoardPrescan::ScanOrAbandon(size_t index, bool may_wait,
                                                       const ScanProgress* progress) {
  FileHandle file;
  bool writable = false;
  if (workers_store_) {
    file = FileHandle(file_system_, file_system_.Open(paths_[index], O_RDWR | kOpenRegularOnly, 0));
    writable = file.is_open();
  }
  if (!file.is_open()) {
    file =
        FileHandle(file_system_, file_system_.Open(paths_[index], O_RDONLY | kOpenRegularOnly, 0));
  }
  if (!file.is_open()) return nullptr;
  auto scan = std::make_unique<BoardScan>();
  FileStatus status;
  bool usable = file_system_.Status(file.fd(), &status) == 0 && status.kind == FileKind::kRegular;
  Recorder recorder(*this, file.fd(), *scan, index, may_wait, progress);
  if (usable) {
    lengths_[index].store(status.size, std::memory_order_relaxed);
    scan->file_length = status.size;
    scan->device = status.device;
    scan->inode = status.inode;
    scan->links = status.links;
    try {
      usable = RecordScan(index, file.fd(), status.size, may_wait, recorder);
    } catch (const std::bad_alloc&) {
      usable = false;
    }
  }
  if (!usable) {
    recorder.Release();
    return nullptr;
  }
  scan->Settle();
  if (options_.context > 0 && journal_fields_) {
    // The journal lines are made here, off the run's thread, from the contexts the engine
    // handed out, and where it had none at hand from the board's bytes.
    if (!MakeLines(index, *scan, file.fd())) {
      scan->journal_lines.clear();  // the run makes them from the board at its turn
      scan->stretch_blocks.clear();
    }
    // With its lines made, the contexts are needed no more: their memory is given back, so
    // that the records in memory hold more boards.
    if (!scan->journal_lines.empty()) {
      scan->kept_.DropContexts();
      scan->Settle();
    }
  }
  // Kept for its stores when the worker may make them; else closed here.
  if (writable) {
    scan->file = std::move(file);
    scan->writable = true;
  } else {
    (void)file.Close();  // opened for reading only
  }
  return scan;
}

Expected<> BoardPrescan::MakeLines(size_t index, BoardScan& scan, int fd) {
  const CheckedBoardReader read = [this, fd](int64_t offset, char* buffer, size_t count) {
    return ReadExactly(file_system_, fd, buffer, count, offset);
  };
  const std::string fields = journal_fields_(index);
  const std::span<const Replacement> replacements = scan.replacements();
  scan.stretch_bounds = StretchBounds(scan);
  const size_t stretches = scan.stretch_bounds.empty() ? 1 : scan.stretch_bounds.size() - 1;
  // Each stretch's replacements: [firsts[k], firsts[k + 1]).
  std::vector<size_t> firsts(stretches + 1, replacements.size());
  for (size_t k = stretches; k-- > 1;) {
    firsts[k] = firsts[k + 1];
    for (size_t e = scan.stretch_bounds[k]; e < scan.stretch_bounds[k + 1]; ++e) {
      if (scan.events[e].kind != BoardScan::Event::Kind::kWrite) continue;
      firsts[k] = static_cast<size_t>(scan.events[e].first);
      break;
    }
  }
  firsts[0] = 0;
  std::vector<JournalLines> parts(stretches);
  std::vector<Expected<>> made(stretches);
  auto make = [&](size_t k) {
    try {
      JournalLineMaker lines(words_);
      lines.SetFile(fields);
      made[k] = lines.AppendAll(replacements, firsts[k], firsts[k + 1], scan.file_length, read,
                                parts[k]);
    } catch (const std::bad_alloc&) {
      made[k] = Problem{ENOMEM, "out of memory"};
    }
  };
  OnThreads(stretches, make);
  for (size_t k = 0; k < stretches; ++k) {
    if (!made[k]) return made[k];
    if (stretches > 1) scan.stretch_blocks.push_back(scan.journal_lines.blocks());
    scan.journal_lines.Append(std::move(parts[k]));
  }
  return {};
}

bool BoardPrescan::RecordScan(size_t index, int fd, int64_t file_length, bool may_wait,
                              Recorder& recorder) {
  int64_t numerator = 0;
  Expected<RangeScan> ranged = ScanInRanges(index, fd, file_length, may_wait, recorder, numerator);
  // Unreadable, or a record too big for the budget: the run censors the board itself, as it
  // does once the whole scan's record outgrows it.
  if (!ranged) return false;
  switch (*ranged) {
    case RangeScan::kPlayed:
      return true;
    case RangeScan::kWhole:
      break;
    case RangeScan::kTooMany:
      // With journal lines, a record the ranges gave up on (their room counts each overlap
      // twice, and a forecast may err) may still fit its turn's budgets: scanned whole, it is
      // kept exactly when a scan on one thread keeps it, so that one job and many journal the
      // same lines.
      if (unit_ == 1) return false;
      break;
    case RangeScan::kStopped:
      return false;
  }
  const EngineRun run =
      RunCensorEngine(engine_words_, file_length, recorder, recorder, numerator, options_);
  return !run.stopped;
}

Expected<RangeScan> BoardPrescan::ScanInRanges(size_t index, int fd, int64_t file_length,
                                               bool may_wait, Recorder& recorder,
                                               int64_t& numerator) {
  if (!may_wait || file_length < kRangedBoardBytes) return RangeScan::kWhole;
  int64_t ranges = 1;
  {
    std::lock_guard lock(mutex_);
    if (index + 1 >= paths_.size() || next_ >= paths_.size()) {
      ranges = std::min<int64_t>(workers_, file_length / kRangeBytes);
    }
  }
  if (ranges < 2) return RangeScan::kWhole;
  const std::vector<int64_t> starts = SplitPoints(file_length, static_cast<int>(ranges));
  const CheckedBoardReader read = [this, fd](int64_t offset, char* buffer,
                                             size_t count) -> Expected<> {
    if (stopping_) return Problem{0, "the run stops"};
    return ReadExactly(file_system_, fd, buffer, count, offset);
  };
  // No more replacements than the record may take in its turn.
  return quorvane::ScanInRanges(
      engine_words_, words_, file_length, read, starts, kRangeOverlap,
      budget_ * turn_budgets_ / unit_, recorder, recorder, numerator, options_,
      [&recorder](const RecordSize& size) { recorder.MakeRoom(size); });
}

const char* BoardPrescan::BeepFor(int64_t length) const { return beeps_.at(length).data(); }

namespace {

constexpr int64_t kWorkerWindowBytes = int64_t{2} << 20;
constexpr size_t kFewPlaces = 32;
// Below this many places a page touched, a window of a board is written place by place.
constexpr int64_t kWorkerPlacesPerPage = 2;

}  // namespace

std::vector<size_t> BoardPrescan::StretchBounds(const BoardScan& scan) const {
  const int64_t stretches = std::min<int64_t>(workers_, scan.file_length / kRangeBytes);
  if (scan.file_length < kRangedBoardBytes || stretches < 2) return {};
  std::vector<size_t> writes, firsts;
  for (size_t e = 0; e < scan.events.size(); ++e) {
    if (scan.events[e].kind != BoardScan::Event::Kind::kWrite) continue;
    writes.push_back(e);
    firsts.push_back(static_cast<size_t>(scan.events[e].first));
  }
  const std::vector<size_t> cuts = StoreCuts(scan.replacements(), firsts, scan.file_length,
                                             static_cast<int>(stretches), kWorkerWindowBytes);
  if (cuts.empty()) return {};
  std::vector<size_t> bounds = {0};
  for (size_t cut : cuts) bounds.push_back(writes[cut]);
  bounds.push_back(scan.events.size());
  return bounds;
}

void BoardPrescan::StoreAndClose(BoardScan& scan, size_t index) {
  Store(scan, index);
  const int closed = scan.file.Close();
  if (closed != 0 && scan.stores == BoardScan::Stores::kDone) {
    scan.stores = BoardScan::Stores::kFailed;  // what was written may not have reached it
    scan.failed_event = scan.events.size();
    scan.store_error = -closed;
  }
}

bool BoardPrescan::NamedFileStatus(const std::string& path, FileStatus* status) {
  if (file_system_.StatusOf(path, status) != 0) return false;
  if (status->inode != 0) return true;
  // A file system that tells which file a path names only of an open file (Windows).
  FileHandle file(file_system_, file_system_.Open(path, O_RDONLY | kOpenRegularOnly, 0));
  const bool told = file.is_open() && file_system_.Status(file.fd(), status) == 0;
  (void)file.Close();  // opened for reading only
  return told;
}

namespace {

// What the stores of a stretch of a board's record came to.
struct StretchStores {
  int64_t stored = 0;
  std::vector<std::pair<int64_t, PlaceState>> left_alone;  // in the order met
  bool failed = false;  // at batch `failed_event`, after the places stored before it
  size_t failed_event = 0;
  int error = 0;  // 0 when the run stopped
  bool read = false;
};

// The stores of events [first, end) of `scan`, open as `fd`: each batch as the run would store
// it (locks honoured, every place compared before it is written), through a mapping when
// `mapped`. Stops before a batch once `stop` says so, as a failure with no error.
void StoreStretch(FileSystem& file_system, BoardScan& scan, size_t stretch, int fd, bool mapped,
                  const std::vector<char>& sparse, size_t first, size_t end,
                  const std::function<bool()>& stop, StretchStores& out) {
  // Not a byte before the stretch's journal lines are on disk.
  if (scan.stretch_synced && !scan.stretch_synced(stretch)) {
    out.failed = true;
    out.failed_event = first;
    while (out.failed_event < end &&
           scan.events[out.failed_event].kind != BoardScan::Event::Kind::kWrite) {
      ++out.failed_event;
    }
    return;
  }
  // Windows smaller than the run's own: every worker may hold one, and their pages count
  // toward the run's memory. The stretch's places are mapped at once, so that moving from one
  // window to the next unmaps nothing: the other threads' stores would wait for each unmapping.
  FileReach reach{scan.file_length, 0};
  for (size_t e = first; e < end; ++e) {
    const BoardScan::Event& event = scan.events[e];
    if (event.kind != BoardScan::Event::Kind::kWrite) continue;
    for (const Replacement& r : scan.replacements().subspan(static_cast<size_t>(event.first),
                                                            static_cast<size_t>(event.count))) {
      reach.begin = std::min(reach.begin, r.offset);
      reach.end = std::max(reach.end, r.offset + r.length);
    }
  }
  MappedWriter writer(fd, scan.file_length, kWorkerWindowBytes, reach);
  auto fail = [&](size_t event, int error, bool read) {
    out.failed = true;
    out.failed_event = event;
    out.error = error;
    out.read = read;
  };
  WindowLocks locks(file_system, fd);
  for (size_t e = first; e < end; ++e) {
    const BoardScan::Event& event = scan.events[e];
    if (event.kind != BoardScan::Event::Kind::kWrite) continue;
    if (stop()) return fail(e, 0, false);
    std::span<Replacement> batch = scan.replacements().subspan(
        static_cast<size_t>(event.first), static_cast<size_t>(event.count));
    locks.Mark(batch);  // once a window of the board, just before its first store there
    std::span<Replacement> rest = batch;
    // So too a window of few places a page: writing each costs less than faulting its pages.
    if (mapped && !batch.empty() &&
        !sparse[static_cast<size_t>(batch.front().offset / kWorkerWindowBytes)]) {
      StoreResult result = writer.Store(rest);
      if (result.faulted) return fail(e, EIO, false);
      if (result.map_error != 0) {
        mapped = false;
        rest = rest.subspan(result.handled);
      } else {
        rest = {};
      }
    }
    if (WriteProblem problem = StoreByWrites(file_system, fd, rest); problem.error != 0) {
      return fail(e, problem.error, problem.read);
    }
    for (const Replacement& r : batch) {
      if (r.state == PlaceState::kStored) {
        ++out.stored;
      } else {
        out.left_alone.emplace_back(r.offset, r.state);
      }
    }
  }
  const int closed = writer.Close();
  if (closed != 0) fail(end, closed, false);
}

}  // namespace

bool BoardPrescan::EveryStretchWouldStore(const BoardScan& scan, int fd,
                                          const std::vector<size_t>& bounds) {
  const size_t count = bounds.size() - 1;
  std::vector<char> holds(count, 0);
  auto check = [&](size_t k) {
    size_t first = 0, end = 0;  // the stretch's replacements
    bool any = false;
    for (size_t e = bounds[k]; e < bounds[k + 1]; ++e) {
      const BoardScan::Event& event = scan.events[e];
      if (event.kind != BoardScan::Event::Kind::kWrite) continue;
      if (!any) first = static_cast<size_t>(event.first);
      any = true;
      end = static_cast<size_t>(event.first + event.count);
    }
    holds[k] = RecordWouldStore(file_system_, fd, scan.replacements().subspan(first, end - first));
  };
  OnThreads(count, check);
  return std::all_of(holds.begin(), holds.end(), [](char h) { return h != 0; });
}

// The worker's stores of its own scan, through a mapping where the file system maps files. A
// big board's record is cut into stretches that touch no byte in common, stored at once on
// threads of their own; once a stretch fails, those after it stop before their next batch and
// those before it go on, so that every batch before the failing one is stored, as in one
// thread. Never raises: what became of the stores is left in the scan.
void BoardPrescan::Store(BoardScan& scan, size_t index) {
  const int fd = scan.file.fd();
  FileStatus now, named;
  if (file_system_.Status(fd, &now) != 0 || now.size != scan.file_length ||
      !NamedFileStatus(paths_[index], &named) || named.device != now.device ||
      named.inode != now.inode) {
    scan.stores = BoardScan::Stores::kChanged;
    return;
  }
  // A board of few places is stored by reads and writes: mapping and unmapping it would cost
  // more, unmapping most of all (every core running a worker is told to forget the mapping).
  const bool mapped = file_system_.MapsFiles() && scan.replacements().size() > kFewPlaces;
  // The stretches: [bounds[k], bounds[k + 1]) of the events.
  std::vector<size_t> bounds =
      scan.stretch_bounds.empty() ? StretchBounds(scan) : scan.stretch_bounds;
  if (bounds.empty()) bounds = {0, scan.events.size()};
  // A big board keeps the mapping: its stretches are stored at once, and writes to one file
  // wait for one another (measured no faster), so only smaller boards, stored among others'
  // stores, are written place by place.
  const std::vector<char> sparse =
      mapped && scan.file_length < kRangedBoardBytes
          ? SparseWindows(scan.replacements(), scan.file_length, kWorkerWindowBytes,
                          kWorkerPlacesPerPage)
          : std::vector<char>(static_cast<size_t>(scan.file_length / kWorkerWindowBytes) + 1);
  const size_t count = bounds.size() - 1;
  // A place left alone here would leave the record's later places wrong: they were found as if
  // it was stored. Such a board is censored afresh at its turn, where the engine is told. The
  // stretches touch no byte in common: each is asked about on a thread of its own.
  if (!EveryStretchWouldStore(scan, fd, bounds)) {
    scan.stores = BoardScan::Stores::kChanged;
    return;
  }
  std::vector<StretchStores> stores(count);
  std::atomic<size_t> first_failed = SIZE_MAX;  // the first stretch in board order that failed
  auto store = [&](size_t k) {
    const std::function<bool()> stop = [&] {
      return stopping_ || first_failed.load(std::memory_order_relaxed) < k;
    };
    StoreStretch(file_system_, scan, k, fd, mapped, sparse, bounds[k], bounds[k + 1], stop,
                 stores[k]);
    if (!stores[k].failed) return;
    size_t failed = first_failed.load();
    while (k < failed && !first_failed.compare_exchange_weak(failed, k)) {
    }
  };
  OnThreads(count, store);
  for (const StretchStores& stretch : stores) {
    scan.stored += stretch.stored;
    scan.left_alone.insert(scan.left_alone.end(), stretch.left_alone.begin(),
                           stretch.left_alone.end());
    if (!stretch.failed) continue;
    // The first failure in board order: every batch before it was stored.
    scan.stores = BoardScan::Stores::kFailed;
    scan.failed_event = stretch.failed_event;
    scan.store_error = stretch.error;
    scan.read_failed = stretch.read;
    return;
  }
  scan.stores = BoardScan::Stores::kDone;
}

}  // namespace quorvane
