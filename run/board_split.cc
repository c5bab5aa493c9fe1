#include "run/board_split.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "engine/beep_word.h"
#include "engine/letter_case.h"
#include "run/kept_replacements.h"

namespace quorvane {
namespace {

// Why a range's engine was stopped before the board's end.
enum class RangeStop {
  kNone,
  kEnd,      // it would have read past its overlap: its record ends there
  kTooMany,  // the ranges' records hold more replacements than they may: every range stops
  kUnread,   // the range's read gave a Problem, kept in its RangeFile
};

// What all the ranges' records may still take, and whether one of them found too little left:
// then every range stops. Room used up exactly is no reason to stop, as a range may have
// nothing more to record.
//
// Each range also tells, once it has read kForecastAfter bytes of its own, how many
// replacements its record would come to at the rate it found them (its overlap too, as the
// room counts it). The ranges not heard from yet are taken to be like those that have: when
// all come to more than the room by a quarter, every range stops without reading further (the
// records would most likely pass it, and the run censors the board itself, as it would). A
// range far into the board steps through the blank bytes before its own first, so the first
// range tells first, and a dense board costs the run little more than a megabyte's scan.
struct RangeRoom {
  RangeRoom(size_t most, size_t ranges) : most(most), left(most), forecasts(ranges) {}
  const size_t most;
  std::atomic<size_t> left;
  std::atomic<bool> out{false};
  std::vector<std::atomic<size_t>> forecasts;  // per range, once told
  std::atomic<size_t> told{0};                 // ranges that have told
};

// What one range's engine did: its blocks and batches, and where it settled.
struct RangeRecord {
  struct Event {
    enum class Kind { kBlock, kBlocks, kWrite } kind;
    int64_t first;  // kWrite: the batch's first replacement
    int64_t step;
    int64_t count;
  };
  struct Settling {
    size_t events;  // events before it
    int64_t swept, buffer_offset, read_end, horizon;
  };
  std::vector<Event> events;
  std::vector<Settling> settlings;
  KeptReplacements kept;  // texts set when played
};

// The board as one range's engine sees it: a byte in no word before `begin`, the board's own
// bytes from there, and an end of the record past `stop`.
class RangeFile : public EngineFile, public BlockObserver {
 public:
  RangeFile(const CheckedBoardReader& read, size_t index, int64_t begin, int64_t stop, char neutral,
            RangeRecord& record, RangeRoom& room)
      : read_(read),
        index_(index),
        begin_(begin),
        stop_(stop),
        neutral_(neutral),
        record_(record),
        room_(room) {}

  FileAnswer Read(int64_t offset, char* buffer, size_t count) override {
    const int64_t end = offset + static_cast<int64_t>(count);
    if (room_.out.load(std::memory_order_relaxed)) return Stop(RangeStop::kTooMany);
    if (end > stop_) return Stop(RangeStop::kEnd);
    read_end_ = std::max(read_end_, end);
    if (offset < begin_) {
      const int64_t blank = std::min(end, begin_) - offset;
      // The engine reads into one buffer, keeping what it read and clearing what follows it:
      // where the blank byte is 0, bytes of it that blank reads already wrote hold it still.
      const auto from = reinterpret_cast<uintptr_t>(buffer);
      const uintptr_t to = from + static_cast<uintptr_t>(blank);
      if (neutral_ != 0 || from < blank_from_ || to > blank_to_) {
        std::memset(buffer, neutral_, static_cast<size_t>(blank));
        if (from > blank_to_ || to < blank_from_) blank_from_ = blank_to_ = from;
        blank_from_ = std::min(blank_from_, from);
        blank_to_ = std::max(blank_to_, to);
      }
      buffer += blank;
      offset += blank;
    }
    if (offset >= end) return FileAnswer::kGoOn;
    Expected<> read = read_(offset, buffer, static_cast<size_t>(end - offset));
    if (!read) {
      problem_ = read.problem();
      return Stop(RangeStop::kUnread);
    }
    return FileAnswer::kGoOn;
  }

  FileAnswer Write(std::span<Replacement> replacements) override {
    // Takes room for the batch from what all the ranges may hold, or stops every range.
    size_t left = room_.left.load(std::memory_order_relaxed);
    do {
      if (left < replacements.size()) {
        room_.out.store(true, std::memory_order_relaxed);
        return Stop(RangeStop::kTooMany);
      }
    } while (!room_.left.compare_exchange_weak(left, left - replacements.size(),
                                               std::memory_order_relaxed));
    record_.events.push_back({RangeRecord::Event::Kind::kWrite,
                              static_cast<int64_t>(record_.kept.replacements.size()), 0,
                              static_cast<int64_t>(replacements.size())});
    for (Replacement& r : replacements) {
      record_.kept.Keep(r, nullptr);
      r.state = PlaceState::kStored;  // as the record is played, the board holds it
    }
    return OnCourse() ? FileAnswer::kGoOn : Stop(RangeStop::kTooMany);
  }

  void BlockRead(int64_t numerator) override {
    record_.events.push_back({RangeRecord::Event::Kind::kBlock, numerator, 0, 0});
  }
  void BlocksRead(int64_t first, int64_t step, int64_t count) override {
    record_.events.push_back({RangeRecord::Event::Kind::kBlocks, first, step, count});
  }
  void Settled(int64_t swept, int64_t buffer_offset, int64_t read_end, int64_t horizon) override {
    record_.settlings.push_back({record_.events.size(), swept, buffer_offset, read_end, horizon});
  }

  /// Why the engine was stopped, when it was.
  RangeStop stopped_by() const { return stopped_by_; }
  /// Why the last read failed.
  const Problem& problem() const { return problem_; }

 private:
  FileAnswer Stop(RangeStop why) {
    stopped_by_ = why;
    return FileAnswer::kStop;
  }

  // Tells what this range's record is on course to come to; false, with every range told to
  // stop, when all the records together are on course to pass the room by a quarter.
  bool OnCourse() {
    const int64_t read = read_end_ - begin_;
    if (read < kForecastAfter) return true;
    const auto found = static_cast<double>(record_.kept.replacements.size());
    const double whole = found * static_cast<double>(stop_ - begin_) / static_cast<double>(read);
    room_.forecasts[index_].store(static_cast<size_t>(whole), std::memory_order_relaxed);
    if (!told_) room_.told.fetch_add(1, std::memory_order_relaxed);
    told_ = true;
    const size_t ranges = room_.forecasts.size();
    const size_t told = room_.told.load(std::memory_order_relaxed);
    if (told == 0) return true;
    double all = 0;
    for (const std::atomic<size_t>& forecast : room_.forecasts) {
      all += static_cast<double>(forecast.load(std::memory_order_relaxed));
    }
    all = all * static_cast<double>(ranges) / static_cast<double>(told);
    if (all <= static_cast<double>(room_.most) * 1.25) return true;
    room_.out.store(true, std::memory_order_relaxed);
    return false;
  }

  const CheckedBoardReader& read_;
  const size_t index_;
  const int64_t begin_;
  const int64_t stop_;
  const char neutral_;
  RangeRecord& record_;
  RangeRoom& room_;
  int64_t read_end_ = 0;  // of the board's own bytes read
  bool told_ = false;     // its forecast
  RangeStop stopped_by_ = RangeStop::kNone;
  Problem problem_;
  // The bytes of the engine's buffer that blank reads wrote, while all it read was blank.
  uintptr_t blank_from_ = UINTPTR_MAX;
  uintptr_t blank_to_ = 0;
};

// A byte that stands in no word, in either case: 0 when none does.
int NeutralByte(std::span<const std::string> words) {
  bool used[256] = {};
  for (const std::string& word : words) {
    for (char c : word) used[static_cast<unsigned char>(c)] = true;
  }
  for (int c = 0; c < 256; ++c) {
    if (!used[Folded(static_cast<unsigned char>(c))]) return c + 1;
  }
  return 0;
}

// Where the record of `from` may give way to that of `to`, whose range starts at `start`: a
// settling of both at the same point, from `after` (an index of from's events) on, whose
// horizon `to` has read from the board itself. False when there is none.
bool Meeting(const RangeRecord& from, size_t after, const RangeRecord& to, int64_t start,
             size_t* from_events, size_t* to_events) {
  size_t f = 0;
  for (const RangeRecord::Settling& t : to.settlings) {
    if (t.horizon < start) continue;
    while (f < from.settlings.size() &&
           (from.settlings[f].swept < t.swept || from.settlings[f].events < after)) {
      ++f;
    }
    if (f == from.settlings.size()) return false;
    const RangeRecord::Settling& s = from.settlings[f];
    if (s.swept == t.swept && s.buffer_offset == t.buffer_offset && s.read_end == t.read_end &&
        s.horizon == t.horizon) {
      *from_events = s.events;
      *to_events = t.events;
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<int64_t> SplitPoints(int64_t file_length, int ranges) {
  std::vector<int64_t> starts;
  for (int i = 0; i < ranges; ++i) starts.push_back(file_length / ranges * i);
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

Expected<RangeScan> ScanInRanges(const EngineWords& words, std::span<const std::string> list,
                                 int64_t file_length, const CheckedBoardReader& read,
                                 std::span<const int64_t> starts, int64_t overlap, size_t most,
                                 EngineFile& file, BlockObserver& observer, int64_t& numerator,
                                 const EngineOptions& options,
                                 const std::function<void(const RecordSize&)>& sized) {
  const int neutral = NeutralByte(list);
  if (neutral == 0 || starts.empty()) return RangeScan::kWhole;
  const size_t ranges = starts.size();
  std::vector<RangeRecord> records(ranges);
  // What each range came to: where it ended (too many replacements or not), or why it could
  // not go on.
  std::vector<Expected<bool>> outcomes(ranges, Expected<bool>(false));
  RangeRoom room(most, ranges);
  EngineOptions settling = options;
  settling.tell_settled = true;
  auto run = [&](size_t i) {
    const int64_t stop =
        i + 1 < ranges ? std::min(file_length, starts[i + 1] + overlap) : file_length;
    RangeFile range(read, i, starts[i], stop, static_cast<char>(neutral - 1), records[i], room);
    EngineOptions own = settling;
    own.blank_before = starts[i];
    try {
      int64_t count = 0;
      if (RunCensorEngine(words, file_length, range, range, count, own).stopped) {
        switch (range.stopped_by()) {
          case RangeStop::kTooMany:
            outcomes[i] = true;
            break;
          case RangeStop::kUnread:
            outcomes[i] = range.problem();
            break;
          case RangeStop::kEnd:  // its record ends where it would have read past the overlap
          case RangeStop::kNone:
            break;
        }
      }
    } catch (const std::bad_alloc&) {
      outcomes[i] = Problem{ENOMEM, "out of memory"};
    }
    // Anything else (a broken promise of the engine) is no outcome of a range: raised from the
    // first range it reaches the caller once the others are joined; from any other it ends the
    // program where it is raised.
  };
  // Joined however the caller's range ends.
  std::vector<std::jthread> threads;
  bool started = true;
  for (size_t i = 1; i < ranges && started; ++i) {
    try {
      threads.emplace_back(run, i);
    } catch (const std::system_error&) {
      started = false;  // no more threads to be had: the board is scanned whole
    }
  }
  if (started) run(0);
  for (std::jthread& thread : threads) thread.join();
  if (!started) return RangeScan::kWhole;
  bool over = false;
  for (Expected<bool>& outcome : outcomes) {
    if (!outcome) return outcome.problem();
    over = over || *outcome;
  }
  if (over) return RangeScan::kTooMany;
  // Each range's record from where the one before gives way to it.
  std::vector<std::pair<size_t, size_t>> spans(ranges);  // [first event, end)
  spans[0].first = 0;
  for (size_t i = 1; i < ranges; ++i) {
    size_t from_end = 0, to_first = 0;
    if (!Meeting(records[i - 1], spans[i - 1].first, records[i], starts[i], &from_end, &to_first)) {
      return RangeScan::kWhole;
    }
    spans[i - 1].second = from_end;
    spans[i].first = to_first;
  }
  spans[ranges - 1].second = records[ranges - 1].events.size();
  if (sized) {
    RecordSize size;
    for (size_t i = 0; i < ranges; ++i) {
      const KeptReplacements& kept = records[i].kept;
      size.events += spans[i].second - spans[i].first;
      for (size_t e = spans[i].first; e < spans[i].second; ++e) {
        const RangeRecord::Event& event = records[i].events[e];
        if (event.kind != RangeRecord::Event::Kind::kWrite) continue;
        size.replacements += static_cast<size_t>(event.count);
        for (int64_t k = event.first; k < event.first + event.count; ++k) {
          const auto at = static_cast<size_t>(k);
          size.expected_bytes += static_cast<size_t>(kept.replacements[at].length);
          if (kept.context_at[at] != std::string::npos) {
            size.context_bytes += static_cast<size_t>(kept.replacements[at].context_length);
          }
        }
      }
    }
    sized(size);
  }
  std::map<int64_t, std::string> beeps;
  std::vector<Replacement> batch;
  for (size_t i = 0; i < ranges; ++i) {
    RangeRecord& record = records[i];
    for (size_t e = spans[i].first; e < spans[i].second; ++e) {
      const RangeRecord::Event& event = record.events[e];
      switch (event.kind) {
        case RangeRecord::Event::Kind::kBlock:
          observer.BlockRead(event.first);
          numerator = event.first;
          break;
        case RangeRecord::Event::Kind::kBlocks:
          observer.BlocksRead(event.first, event.step, event.count);
          numerator = event.first + (event.count - 1) * event.step;
          break;
        case RangeRecord::Event::Kind::kWrite:
          batch.clear();
          for (int64_t k = event.first; k < event.first + event.count; ++k) {
            const auto at = static_cast<size_t>(k);
            Replacement r = record.kept.replacements[at];
            auto beep = beeps.find(r.length);
            if (beep == beeps.end()) {
              beep = beeps.emplace(r.length, BeepWord(static_cast<size_t>(r.length))).first;
            }
            r.text = beep->second.data();
            record.kept.PointAt(at, r);
            batch.push_back(r);
          }
          if (file.Write(batch) == FileAnswer::kStop) return RangeScan::kStopped;
          break;
      }
    }
  }
  return RangeScan::kPlayed;
}

std::vector<size_t> StoreCuts(std::span<const Replacement> replacements,
                              std::span<const size_t> batch_firsts, int64_t file_length,
                              int stretches, int64_t edge) {
  const size_t batches = batch_firsts.size();
  // Per batch: the furthest end of a place before it, and the nearest start from it on.
  std::vector<int64_t> ends_before(batches + 1, 0);
  std::vector<int64_t> starts_from(batches + 1, INT64_MAX);
  for (size_t b = 0; b < batches; ++b) {
    const size_t last = b + 1 < batches ? batch_firsts[b + 1] : replacements.size();
    int64_t end = 0;
    for (size_t r = batch_firsts[b]; r < last; ++r) {
      end = std::max(end, replacements[r].offset + replacements[r].length);
    }
    ends_before[b + 1] = std::max(ends_before[b], end);
  }
  for (size_t b = batches; b-- > 0;) {
    const size_t last = b + 1 < batches ? batch_firsts[b + 1] : replacements.size();
    int64_t start = starts_from[b + 1];
    for (size_t r = batch_firsts[b]; r < last; ++r) start = std::min(start, replacements[r].offset);
    starts_from[b] = start;
  }
  std::vector<size_t> cuts;
  int64_t edge_at = 0;
  for (int k = 1; k < stretches; ++k) {
    const int64_t share = file_length / stretches * k;
    for (edge_at = std::max(edge_at + edge, share - share % edge); edge_at < file_length;
         edge_at += edge) {
      // The first batch from which every place starts at or after the edge.
      const auto from = std::lower_bound(starts_from.begin(), starts_from.end() - 1, edge_at);
      const auto cut = static_cast<size_t>(from - starts_from.begin());
      if (cut == batches) return cuts;           // no place from here on
      if (ends_before[cut] > edge_at) continue;  // a place before it reaches past the edge
      if (cut > (cuts.empty() ? 0 : cuts.back())) {
        cuts.push_back(cut);
        break;
      }
    }
  }
  return cuts;
}

}  // namespace quorvane
