#include "engine/censor_engine.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/beep_word.h"
#include "engine/folded_bytes.h"
#include "engine/letter_case.h"

// How the engine works, and why its buffer suffices: DESIGN.md beside this file.

namespace quorvane {
namespace {

// One pass of one word, as the engine runs it: the starts it checks, in ascending order, a step
// at a time. A start s belongs to block s / stride and is checked against the file as that
// block read it.
struct Pass {
  std::string word;
  std::string padded;  // the word as the folded compares take it (PaddedWord)
  std::string beep;
  int64_t length = 0;
  int64_t stride = 0;       // block size - length + 1: the distance of consecutive blocks
  int64_t blocks = 0;       // blocks the plain pass reads
  int64_t last_start = -1;  // the last start checked; -1 when the pass reads nothing
  // The lag behind the sweep: the sum over this pass and those before it of length - 1 + margin.
  int64_t lag = 0;
  // agrees[d], 0 < d < length: the word agrees with itself moved on by d.
  std::span<const char> agrees;
  // The offsets s - t, s > t, at which the pass's own word can stand at s over its beep word
  // written at t; only there can a replacement help to make an occurrence.
  std::span<const int64_t> follow;
  // The same for the later passes: the followers of beep words of this length (Engine's
  // `followers_[beep_group]`) from `first_follower` on are those of passes after this one.
  size_t beep_group = 0;
  size_t first_follower = 0;

  std::vector<int64_t> found;  // starts at which the word stood when swept, ascending
  std::vector<int64_t> dirty;  // starts overlapping replacements: ascending up to dirty_sorted
  size_t dirty_sorted = 0;     // the rest in no order
  std::vector<int64_t> own;    // starts in later blocks overlapping own replacements, ascending
  int64_t done = -1;           // every start up to here is checked (see Engine::Done)
  int64_t last_match = -1;     // the start of the pass's latest replacement
  WordFilter filter;           // the rules its places must pass
  // With a filter: the pass's own replacements in the block being checked that may reach
  // into the bytes before a start, ascending, from `recent_first` on. (A vector: an empty deque
  // costs two allocations, for each pass of each file.)
  std::vector<int64_t> recent;
  size_t recent_first = 0;

};

// The offsets d = s - t, for the word `word` at s over `beep` at t, at which both agree on
// every byte they share; only d > 0 when `later_only`.
std::vector<int64_t> Follow(const std::string& beep, const std::string& word, bool later_only) {
  auto beep_length = static_cast<int64_t>(beep.size());
  auto word_length = static_cast<int64_t>(word.size());
  std::vector<int64_t> offsets;
  for (int64_t d = later_only ? 1 : 1 - word_length; d < beep_length; ++d) {
    bool agree = true;
    for (int64_t x = std::max<int64_t>(0, d); x < std::min(beep_length, d + word_length); ++x) {
      if (beep[x] != word[x - d]) {
        agree = false;
        break;
      }
    }
    if (agree) offsets.push_back(d);
  }
  return offsets;
}

// Calls visit(word, mask) for the words of the marks of `length` bytes from buffer index
// `at`, each with the bits of those bytes set.
template <typename Visit>
void ForMarks(int64_t at, int64_t length, Visit visit) {
  auto first = static_cast<size_t>(at);
  const auto end = static_cast<size_t>(at + length);
  while (first < end) {
    const size_t bit = first % 64;
    const size_t count = std::min<size_t>(64 - bit, end - first);
    const uint64_t mask = (count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1) << bit;
    visit(first / 64, mask);
    first += count;
  }
}

// Copies the `count` bytes at `from` to `to` (apart): words are short, and a call of memcpy
// for a few bytes costs more than the copy.
inline void CopyWord(char* to, const char* from, size_t count) {
  if (count > 16) {
    std::memcpy(to, from, count);
  } else if (count >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + count - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + count - 8, &tail, 8);
  } else if (count >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + count - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + count - 4, &tail, 4);
  } else {
    for (size_t i = 0; i < count; ++i) to[i] = from[i];
  }
}

// Writes the `count` bytes at `from` (3 or more), upper-cased, to `to` and to `also` (each
// apart from `from`): a word at a time, so that neither copy is read back a byte at a time.
__attribute__((always_inline)) inline void CopyFolded(char* to, char* also, const char* from,
                                                   size_t count) {
  auto put = [&](size_t at, auto bytes) {
    std::memcpy(to + at, &bytes, sizeof bytes);
    std::memcpy(also + at, &bytes, sizeof bytes);
  };
  if (count >= 8) {
    for (size_t at = 0;; at += 8) {
      if (at + 8 > count) at = count - 8;
      uint64_t bytes;
      std::memcpy(&bytes, from + at, 8);
      put(at, FoldedBytes(bytes));
      if (at + 8 == count) break;
    }
  } else if (count >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + count - 4, 4);
    put(0, static_cast<uint32_t>(FoldedBytes(head)));
    put(count - 4, static_cast<uint32_t>(FoldedBytes(tail)));
  } else {
    for (size_t i = 0; i < count; ++i) {
      to[i] = also[i] = static_cast<char>(Folded(static_cast<unsigned char>(from[i])));
    }
  }
}

// A pass whose word can stand at `offset` from a beep word written before it.
struct Follower {
  size_t pass;
  int64_t offset;
};

// The followers of a length of beep word, of the passes far enough behind the one that writes
// it (Engine::Replace), sorted by what the window needs next to the beep word: the byte after
// it, the byte before it (for windows that do not reach past it), or nothing (windows inside
// it). Within a byte, in order of pass.
struct KeyedFollowers {
  std::vector<Follower> after;   // by the byte after, then pass
  std::vector<Follower> before;  // by the byte before, then pass
  std::vector<Follower> inside;  // by pass
  std::vector<uint32_t> after_at = std::vector<uint32_t>(257);   // a byte's first, in `after`
  std::vector<uint32_t> before_at = std::vector<uint32_t>(257);  // and in `before`
};

}  // namespace

// What the passes of a list of words know of it before any file is read.
struct EngineWords::Data {
  Data(std::span<const std::string> list, ScanMethod scan_method, const PlaceFilter* place_filter);

  std::vector<std::string> words;
  ScanMethod method;
  std::optional<PlaceFilter> rules;  // a copy of the filter's, when there is one
  WordScan scan;
  // Per word, as Pass has them.
  std::vector<std::string> beeps;
  std::vector<std::vector<char>> agrees;
  std::vector<std::vector<int64_t>> follow;
  std::vector<size_t> beep_group;
  std::vector<size_t> first_follower;
  std::vector<WordFilter> filters;  // none without a filter
  // Per length of beep word, the passes whose words can follow it at all, in order of pass
  // then offset: so long lists of words cost memory as their number, not its square.
  std::vector<std::vector<Follower>> followers;
  // The same followers sorted by the byte they need next to the beep word, per length.
  std::vector<KeyedFollowers> keyed;
  // Per word, the last pass whose followers are marked as they come: only a pass as close as
  // that behind it can have its latest replacement reach into a window marked (Engine::Replace).
  std::vector<size_t> near_end;
  int64_t longest = 0;
  int64_t shortest = 0;
  int64_t margin = 0;  // the most bytes on either side of a place that a filter looks at
};

EngineWords::Data::Data(std::span<const std::string> list, ScanMethod scan_method,
                        const PlaceFilter* place_filter)
    : words(list.begin(), list.end()),
      method(scan_method),
      scan(list, scan_method),
      beeps(list.size()),
      agrees(list.size()),
      follow(list.size()),
      beep_group(list.size()),
      first_follower(list.size()) {
  if (place_filter != nullptr) rules = *place_filter;
  for (size_t j = 0; j < words.size(); ++j) {
    const std::string& word = words[j];
    const auto length = static_cast<int64_t>(word.size());
    beeps[j] = BeepWord(word.size());
    agrees[j].assign(word.size(), 0);
    for (int64_t d = 1; d < length; ++d) {
      agrees[j][d] = word.compare(d, std::string::npos, word, 0, length - d) == 0;
    }
    if (rules) {
      filters.emplace_back(*rules, word);
      margin = std::max({margin, filters.back().before(), filters.back().after()});
    }
    longest = std::max(longest, length);
    shortest = j == 0 ? length : std::min(shortest, length);
  }
  std::vector<int64_t> beep_lengths;
  for (const std::string& word : words) beep_lengths.push_back(static_cast<int64_t>(word.size()));
  std::sort(beep_lengths.begin(), beep_lengths.end());
  beep_lengths.erase(std::unique(beep_lengths.begin(), beep_lengths.end()), beep_lengths.end());
  followers.resize(beep_lengths.size());
  keyed.resize(beep_lengths.size());
  for (size_t g = 0; g < beep_lengths.size(); ++g) {
    const std::string beep = BeepWord(static_cast<size_t>(beep_lengths[g]));
    const int64_t beep_length = beep_lengths[g];
    struct Keyed {
      unsigned key;
      Follower follower;
    };
    std::vector<Keyed> after, before;
    for (size_t k = 0; k < words.size(); ++k) {
      const auto length = static_cast<int64_t>(words[k].size());
      for (int64_t d : Follow(beep, words[k], false)) {
        followers[g].push_back({k, d});
        auto byte = [&](int64_t i) {
          return static_cast<unsigned char>(words[k][static_cast<size_t>(i)]);
        };
        if (d + length > beep_length) {
          after.push_back({byte(beep_length - d), {k, d}});
        } else if (d < 0) {
          before.push_back({byte(-d - 1), {k, d}});
        } else {
          keyed[g].inside.push_back({k, d});
        }
      }
    }
    auto sort = [](std::vector<Keyed>& list, std::vector<Follower>& to, std::vector<uint32_t>& at) {
      std::stable_sort(list.begin(), list.end(),
                       [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
      size_t i = 0;
      for (unsigned key = 0; key <= 256; ++key) {
        at[key] = static_cast<uint32_t>(i);
        while (i < list.size() && list[i].key == key) to.push_back(list[i++].follower);
      }
    };
    sort(after, keyed[g].after, keyed[g].after_at);
    sort(before, keyed[g].before, keyed[g].before_at);
  }
  // Pass k's latest replacement can reach into a window that pass j's marks for it only where
  // lag_k - lag_j < 2 L_k - 2 (Engine::Replace); lag_k - lag_j grows with k.
  near_end.resize(words.size());
  int64_t lag = 0;
  std::vector<int64_t> lags;
  for (const std::string& word : words) {
    lag += static_cast<int64_t>(word.size()) - 1 + margin;
    lags.push_back(lag);
  }
  for (size_t j = 0, k = 0; j < words.size(); ++j) {
    k = std::max(k, j);
    while (k + 1 < words.size() && lags[k + 1] - lags[j] < 2 * longest - 2) ++k;
    near_end[j] = k;
  }
  for (size_t i = 0; i < words.size(); ++i) {
    follow[i] = Follow(beeps[i], words[i], true);
    beep_group[i] = static_cast<size_t>(
        std::lower_bound(beep_lengths.begin(), beep_lengths.end(),
                         static_cast<int64_t>(words[i].size())) -
        beep_lengths.begin());
    const std::vector<Follower>& group = followers[beep_group[i]];
    first_follower[i] = static_cast<size_t>(
        std::partition_point(group.begin(), group.end(),
                             [&](const Follower& f) { return f.pass <= i; }) -
        group.begin());
  }
}

namespace {

class Engine {
 public:
  Engine(const EngineWords::Data& words, int64_t file_length, EngineFile& file,
         BlockObserver& observer, int64_t& numerator, const EngineOptions& options);
  EngineRun Run();

 private:
  // Each false when the file answered kStop: the run ends there, asking nothing more of it.
  bool Step();
  bool Fill();
  bool CatchUp(size_t j, int64_t last);
  bool Check(const Pass& pass, int64_t s) const;
  bool Allowed(Pass& pass, int64_t s);
  void Replace(size_t j, int64_t s);
  void Report(bool all);
  int64_t SweptNumerator() const;
  int64_t SweptOf(size_t j) const;
  bool Write();
  void TellIfSettled();
  bool OverlapsBatch(int64_t s, int64_t length) const;
  // Where the word of a pass can stand at a start, however the pending replacements fare.
  enum class Standing {
    kNever,      // under no outcome of the batch
    kNow,        // in the buffer as it is: no byte of a pending replacement is needed
    kIfPending,  // only through bytes of pending replacements
  };
  Standing MayStand(const Pass& pass, int64_t s) const;
  // True when a replacement not yet written covers byte `byte` of the buffer.
  bool Covered(size_t byte) const {
    return (pending_words_[byte / 4096] & (uint64_t{1} << (byte / 64 % 64))) != 0 &&
           (covered_[byte / 64] & (uint64_t{1} << (byte % 64))) != 0;
  }
  void MarkPending(int64_t at, int64_t length);
  void ClearPending();
  struct MarkView;
  bool Refuted(const MarkView& later, int64_t t, int64_t s, int64_t length) const;
  void Mark(const Follower& follower, int64_t s, int64_t length, int64_t behind);
  int64_t FirstUnread(const Pass& pass, int64_t s) const;
  // Every start of pass j up to here is checked: where the pass stood after its last catch-up,
  // moved on to where the latest step took it when it had nothing to check then.
  int64_t Done(size_t j) const {
    const Pass& pass = passes_[j];
    const bool turned = j < turn_;
    const int64_t base = turned ? reach_base_ : prev_base_;
    const bool last = turned ? reach_last_ : prev_last_;
    return std::max(pass.done,
                    last ? pass.last_start : std::min(base - pass.lag, pass.last_start));
  }
  bool Finished(size_t j) const { return Done(j) >= passes_[j].last_start; }
  void MarkBusy(size_t j) { busy_[j / 64] |= uint64_t{1} << (j % 64); }
  size_t NextBusy(size_t from) const;

  const int64_t file_length_;
  EngineFile& file_;
  BlockObserver& observer_;
  int64_t& numerator_;
  const EngineOptions options_;
  const WordScan& scan_;
  std::vector<Pass> passes_;
  // What a replacement's marks for the later passes read of each pass, as Pass has it: apart
  // from the passes, so that the marks of a long list, most of them skipped, stay in the cache.
  struct MarkView {
    int64_t last_start;
    int64_t lag;
    int64_t last_match;
    int64_t length;
    const char* word;
  };
  std::vector<MarkView> mark_views_;
  // A bit per pass with starts to check (found, dirty or own): a step catches up only those.
  // The others' `done` is left where it was and read through Done(), as the step would have
  // moved it on.
  std::vector<uint64_t> busy_;
  // The passes before `turn_` have caught up in this step, to reach_base_ - lag (to their last
  // start when reach_last_); the others stand where the step before left them.
  size_t turn_ = 0;
  int64_t reach_base_ = -1;
  bool reach_last_ = false;
  int64_t prev_base_ = -1;
  bool prev_last_ = false;
  // Per length of beep word, the passes whose words can follow it, and the same by the byte
  // they need next to it; per pass, the last one whose followers are marked as they come
  // (EngineWords::Data).
  const std::vector<std::vector<Follower>>& followers_;
  const std::vector<KeyedFollowers>& keyed_;
  const std::vector<size_t>& near_end_;
  int64_t longest_ = 0;
  int64_t shortest_ = 0;
  // The bytes on either side of a start that a filter looks at, for every pass: each pass
  // lags that much more behind the one before it, so that they are final when it checks.
  int64_t margin_ = 0;
  std::string view_;  // a start's bytes and their margins, as its block read them

  // The file's bytes [buffer_offset_, read_end_) as the passes have made them so far.
  // Left uninitialised: no byte of it is read before it is filled.
  std::unique_ptr<char[]> buffer_;
  size_t buffer_size_ = 0;
  int64_t buffer_offset_ = 0;
  int64_t read_end_ = 0;
  int64_t swept_ = 0;  // every start below this has been swept
  std::vector<std::vector<int64_t>> hits_;
  std::vector<Replacement> replacements_;
  // What each replacement expects at its place, upper-cased, one after another.
  std::string expected_;
  std::vector<size_t> expected_at_;
  // The context of each replacement, one after another; kNoContext where it was not at hand.
  static constexpr size_t kNoContext = SIZE_MAX;
  std::string contexts_;
  std::vector<size_t> context_at_;
  // False once a place was left alone: the buffer then holds what was expected there, in
  // upper case, and no longer the file's own bytes.
  bool exact_ = true;
  // A bit for each byte of the buffer: set in `covered_` where a replacement not yet written
  // covers it, in `twice_` where two or more do; in `pending_expected_` what the latest of them
  // expects there. Bits, not bytes: a start's marks are then a word or two. The batch is
  // written at the end of every step, so the buffer never moves under a pending one.
  std::unique_ptr<uint64_t[]> covered_;
  std::unique_ptr<uint64_t[]> twice_;
  // A bit for each word of `covered_` that is other than 0: a few hundred bytes, which stay in
  // the cache where the marks beside a dense file's places, each far from the last, would not.
  // A start away from every pending replacement is told so here, a replacement over no other
  // sets its marks without reading them, and a batch clears only the words it marked.
  std::unique_ptr<uint64_t[]> pending_words_;
  size_t pending_words_size_ = 0;
  std::unique_ptr<char[]> pending_expected_;
  int64_t replaced_ = 0;
  bool stopped_ = false;      // the file answered kStop
  int64_t replaced_end_ = 0;  // the furthest end of a replacement so far
  size_t report_pass_ = 0;    // the next block to report: its pass
  int64_t report_block_ = 0;  // and its number in the pass
  const int64_t first_numerator_;  // the numerator of the passes before the engine's
  int64_t swept_numerator_ = 0;    // the last one told to the observer
  const bool follows_sweep_ = observer_.FollowsSweep();
  // For SweptNumerator, the passes of each length of word: at the end of a step pass j stands
  // at R - lag_j, R = swept - 1, and while that lies from 0 to `regular` for every pass of a
  // length, each has begun (R - lag_j) / stride + 1 blocks, all whole. With lag_j = b_j stride
  // + c_j and R = a stride + r that is a - b_j + 1, less one where c_j > r: a sum over the
  // passes of the length made of the count, the sum of the b_j and the c_j in order.
  struct SweptGroup {
    int64_t stride = 0;
    int64_t regular = -1;  // the furthest a pass may stand for that; -1: never
    int64_t lag_first = 0;
    int64_t lag_last = 0;
    int64_t lag_quotients = 0;       // the sum of the b_j
    std::vector<int64_t> lag_rests;  // the c_j, ascending
    std::vector<size_t> passes;
  };
  std::vector<SweptGroup> swept_groups_;
};

Engine::Engine(const EngineWords::Data& words, int64_t file_length, EngineFile& file,
               BlockObserver& observer, int64_t& numerator, const EngineOptions& options)
    : file_length_(file_length),
      file_(file),
      observer_(observer),
      numerator_(numerator),
      options_(options),
      scan_(words.scan),
      passes_(words.words.size()),
      followers_(words.followers),
      keyed_(words.keyed),
      near_end_(words.near_end),
      longest_(words.longest),
      shortest_(words.shortest),
      margin_(words.margin),
      hits_(words.words.size()),
      first_numerator_(numerator) {
  const int64_t block = options.block_size;
  busy_.assign((passes_.size() + 63) / 64, 0);
  mark_views_.reserve(passes_.size());
  turn_ = passes_.size();
  int64_t pass_lag = 0;
  for (size_t j = 0; j < passes_.size(); ++j) {
    Pass& pass = passes_[j];
    pass.word = words.words[j];
    pass.beep = words.beeps[j];
    pass.length = static_cast<int64_t>(pass.word.size());
    pass.padded = PaddedWord(pass.word);
    pass.stride = block - pass.length + 1;
    pass_lag += pass.length - 1 + margin_;
    pass.lag = pass_lag;
    if (file_length >= pass.length) {
      pass.blocks = (file_length - pass.length) / pass.stride + 1;
      pass.last_start = std::min(file_length - pass.length, pass.blocks * pass.stride - 1);
    }
    pass.agrees = words.agrees[j];
    pass.follow = words.follow[j];
    pass.beep_group = words.beep_group[j];
    pass.first_follower = words.first_follower[j];
    if (!words.filters.empty()) pass.filter = words.filters[j];
    mark_views_.push_back({pass.last_start, pass.lag, -1, pass.length, pass.word.data()});
  }
  auto lag = static_cast<size_t>(longest_ + margin_) * (passes_.size() + 2) +
             static_cast<size_t>(margin_);
  // A file shorter than a chunk is read whole: its buffer (and the marks beside it, which are
  // cleared) need be no longer, which counts where boards are many and small.
  const auto chunk = static_cast<size_t>(
      std::min<int64_t>(static_cast<int64_t>(options.chunk), std::max<int64_t>(file_length, 1)));
  buffer_size_ = chunk + lag + kScanSlack;
  buffer_ = std::make_unique_for_overwrite<char[]>(buffer_size_);
  const size_t mark_words = buffer_size_ / 64 + 2;
  covered_ = std::make_unique<uint64_t[]>(mark_words);
  twice_ = std::make_unique<uint64_t[]>(mark_words);
  pending_words_size_ = mark_words / 64 + 1;
  pending_words_ = std::make_unique<uint64_t[]>(pending_words_size_);
  pending_expected_ = std::make_unique_for_overwrite<char[]>(buffer_size_);
  if (follows_sweep_) {
    std::vector<size_t> order(passes_.size());
    for (size_t j = 0; j < order.size(); ++j) order[j] = j;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return passes_[a].length < passes_[b].length; });
    for (size_t j : order) {
      const Pass& pass = passes_[j];
      if (swept_groups_.empty() || swept_groups_.back().stride != pass.stride) {
        SweptGroup& group = swept_groups_.emplace_back();
        group.stride = pass.stride;
        group.lag_first = pass.lag;
        const int64_t whole = std::min(
            pass.blocks, file_length >= block ? (file_length - block) / pass.stride + 1 : 0);
        if (whole > 0 && pass.last_start >= 0) {
          group.regular = std::min(pass.last_start, whole * pass.stride - 1);
        }
      }
      SweptGroup& group = swept_groups_.back();
      group.lag_last = pass.lag;
      group.lag_quotients += pass.lag / pass.stride;
      group.lag_rests.push_back(pass.lag % pass.stride);
      group.passes.push_back(j);
    }
    for (SweptGroup& group : swept_groups_) {
      std::sort(group.lag_rests.begin(), group.lag_rests.end());
    }
  }
}

EngineRun Engine::Run() {
  while (Step()) {
  }
  return {replaced_, stopped_};
}

// Reads the next chunk, keeping the bytes that passes behind still check.
bool Engine::Fill() {
  // Between steps an unfinished pass stands at max(-1, R - lag_j), lower the later the pass:
  // the last one unfinished is the furthest behind.
  int64_t keep = swept_;
  for (size_t j = passes_.size(); j-- > 0;) {
    if (!Finished(j)) {
      keep = std::min(keep, Done(j) + 1 - margin_);
      break;
    }
  }
  keep = std::max(keep, buffer_offset_);
  size_t kept = static_cast<size_t>(read_end_ - keep);
  std::memmove(buffer_.get(), buffer_.get() + (keep - buffer_offset_), kept);
  buffer_offset_ = keep;
  size_t room = buffer_size_ - kScanSlack - kept;
  auto count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room),
                                                     file_length_ - read_end_));
  // The buffer always has room for a chunk (DESIGN.md); without it the run would stand still.
  if (count == 0) throw std::logic_error("censor engine: no room to read");
  if (file_.Read(read_end_, buffer_.get() + kept, count) == FileAnswer::kStop) {
    stopped_ = true;
    return false;
  }
  read_end_ += static_cast<int64_t>(count);
  std::memset(buffer_.get() + kept + count, 0, kScanSlack);
  return true;
}

// Sweeps the next stretch of starts, then lets every pass check its starts as far as the
// passes before it have made the bytes final, reports the blocks begun and writes.
bool Engine::Step() {
  const bool all_read = [&] {
    return read_end_ == file_length_;
  }();
  int64_t sweep_end = all_read ? file_length_ - shortest_ + 1 : read_end_ - longest_ + 1;
  if (swept_ >= sweep_end && !all_read) return Fill();
  int64_t to = std::min(sweep_end, swept_ + options_.step);
  const int64_t offset = buffer_offset_;
  if (to <= options_.blank_before) {
    swept_ = to;  // no word stands there
  } else {
    swept_ = offset + scan_.Scan(buffer_.get(), offset, read_end_ - offset, swept_ - offset,
                                 to - offset, options_.step_hits, hits_);
  }
  for (size_t j = 0; j < passes_.size(); ++j) {
    if (hits_[j].empty()) continue;
    passes_[j].found.insert(passes_[j].found.end(), hits_[j].begin(), hits_[j].end());
    hits_[j].clear();
    MarkBusy(j);
  }
  const bool last = all_read && swept_ >= sweep_end;
  // No replacement may reach a start not yet swept, so that the sweep sees every window that
  // no replacement touched as it was. Pass j checks s only when every earlier pass has checked
  // every start whose word could reach into s's window, so that no later replacement of
  // theirs can change it.
  // Pass j may check up to reach_j = swept - 1 - lag_j; one with nothing to check just moves
  // on to it, which Done() tells without a look at the pass.
  prev_base_ = reach_base_;
  prev_last_ = reach_last_;
  reach_base_ = swept_ - 1;
  reach_last_ = last;
  for (size_t j = NextBusy(0); j < passes_.size(); j = NextBusy(j + 1)) {
    turn_ = j;
    Pass& pass = passes_[j];
    pass.done = Done(j);
    if (!CatchUp(j, last ? pass.last_start : std::min(reach_base_ - pass.lag, pass.last_start))) {
      return false;
    }
    if (pass.found.empty() && pass.dirty.empty() && pass.own.empty()) {
      busy_[j / 64] &= ~(uint64_t{1} << (j % 64));
    }
  }
  turn_ = passes_.size();
  Report(last);
  if (follows_sweep_) {
    if (int64_t swept = SweptNumerator(); swept > swept_numerator_) {
      swept_numerator_ = swept;
      observer_.SweptTo(swept);
    }
  }
  if (!replacements_.empty() && !Write()) return false;
  if (options_.tell_settled && !last) TellIfSettled();
  return !last;
}

// Tells the observer when nothing is left over from this step but the bytes from the horizon
// on: the lowest byte a later check, filter or context may look at.
void Engine::TellIfSettled() {
  if (!exact_) return;
  int64_t horizon = swept_;
  const int64_t behind = std::max(margin_, options_.context);
  for (size_t j = 0; j < passes_.size(); ++j) {
    if (Finished(j)) continue;
    const Pass& pass = passes_[j];
    if (!pass.found.empty() || !pass.dirty.empty() || !pass.own.empty()) return;
    horizon = std::min(horizon, Done(j) + 1 - behind);
  }
  if (replaced_end_ > horizon) return;
  observer_.Settled(swept_, buffer_offset_, read_end_, horizon);
}

// Asks the file for the replacements so far and counts those it stored. Where one was left
// alone the buffer takes back what it expected there: the file holds no beep word of ours.
bool Engine::Write() {
  for (size_t i = 0; i < replacements_.size(); ++i) {
    replacements_[i].expected = expected_.data() + expected_at_[i];
    if (options_.context > 0 && context_at_[i] != kNoContext) {
      replacements_[i].context = contexts_.data() + context_at_[i];
    }
  }
  if (file_.Write(replacements_) == FileAnswer::kStop) {
    stopped_ = true;
    return false;
  }
  // Every pending replacement was in the batch: no byte is covered any more.
  ClearPending();
  for (const Replacement& r : replacements_) {
    if (r.state == PlaceState::kStored) {
      ++replaced_;
    } else {
      std::memcpy(buffer_.get() + (r.offset - buffer_offset_), r.expected,
                  static_cast<size_t>(r.length));
      exact_ = false;
    }
  }
  replacements_.clear();
  expected_.clear();
  expected_at_.clear();
  contexts_.clear();
  context_at_.clear();
  return true;
}

// True when a replacement of `length` at s would overlap one not yet written.
bool Engine::OverlapsBatch(int64_t s, int64_t length) const {
  if (replacements_.empty()) return false;
  // The words of marks the bytes fall in, first looked up in the summary.
  const int64_t at = s - buffer_offset_;
  bool near = false;
  ForMarks(at / 64, (at + length - 1) / 64 - at / 64 + 1,
           [&](size_t w, uint64_t mask) { near = near || (pending_words_[w] & mask) != 0; });
  if (!near) return false;
  bool overlaps = false;
  ForMarks(at, length,
           [&](size_t w, uint64_t mask) { overlaps = overlaps || (covered_[w] & mask) != 0; });
  return overlaps;
}

// Marks the `length` bytes from buffer index `at` as covered by a replacement not yet written.
void Engine::MarkPending(int64_t at, int64_t length) {
  ForMarks(at, length, [&](size_t w, uint64_t mask) {
    uint64_t& summary = pending_words_[w / 64];
    const uint64_t bit = uint64_t{1} << (w % 64);
    if ((summary & bit) == 0) {
      // Nothing pending in this word: its marks are 0 and need not be read.
      summary |= bit;
      covered_[w] = mask;
      return;
    }
    twice_[w] |= covered_[w] & mask;
    covered_[w] |= mask;
  });
}

// Clears the marks of every pending replacement: the words the summary names.
void Engine::ClearPending() {
  for (size_t i = 0; i < pending_words_size_; ++i) {
    for (uint64_t bits = pending_words_[i]; bits != 0; bits &= bits - 1) {
      const size_t w = i * 64 + static_cast<size_t>(std::countr_zero(bits));
      covered_[w] = 0;
      twice_[w] = 0;
    }
    pending_words_[i] = 0;
  }
}

// The first byte of s's window that Check compares with the buffer: before it the block read
// the word itself, where the pass's latest replacement now stands. -1 when the word cannot
// stand at s over that replacement as the block read it.
int64_t Engine::FirstUnread(const Pass& pass, int64_t s) const {
  const int64_t shift = s - pass.last_match;
  if (pass.last_match >= 0 && shift < pass.length &&
      pass.last_match / pass.stride == s / pass.stride) {
    return pass.agrees[shift] ? pass.length - shift : -1;
  }
  return 0;
}

// The first pass from `from` on with starts to check; the number of passes when none has.
size_t Engine::NextBusy(size_t from) const {
  size_t w = from / 64;
  if (w >= busy_.size()) return passes_.size();
  uint64_t bits = busy_[w] & (~uint64_t{0} << (from % 64));
  while (bits == 0) {
    if (++w == busy_.size()) return passes_.size();
    bits = busy_[w];
  }
  return w * 64 + static_cast<size_t>(std::countr_zero(bits));
}

// kNever when the word cannot stand at s however the pending replacements fare: stored (the
// buffer holds their beep words) or left alone (the buffer takes back what they expect). The
// check of s then need not wait for them to be written. kNow when it stands there in the buffer
// as it is, which is then what Check would say.
Engine::Standing Engine::MayStand(const Pass& pass, int64_t s) const {
  const int64_t from = FirstUnread(pass, s);
  if (from < 0) return Standing::kNever;
  const int64_t at = s - buffer_offset_;
  const char* text = buffer_.get() + at;
  const char* expected = pending_expected_.get() + at;
  Standing standing = Standing::kNow;
  const bool may = ForEachDiffering(text, pass.padded.data(), from, pass.length, [&](int64_t i) {
    const auto byte = static_cast<size_t>(at + i);
    if (!Covered(byte)) return false;
    // Under two pending replacements a byte may end as either one's, or as it was.
    if ((twice_[byte / 64] & (uint64_t{1} << (byte % 64))) == 0 &&
        expected[i] != pass.word[static_cast<size_t>(i)]) {
      return false;
    }
    standing = Standing::kIfPending;
    return true;
  });
  if (!may) return Standing::kNever;
  return standing;
}

// True when the word of `later` cannot come to stand at t, a start it has yet to check, over the
// replacement just made at s (`length` bytes): a byte of its window outside that replacement
// differs from the word, and no replacement still to be written covers it (one left alone would
// give back other bytes). Only a later replacement can change that byte before the pass checks
// t, and one that agrees with the word there marks t itself; the pass's own, in the same block
// as t, is read as its word, so a window it reaches into is not judged here.
bool Engine::Refuted(const MarkView& later, int64_t t, int64_t s, int64_t length) const {
  if (later.last_match >= 0 && later.last_match + later.length > t) return false;
  const int64_t at = t - buffer_offset_;
  const char* text = buffer_.get() + at;
  auto differs = [&](int64_t i) {
    const auto byte = static_cast<size_t>(at + i);
    return Folded(static_cast<unsigned char>(text[i])) !=
               static_cast<unsigned char>(later.word[static_cast<size_t>(i)]) &&
           !Covered(byte);
  };
  // The bytes before the replacement, nearest first, then those after it.
  for (int64_t i = std::min(later.length, s - t) - 1; i >= 0; --i) {
    if (differs(i)) return true;
  }
  for (int64_t i = std::max<int64_t>(0, s + length - t); i < later.length; ++i) {
    if (differs(i)) return true;
  }
  return false;
}

// Checks the starts of pass j up to `last`: those where the word stood when swept and those
// that replacements made since may have changed.
bool Engine::CatchUp(size_t j, int64_t last) {
  Pass& pass = passes_[j];
  if (last <= pass.done) return true;
  // Most passes of a long list have nothing to check in a step.
  if (pass.found.empty() && pass.dirty.empty() && pass.own.empty()) {
    pass.done = last;
    return true;
  }
  // Marks ahead of the pass stay for later steps: only those made since the last step are
  // sorted, and merged with them.
  const auto sorted_end = pass.dirty.begin() + static_cast<ptrdiff_t>(pass.dirty_sorted);
  std::sort(sorted_end, pass.dirty.end());
  std::inplace_merge(pass.dirty.begin(), sorted_end, pass.dirty.end());
  size_t f = 0, d = 0;
  int64_t previous = pass.done;
  while (true) {
    int64_t s = last + 1;
    if (f < pass.found.size()) s = std::min(s, pass.found[f]);
    if (d < pass.dirty.size()) s = std::min(s, pass.dirty[d]);
    if (!pass.own.empty()) s = std::min(s, pass.own.front());
    if (s > last) break;
    while (f < pass.found.size() && pass.found[f] == s) ++f;
    while (d < pass.dirty.size() && pass.dirty[d] == s) ++d;
    if (!pass.own.empty() && pass.own.front() == s) pass.own.erase(pass.own.begin());
    if (s <= previous) continue;
    previous = s;
    // Most marked starts fail on a byte no pending replacement covers: the word stands there
    // under no outcome of the batch.
    const Standing standing = MayStand(pass, s);
    if (standing == Standing::kNever) continue;
    bool stands = standing == Standing::kNow;
    // The bytes of s's window are final only once the replacements that overlap it have
    // reached the file or been left alone: those are written first, and the word looked for
    // in what they left.
    const int64_t from = std::max(s - margin_, buffer_offset_);
    if (OverlapsBatch(from, std::min(s + pass.length + margin_, read_end_) - from)) {
      pass.done = s - 1;
      Report(false);
      if (!Write()) return false;
      stands = Check(pass, s);
    }
    if (stands && Allowed(pass, s)) Replace(j, s);
  }
  pass.found.erase(pass.found.begin(), pass.found.begin() + static_cast<ptrdiff_t>(f));
  pass.dirty.erase(pass.dirty.begin(), pass.dirty.begin() + static_cast<ptrdiff_t>(d));
  pass.dirty_sorted = pass.dirty.size();
  pass.done = last;
  return true;
}

// True when the word stands at s in the file as s's block read it: as the bytes are now, but
// for the pass's own replacements made in the same block after it was read.
bool Engine::Check(const Pass& pass, int64_t s) const {
  const char* text = buffer_.get() + (s - buffer_offset_);
  const int64_t from = FirstUnread(pass, s);
  if (from < 0) return false;
  return HoldsFolded(text, pass.padded.data(), from, pass.length);
}

// True when the pass's filter lets the word at s be replaced, looking at the bytes around it as
// s's block read them: as they are now, but for the pass's own replacements in the same block,
// where the block read the word itself.
bool Engine::Allowed(Pass& pass, int64_t s) {
  if (!pass.filter.active()) return true;
  if (pass.filter.neighbours_only()) {
    // The byte before, where the pass's latest replacement in this block covers it, is the
    // word's, as the block read it.
    const char* place = buffer_.get() + (s - buffer_offset_);
    const int64_t shift = s - pass.last_match;
    const bool covered = pass.last_match >= 0 && shift <= pass.length &&
                         pass.last_match / pass.stride == s / pass.stride;
    if (s > 0) {
      const char before = covered ? pass.word[static_cast<size_t>(shift - 1)] : place[-1];
      if (IsWordByte(static_cast<unsigned char>(before))) return false;
    }
    return s + pass.length == file_length_ ||
           !IsWordByte(static_cast<unsigned char>(place[pass.length]));
  }
  const int64_t from = std::max<int64_t>(0, s - pass.filter.before());
  const int64_t to = std::min(file_length_, s + pass.length + pass.filter.after());
  // The passes lag behind by the margin, and the buffer keeps it (DESIGN.md).
  if (from < buffer_offset_ || to > read_end_) throw std::logic_error("censor engine: margin lost");
  view_.assign(buffer_.get() + (from - buffer_offset_), static_cast<size_t>(to - from));
  while (pass.recent_first < pass.recent.size() &&
         (pass.recent[pass.recent_first] + pass.length <= from ||
          pass.recent[pass.recent_first] / pass.stride != s / pass.stride)) {
    ++pass.recent_first;
  }
  for (size_t r = pass.recent_first; r < pass.recent.size(); ++r) {
    const int64_t t = pass.recent[r];
    const int64_t end = std::min(s, t + pass.length);
    for (int64_t i = std::max(t, from); i < end; ++i) view_[i - from] = pass.word[i - t];
  }
  view_.replace(static_cast<size_t>(s - from), pass.word.size(), pass.word);
  return pass.filter.Allows(view_.data() + (s - from), s - from, to - s - pass.length);
}

void Engine::Replace(size_t j, int64_t s) {
  Pass& pass = passes_[j];
  replaced_end_ = std::max(replaced_end_, s + pass.length);
  char* place = buffer_.get() + (s - buffer_offset_);
  // The file holds here what the buffer holds: the bytes as read, with the beep words written
  // since.
  const size_t at = expected_.size();
  expected_at_.push_back(at);
  expected_.resize(at + static_cast<size_t>(pass.length));
  // And so does the buffer's copy of what the latest replacement at each byte expects.
  CopyFolded(expected_.data() + at, pending_expected_.get() + (s - buffer_offset_), place,
             static_cast<size_t>(pass.length));
  // Made in place: a copy of one made beside it would read back its fields a vector at a time,
  // before the stores of each were done.
  Replacement& replacement = replacements_.emplace_back();
  replacement.offset = s;
  replacement.text = pass.beep.data();
  replacement.length = pass.length;
  if (options_.context > 0) {
    // The bytes around the place as they stand now, before the beep word, when the buffer
    // holds them all.
    const int64_t from = std::max<int64_t>(0, s - options_.context);
    const int64_t to = s + pass.length + std::min(options_.context, file_length_ - s - pass.length);
    if (exact_ && from >= buffer_offset_ && to <= read_end_) {
      context_at_.push_back(contexts_.size());
      contexts_.append(buffer_.get() + (from - buffer_offset_), static_cast<size_t>(to - from));
      replacement.context_offset = from;
      replacement.context_length = to - from;
    } else {
      context_at_.push_back(kNoContext);
    }
  }
  CopyWord(place, pass.beep.data(), pass.beep.size());
  MarkPending(s - buffer_offset_, pass.length);
  pass.last_match = s;
  mark_views_[j].last_match = s;
  if (pass.filter.active() && !pass.filter.neighbours_only()) {
    if (pass.recent_first == pass.recent.size() || pass.recent_first >= 256) {
      pass.recent.erase(pass.recent.begin(),
                        pass.recent.begin() + static_cast<ptrdiff_t>(pass.recent_first));
      pass.recent_first = 0;
    }
    pass.recent.push_back(s);
  }
  const std::vector<Follower>& followers = followers_[pass.beep_group];
  const int64_t behind = prev_last_ ? INT64_MAX / 2 : prev_base_;
  const size_t near_end = near_end_[j];
  size_t f = pass.first_follower;
  for (; f < followers.size() && followers[f].pass <= near_end; ++f) {
    Mark(followers[f], s, pass.length, behind);
  }
  // The passes further behind. A window that reaches past the beep word cannot come to hold the
  // word where the byte after the beep word differs from the word's and no pending replacement
  // covers it (Refuted); nor one that begins before it, on the byte before. The latest
  // replacements of these passes end before any window marked for them begins (near_end), so
  // Refuted would say so: only the followers whose byte is the one there are looked at.
  if (f < followers.size()) {
    const auto after = static_cast<size_t>(s + pass.length - buffer_offset_);
    const auto before = static_cast<size_t>(s - 1 - buffer_offset_);
    if (s - 1 < buffer_offset_ || Covered(after) || Covered(before)) {
      for (; f < followers.size(); ++f) Mark(followers[f], s, pass.length, behind);
    } else {
      const KeyedFollowers& keyed = keyed_[pass.beep_group];
      auto mark = [&](const std::vector<Follower>& list, size_t from, size_t to) {
        const auto end = list.begin() + static_cast<ptrdiff_t>(to);
        auto first = std::partition_point(list.begin() + static_cast<ptrdiff_t>(from), end,
                                          [&](const Follower& f) { return f.pass <= near_end; });
        for (; first != end; ++first) Mark(*first, s, pass.length, behind);
      };
      const unsigned next = Folded(static_cast<unsigned char>(buffer_[after]));
      const unsigned last = Folded(static_cast<unsigned char>(buffer_[before]));
      mark(keyed.inside, 0, keyed.inside.size());
      mark(keyed.after, keyed.after_at[next], keyed.after_at[next + 1]);
      mark(keyed.before, keyed.before_at[last], keyed.before_at[last + 1]);
    }
  }
  for (int64_t d : pass.follow) {
    int64_t t = s + d;
    // Within the same block the replacement stays unseen.
    if (t > pass.last_start || t / pass.stride == s / pass.stride) continue;
    pass.own.insert(std::lower_bound(pass.own.begin(), pass.own.end(), t), t);
  }
}

// Marks start s + offset of a later pass, for a replacement of `length` at s, unless that pass
// has checked it or its word cannot come to stand there (Refuted). `behind`: where the step
// before left the passes yet to take their turn.
void Engine::Mark(const Follower& follower, int64_t s, int64_t length, int64_t behind) {
  const MarkView& view = mark_views_[follower.pass];
  const int64_t t = s + follower.offset;
  // Not past Done(follower.pass): a pass yet to take its turn in this step stands at -1 or
  // where the step before took it (no further: its reach never falls).
  if (t < 0 || t > view.last_start || t <= behind - view.lag) return;
  if (Refuted(view, t, s, length)) return;
  Pass& later = passes_[follower.pass];
  // A pass with marks already has its bit.
  if (later.dirty.empty()) {
    MarkBusy(follower.pass);
  } else if (later.dirty.back() == t) {
    return;
  }
  later.dirty.push_back(t);
  // Keep the list within a few steps' worth of distinct starts.
  if (later.dirty.size() > 4 * static_cast<size_t>(options_.step) + 4096) {
    std::sort(later.dirty.begin(), later.dirty.end());
    later.dirty.erase(std::unique(later.dirty.begin(), later.dirty.end()), later.dirty.end());
    later.dirty_sorted = later.dirty.size();
  }
}

// Reports, in the plain passes' order, every block whose first start has been checked (or all
// of them at the end of the file).
void Engine::Report(bool all) {
  while (report_pass_ < passes_.size()) {
    const Pass& pass = passes_[report_pass_];
    if (report_block_ >= pass.blocks) {
      ++report_pass_;
      report_block_ = 0;
      continue;
    }
    const int64_t done = Done(report_pass_);
    if (!all && report_block_ * pass.stride > done) return;
    // The whole blocks that can be reported now, in one call.
    const int64_t block = options_.block_size;
    int64_t end = file_length_ >= block ? (file_length_ - block) / pass.stride + 1 : 0;
    end = std::min(end, pass.blocks);
    if (!all) end = std::min(end, done / pass.stride + 1);
    if (report_block_ < end) {
      const int64_t count = end - report_block_;
      const int64_t first = numerator_ + block;
      numerator_ += count * block;
      report_block_ = end;
      observer_.BlocksRead(first, block, count);
      continue;
    }
    numerator_ += std::min(block, file_length_ - report_block_ * pass.stride);
    observer_.BlockRead(numerator_);
    ++report_block_;
  }
}

// The numerator once every block begun by any pass is read: block k of a pass is begun when its
// first start is checked. Only a pass's last block can be short of a whole block.
int64_t Engine::SweptNumerator() const {
  int64_t numerator = first_numerator_;
  // At the end of a step every pass stands at min(R - lag_j, its last start); at the last one
  // at its last start.
  const int64_t reach = reach_base_;
  for (const SweptGroup& group : swept_groups_) {
    if (reach_last_ || reach - group.lag_last < 0 || reach - group.lag_first > group.regular) {
      for (size_t j : group.passes) numerator += SweptOf(j);
      continue;
    }
    const auto count = static_cast<int64_t>(group.passes.size());
    const int64_t past = group.lag_rests.end() -
                         std::upper_bound(group.lag_rests.begin(), group.lag_rests.end(),
                                          reach % group.stride);
    const int64_t begun = count * (reach / group.stride + 1) - group.lag_quotients - past;
    numerator += begun * options_.block_size;
  }
  return numerator;
}

// The numerator of the blocks pass j has begun.
int64_t Engine::SweptOf(size_t j) const {
  const int64_t block = options_.block_size;
  const Pass& pass = passes_[j];
  const int64_t done = Done(j);
  if (done < 0) return 0;
  const int64_t begun = std::min(pass.blocks, done / pass.stride + 1);
  int64_t whole = file_length_ >= block ? (file_length_ - block) / pass.stride + 1 : 0;
  whole = std::min(whole, begun);
  return whole * block + (begun > whole ? file_length_ - whole * pass.stride : 0);
}

}  // namespace

EngineWords::EngineWords(std::span<const std::string> words, ScanMethod method,
                         const PlaceFilter* filter) {
  for (const std::string& word : words) {
    if (word.size() < 3 || word.size() > kMaxEngineWord) {
      throw std::invalid_argument("a word the engine does not run: " + word);
    }
  }
  data_ = std::make_unique<const Data>(words, method, filter);
}

EngineWords::~EngineWords() = default;

bool EngineWords::MadeFor(const EngineOptions& options) const {
  const std::optional<PlaceFilter>& rules = data_->rules;
  return options.method == data_->method && (options.filter != nullptr) == rules.has_value() &&
         (options.filter == nullptr || *options.filter == *rules);
}

bool EngineWords::Serve(std::span<const std::string> words, const EngineOptions& options) const {
  return MadeFor(options) && std::equal(words.begin(), words.end(), data_->words.begin(),
                                        data_->words.end());
}

EngineRun RunCensorEngine(const EngineWords& words, int64_t file_length, EngineFile& file,
                          BlockObserver& observer, int64_t& numerator,
                          const EngineOptions& options) {
  const EngineWords::Data& data = words.data();
  if (data.words.empty()) return {};
  if (!words.MadeFor(options)) {
    throw std::invalid_argument("censor engine: words made ready for other options");
  }
  // A block shorter than a word would not move its pass on.
  if (data.longest > options.block_size) {
    throw std::invalid_argument("a word the engine does not run: longer than a block");
  }
  Engine engine(data, file_length, file, observer, numerator, options);
  return engine.Run();
}

EngineRun RunCensorEngine(std::span<const std::string> words, int64_t file_length,
                          EngineFile& file, BlockObserver& observer, int64_t& numerator,
                          const EngineOptions& options) {
  if (words.empty()) return {};
  for (const std::string& word : words) {
    // A block shorter than the word would not move the pass on.
    if (static_cast<int64_t>(word.size()) > options.block_size) {
      throw std::invalid_argument("a word the engine does not run: " + word);
    }
  }
  return RunCensorEngine(EngineWords(words, options.method, options.filter), file_length, file,
                         observer, numerator, options);
}

}  // namespace quorvane
