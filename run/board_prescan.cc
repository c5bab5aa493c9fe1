#include "run/board_prescan.h"

#include <fcntl.h>

#include <algorithm>
#include <exception>
#include <new>
#include <span>
#include <system_error>

#include "engine/beep_word.h"
#include "platform/file_handle.h"
#include "run/journal.h"
#include "run/read_exactly.h"

namespace quorvane {
namespace {

// Ends a worker's scan of a board that cannot be used (unreadable, over the budget, or the run
// stopping); the run censors that board itself. It unwinds the engine, whose reads and writes
// cannot return a failure, and is caught where the engine was started, nowhere else.
struct ScanAbandoned {};

}  // namespace

// The board as the engine sees it in a worker: read through its own descriptor, and every
// block and batch of replacements written down instead of shown or written.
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

  void Read(int64_t offset, char* buffer, size_t count) override {
    if (owner_.stopping_) throw ScanAbandoned{};
    if (!ReadExactly(owner_.file_system_, fd_, buffer, count, offset)) throw ScanAbandoned{};
  }

  void Write(std::span<Replacement> replacements) override {
    Reserve(replacements.size() * owner_.unit_);
    scan_.events.push_back({BoardScan::Event::Kind::kWrite,
                            static_cast<int64_t>(scan_.replacements.size()), 0,
                            static_cast<int64_t>(replacements.size())});
    for (Replacement& r : replacements) {
      Replacement copy = r;
      copy.text = owner_.BeepFor(r.length);
      copy.expected = nullptr;
      copy.context = nullptr;
      scan_.expected_at.push_back(scan_.expected.size());
      scan_.expected.append(r.expected, static_cast<size_t>(r.length));
      if (r.context != nullptr) {
        scan_.context_at.push_back(scan_.contexts.size());
        scan_.contexts.append(r.context, static_cast<size_t>(r.context_length));
      } else {
        scan_.context_at.push_back(std::string::npos);
      }
      scan_.replacements.push_back(copy);
      // As the engine goes on, the file holds it: a place changed meanwhile is met at replay.
      r.state = PlaceState::kStored;
    }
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

  /// Gives back the budget a scan that is not kept held.
  void Release() {
    {
      std::lock_guard lock(owner_.mutex_);
      owner_.recorded_ -= held_;
      held_ = 0;
    }
    owner_.changed_.notify_all();
  }

 private:
  // Takes `cost` of the budget. Past it, a worker waits for its board's turn, when the run
  // waits for this record and what the other records hold no longer counts; the record of the
  // board whose turn it is may grow to kTurnBudget budgets. The run's own thread never waits.
  void Reserve(size_t cost) {
    std::unique_lock lock(owner_.mutex_);
    while (true) {
      if (owner_.stopping_) throw ScanAbandoned{};
      if (owner_.recorded_ + cost <= owner_.budget_) break;
      if (owner_.taken_ >= index_) {
        if (held_ + cost > owner_.budget_ * kTurnBudget) throw ScanAbandoned{};
        break;
      }
      if (!may_wait_) throw ScanAbandoned{};
      owner_.changed_.wait(lock);
    }
    owner_.recorded_ += cost;
    held_ += cost;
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

void BoardScan::Settle() {
  for (size_t i = 0; i < replacements.size(); ++i) {
    replacements[i].expected = expected.data() + expected_at[i];
    replacements[i].context =
        context_at[i] == std::string::npos ? nullptr : contexts.data() + context_at[i];
  }
}

int64_t ReplayBoardScan(BoardScan& scan, EngineFile& file, BlockObserver& observer,
                        int64_t& numerator) {
  scan.Settle();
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
        file.Write(std::span(scan.replacements)
                       .subspan(static_cast<size_t>(event.first),
                                static_cast<size_t>(event.count)));
        break;
    }
  }
  return std::count_if(scan.replacements.begin(), scan.replacements.end(),
                       [](const Replacement& r) { return r.state == PlaceState::kStored; });
}

BoardPrescan::BoardPrescan(FileSystem& file_system, std::vector<std::string> words,
                           std::vector<std::string> paths, int workers,
                           const EngineOptions& options)
    : file_system_(file_system),
      words_(std::move(words)),
      paths_(std::move(paths)),
      options_(options),
      window_(2 * static_cast<size_t>(std::max(workers, 1))),
      unit_(options.context > 0 ? kJournaledCost : 1),
      finished_(paths_.size(), 0),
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

BoardPrescan::~BoardPrescan() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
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
  changed_.notify_all();
  return true;
}

std::unique_ptr<BoardScan> BoardPrescan::Take(size_t index, const ScanProgress* progress) {
  std::unique_lock lock(mutex_);
  taken_ = index;
  changed_.notify_all();
  // A board no worker has taken up yet is not waited for: the run censors it itself.
  const auto done = [&] { return index >= next_ || finished_[index]; };
  while (!changed_.wait_for(lock, kProgressInterval, done)) {
    if (progress == nullptr) continue;
    lock.unlock();
    (*progress)(numerators_[index].load(std::memory_order_relaxed),
                lengths_[index].load(std::memory_order_relaxed));
    lock.lock();
  }
  std::unique_ptr<BoardScan> scan = std::move(scans_[index]);
  if (index >= next_) next_ = index + 1;  // no worker takes it up any more
  if (scan) recorded_ -= scan->replacements.size() * unit_;
  taken_ = index + 1;
  changed_.notify_all();
  return scan;
}

void BoardPrescan::Work(size_t index) {
  while (index < paths_.size()) {
    std::unique_ptr<BoardScan> scan = Scan(index, true);
    {
      std::lock_guard lock(mutex_);
      if (index >= taken_ || !scan) {
        scans_[index] = std::move(scan);
      } else {
        recorded_ -= scan->replacements.size() * unit_;  // its turn has passed: not wanted
      }
      finished_[index] = 1;
    }
    changed_.notify_all();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return stopping_ || next_ >= paths_.size() || next_ < taken_ + window_;
    });
    if (stopping_) return;
    index = next_++;
  }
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
  FileHandle file(file_system_, file_system_.Open(paths_[index], O_RDONLY | kOpenRegularOnly, 0));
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
    try {
      int64_t numerator = 0;
      RunCensorEngine(words_, status.size, recorder, recorder, numerator, options_);
    } catch (const ScanAbandoned&) {
      usable = false;  // unreadable, over budget, or stopped: the run meets it itself
    } catch (const std::bad_alloc&) {
      usable = false;
    }
  }
  (void)file.Close();  // opened for reading only
  if (!usable) {
    recorder.Release();
    return nullptr;
  }
  if (options_.context > 0) {
    // The journal lines are made here, off the run's thread, from the contexts the engine
    // handed out.
    scan->Settle();
    JournalLineMaker lines(words_);
    for (const Replacement& r : scan->replacements) {
      if (!lines.Append(r, scan->file_length, scan->journal_lines)) {
        scan->journal_lines.clear();
        break;
      }
    }
  }
  return scan;
}

const char* BoardPrescan::BeepFor(int64_t length) const { return beeps_.at(length).data(); }

}  // namespace quorvane
