#include "engine/censor_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/plain_passes.h"

namespace quorvane {
namespace {

// A file held in memory; records what was read and written, and stores a replacement only
// where the bytes are what it expects.
class MemoryFile : public EngineFile, public BlockObserver {
 public:
  explicit MemoryFile(std::string bytes, Meddling meddling = {})
      : bytes_(std::move(bytes)), meddling_(std::move(meddling)) {}
  FileAnswer Read(int64_t offset, char* buffer, size_t count) override {
    calls += "read " + std::to_string(offset) + " " + std::to_string(count) + "\n";
    if (Stops(reads_before_stop)) return FileAnswer::kStop;
    EXPECT_LE(offset + static_cast<int64_t>(count), static_cast<int64_t>(bytes_.size()));
    bytes_.copy(buffer, count, offset);
    bytes_read += static_cast<int64_t>(count);
    return FileAnswer::kGoOn;
  }
  FileAnswer Write(std::span<Replacement> replacements) override {
    calls += "write";
    for (const Replacement& r : replacements) calls += " " + std::to_string(r.offset);
    calls += "\n";
    if (Stops(writes_before_stop)) return FileAnswer::kStop;
    for (Replacement& r : replacements) {
      writes.push_back({r.offset, std::string(r.expected, r.length), numerators.size()});
      EXPECT_EQ(r.state, PlaceState::kPending);
      if (r.context != nullptr) CheckContext(r);
      if (meddles_byte >= 0) {
        // The other program changes only that byte of the place.
        if (HoldsExpected(bytes_.data() + r.offset, r.expected, r.length) &&
            meddling_.erase(r.offset) > 0) {
          bytes_[r.offset + meddles_byte] = '#';
        }
      } else {
        Meddle(bytes_, meddling_, r.offset, std::string(r.expected, r.length));
      }
      if (Upper(bytes_.substr(r.offset, r.length)) != std::string(r.expected, r.length)) {
        r.state = PlaceState::kChanged;
        ++left_alone;
        continue;
      }
      bytes_.replace(r.offset, r.length, r.text, r.length);
      r.state = PlaceState::kStored;
      ++stored;
    }
    return FileAnswer::kGoOn;
  }
  void BlockRead(int64_t numerator) override {
    calls += "block " + std::to_string(numerator) + "\n";
    EXPECT_FALSE(stopped) << "a block reported after the file said to stop";
    numerators.push_back(numerator);
  }

  // Counts a read or a write down; true (the answer is kStop) once the count has run out. A
  // count below 0 never runs out. No call may come once the file has said to stop.
  bool Stops(int64_t& before_stop) {
    EXPECT_FALSE(stopped) << "a call after the file said to stop";
    if (before_stop < 0) return false;
    stopped = before_stop-- == 0;
    return stopped;
  }

  // The context handed out must be the bytes around the place as they stand now, before the
  // replacement, with as many on either side as the file has, up to `context_wanted`.
  void CheckContext(const Replacement& r) {
    const auto size = static_cast<int64_t>(bytes_.size());
    const int64_t from = std::max<int64_t>(0, r.offset - context_wanted);
    const int64_t to = std::min(size, r.offset + r.length + context_wanted);
    EXPECT_EQ(r.context_offset, from) << "at " << r.offset;
    ASSERT_EQ(r.context_offset + r.context_length, to) << "at " << r.offset;
    EXPECT_EQ(std::string(r.context, r.context_length), bytes_.substr(from, to - from))
        << "at " << r.offset;
    ++contexts;
  }

  // A replacement as it reached the file, and how many blocks had been reported by then.
  struct Written {
    int64_t offset;
    std::string expected;
    size_t blocks_reported;
  };

  std::string bytes_;
  Meddling meddling_;
  int64_t bytes_read = 0;
  int64_t left_alone = 0;
  std::vector<int64_t> numerators;
  std::vector<Written> writes;
  int64_t context_wanted = 0;
  int64_t contexts = 0;  // replacements handed out with their context
  // The reads (or batches) answered before the file says to stop; -1: it never does.
  int64_t reads_before_stop = -1;
  int64_t writes_before_stop = -1;
  bool stopped = false;
  int64_t stored = 0;
  int64_t meddles_byte = -1;  // the one byte of a place the other program writes; -1: all
  std::string calls;  // every read, batch and block, in order
};

PassesOutcome EnginePasses(const std::string& file, const std::vector<std::string>& words,
                     const EngineOptions& options, Meddling meddling = {},
                     int64_t* left_alone = nullptr) {
  MemoryFile memory(file, std::move(meddling));
  int64_t numerator = 0;
  PassesOutcome outcome;
  const EngineRun run = RunCensorEngine(words, static_cast<int64_t>(file.size()), memory, memory,
                                        numerator, options);
  EXPECT_FALSE(run.stopped);
  outcome.replaced = run.stored;
  outcome.file = memory.bytes_;
  outcome.numerators = memory.numerators;
  EXPECT_EQ(memory.bytes_read, static_cast<int64_t>(file.size()));
  if (left_alone != nullptr) *left_alone = memory.left_alone;
  return outcome;
}

TEST(CensorEngine, EdgeCasesOfThePlainPass) {
  struct Case {
    std::string file;
    std::vector<std::string> words;
    std::string expected;
    int64_t replaced;
  };
  std::vector<Case> cases = {
      {"darn Darn DARN", {"DARN"}, "BEEP BEEP BEEP", 3},
      {"classic", {"ASS"}, "clBEPic", 1},
      {"aaaa", {"AAA"}, "BBEP", 2},
      {"ab", {"ABC"}, "ab", 0},
      {"abc", {"ABC"}, "BEP", 1},  // exactly the word
  };
  // In a file of two blocks, a word ending at the first block's last byte, then straddling its
  // end by one to three bytes (only the second block, which starts 3 bytes before that end,
  // holds it), then past the bytes the blocks share; and one ending at the file's last byte.
  for (int64_t at = kBlockSize - 4; at <= kBlockSize - 3 + 4; ++at) {
    Case c{std::string(2 * kBlockSize, '.'), {"DARN"}, "", 1};
    c.file.replace(at, 4, "darn");
    c.expected = c.file;
    c.expected.replace(at, 4, "BEEP");
    cases.push_back(c);
  }
  cases.push_back({std::string(2 * kBlockSize, '.') + "darn", {"DARN"}, "", 1});
  cases.back().expected = std::string(2 * kBlockSize, '.') + "BEEP";
  // Files whose last block is exactly the word's length: one byte past a block, and that plus
  // one block's stride.
  for (int64_t size : {kBlockSize + 1, kBlockSize + 1 + (kBlockSize - 3)}) {
    cases.push_back({std::string(size - 4, '.') + "darn", {"DARN"}, "", 1});
    cases.back().expected = std::string(size - 4, '.') + "BEEP";
  }
  for (const Case& c : cases) {
    const std::string shown = c.file.size() < 20 ? c.file : std::to_string(c.file.find('d'));
    PassesOutcome outcome = EnginePasses(c.file, c.words, {});
    EXPECT_EQ(outcome.file, c.expected) << shown;
    EXPECT_EQ(outcome.replaced, c.replaced) << shown;
    EXPECT_EQ(outcome, PlainPasses(c.file, c.words, kBlockSize)) << shown;
  }
}

// What a replacement expects is its place upper-cased: only a to z change, bytes next to them
// and the upper half (whose low seven bits may be letters) stay. Words of every length that the
// engine copies in its own way (a few bytes, a word's head and tail, runs of eight), in the
// file in lower case where they have letters: each place is stored, not left alone.
TEST(CensorEngine, ExpectsEachPlaceUpperCasedAsTheFileCompares) {
  const std::string edges = "@[`{AZ\xC1\xDA\xE1\xFA\x7F\x80\xFF";
  for (size_t length : {3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31}) {
    for (size_t shift = 0; shift < edges.size(); shift += 3) {
      std::string word;
      for (size_t i = 0; i < length; ++i) word += edges[(shift + i) % edges.size()];
      std::string place = word;
      for (char& c : place) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      }
      const std::string file = "x" + place + "." + word + place;
      PassesOutcome outcome = EnginePasses(file, {word}, {});
      EXPECT_EQ(outcome.replaced, 3) << length << " bytes from " << shift;
      EXPECT_EQ(outcome, PlainPasses(file, {word}, kBlockSize))
          << length << " bytes from " << shift;
    }
  }
}

TEST(CensorEngine, ReportsTheBlocksOfEveryPassInOrder) {
  // Two and a half blocks, two words of 4 letters: per pass two whole blocks, then one of the
  // bytes left and the 3 + 3 that each later block shares with the one before.
  const int64_t length = kBlockSize * 5 / 2;
  const int64_t last = length - 2 * kBlockSize + 2 * 3;
  PassesOutcome outcome = EnginePasses(std::string(length, 'x'), {"DARN", "HECK"}, {});
  const int64_t pass = 2 * kBlockSize + last;
  EXPECT_EQ(outcome.numerators,
            (std::vector<int64_t>{kBlockSize, 2 * kBlockSize, pass, pass + kBlockSize,
                                  pass + 2 * kBlockSize, 2 * pass}));
  // One byte past a block: the last block holds the word's length, 4 bytes, and is shown too.
  EXPECT_EQ(EnginePasses(std::string(kBlockSize + 1, 'x'), {"DARN"}, {}).numerators,
            (std::vector<int64_t>{kBlockSize, kBlockSize + 4}));
}

// Records the blocks reported and where the sweep stood, in the order told.
class SweepWatcher : public BlockObserver {
 public:
  void BlockRead(int64_t numerator) override { reported = numerator; }
  void SweptTo(int64_t numerator) override {
    EXPECT_GE(numerator, reported);  // ahead of (or at) the blocks reported so far
    swept.push_back(numerator);
    reported_then.push_back(reported);
  }
  bool FollowsSweep() const override { return follows; }
  bool follows = true;
  int64_t reported = 0;
  std::vector<int64_t> swept;
  std::vector<int64_t> reported_then;
};

TEST(CensorEngine, TellsHowFarTheSweepHasTakenEveryPass) {
  // Several steps of the sweep over a file of many blocks, with a numerator carried from
  // earlier passes over the file.
  const std::string file = std::string(20 * kBlockSize + 7, 'x') + "darn";
  MemoryFile memory(file);
  SweepWatcher watcher;
  const int64_t carried = 12345;
  int64_t numerator = carried;
  EngineOptions options;
  options.chunk = 4 * kBlockSize;
  options.step = kBlockSize;
  EXPECT_FALSE(RunCensorEngine(std::vector<std::string>{"DARN", "HECK", "HELL"},
                               static_cast<int64_t>(file.size()), memory, watcher, numerator,
                               options).stopped);
  ASSERT_GE(watcher.swept.size(), 3u);
  EXPECT_TRUE(std::is_sorted(watcher.swept.begin(), watcher.swept.end()));
  EXPECT_EQ(watcher.swept.back(), numerator);  // it ends where the blocks end
  // Half-way through the sweep all three passes have moved: the figure is well past what the
  // first pass alone has reported.
  const size_t middle = watcher.swept.size() / 2;
  const int64_t one_pass = (numerator - carried) / 3;
  EXPECT_GT(watcher.swept[middle] - carried, one_pass);
  EXPECT_LE(watcher.reported_then[middle] - carried, one_pass);
  // An observer that does not follow the sweep is told nothing of it, and the same otherwise.
  MemoryFile quiet_memory(file);
  SweepWatcher quiet;
  quiet.follows = false;
  int64_t quiet_numerator = carried;
  EXPECT_FALSE(RunCensorEngine(std::vector<std::string>{"DARN", "HECK", "HELL"},
                               static_cast<int64_t>(file.size()), quiet_memory, quiet,
                               quiet_numerator, options).stopped);
  EXPECT_TRUE(quiet.swept.empty());
  EXPECT_EQ(quiet.reported, watcher.reported);
  EXPECT_EQ(quiet_numerator, numerator);
  EXPECT_EQ(quiet_memory.bytes_, memory.bytes_);
}

// The figure told after each step is the numerator of every block begun in any pass: here the
// lengths of those blocks are summed, each pass's reach worked out from where the sweep stood.
// A file where no word stands settles after every step, and says where the sweep stands.
TEST(CensorEngine, TellsTheNumeratorOfEveryBlockBegun) {
  class Watcher : public BlockObserver {
   public:
    void BlockRead(int64_t) override {}
    void SweptTo(int64_t numerator) override { told = numerator; }
    void Settled(int64_t swept, int64_t, int64_t, int64_t) override {
      steps.push_back({swept, told});
    }
    int64_t told = 0;
    std::vector<std::pair<int64_t, int64_t>> steps;  // where the sweep stood, the figure then
  };
  std::mt19937 random(2412);
  const PlaceFilter whole_words{true, {}};
  int64_t figures = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> words(1 + random() % (round % 3 == 0 ? 200 : 12));
    for (std::string& word : words) {
      word.resize(3 + random() % (round % 2 == 0 ? 3 : 12));
      for (char& c : word) c = "ABC"[random() % 3];
    }
    size_t longest = 0;
    for (const std::string& word : words) longest = std::max(longest, word.size());
    const std::string file(random() % 60000, 'x');
    const auto length = static_cast<int64_t>(file.size());
    EngineOptions options;
    options.block_size = static_cast<int64_t>(longest + random() % 2000);
    options.step = 1 + static_cast<int64_t>(random() % 3000);
    options.chunk = 1 + random() % 20000;
    options.tell_settled = true;
    const bool filtered = random() % 2 == 0;
    if (filtered) options.filter = &whole_words;
    MemoryFile memory(file);
    Watcher watcher;
    const int64_t carried = static_cast<int64_t>(random() % 100000);
    int64_t numerator = carried;
    EXPECT_FALSE(
        RunCensorEngine(words, length, memory, watcher, numerator, options).stopped);
    for (const auto& [swept, told] : watcher.steps) {
      // Each pass lags behind the one before it by its word's length less one, and for whole
      // words by one byte more (the byte after a place is final when the next pass looks).
      int64_t figure = carried, lag = 0;
      for (const std::string& word : words) {
        const auto size = static_cast<int64_t>(word.size());
        lag += size - 1 + (filtered ? 1 : 0);
        const int64_t stride = options.block_size - size + 1;
        const int64_t done = std::min(swept - 1 - lag, length - size);
        for (int64_t first = 0; first <= done; first += stride) {
          figure += std::min(options.block_size, length - first);
        }
      }
      EXPECT_EQ(told, figure) << "round " << round << ", swept " << swept;
      ++figures;
    }
  }
  EXPECT_GT(figures, 1000);
}

TEST(CensorEngine, RefusesWhatItCannotRun) {
  struct Case {
    std::vector<std::string> words;
    int64_t block_size;
  };
  const Case cases[] = {
      {{"AB"}, kBlockSize},                                    // shorter than 3
      {{std::string(kMaxEngineWord + 1, 'A')}, kBlockSize},    // longer than the engine runs
      {{"DARN", "HECKLE"}, 5},                                 // longer than a block
  };
  for (const Case& c : cases) {
    EngineOptions options;
    options.block_size = c.block_size;
    EXPECT_THROW(EnginePasses(std::string(100, 'x'), c.words, options), std::invalid_argument)
        << c.words.front() << " block " << c.block_size;
  }
  // Many words, the same one again and again, and a block as long as the longest word.
  std::vector<std::string> words(100, "DARN");
  words.back() = "HECKLE";
  EngineOptions options;
  options.block_size = 6;
  const std::string file = "darn heckle darnheckle";
  EXPECT_EQ(EnginePasses(file, words, options), PlainPasses(file, words, 6));
}

TEST(CensorEngine, ChainsOfBeepWordsAcrossPasses) {
  // "BEEP" written by the first pass makes "PBE" for the second.
  const std::vector<std::string> words = {"DARN", "PBE"};
  PassesOutcome outcome = EnginePasses("darnbe darn", words, {});
  EXPECT_EQ(outcome.file, "BEEBEP BEEP");
  EXPECT_EQ(outcome.replaced, 3);
}

// A replacement marks the starts of later passes whose words can stand over its beep word, but
// not where a byte of that word's window the replacement leaves differs from the word. That byte
// is read as the later pass's block read it: where the later pass's own replacement in the same
// block covers it, the block read that pass's word, not the beep word now there. Each case has
// such a start, found by a search of small cases: the replacement of EBE (or EBP, EBPB) marks a
// start of EPP (EBE, PBP) inside EPP's (EBE's, PBP's) own latest replacement.
TEST(CensorEngine, MarksForLaterPassesReadTheirOwnBlockAsItWasRead) {
  struct Case {
    std::string file;
    std::vector<std::string> words;
    int64_t block;
    size_t chunk;
    int64_t step;
    size_t hits;
  };
  const Case cases[] = {
      {"PEBEEPPBPX", {"EPP", "EBE"}, 10, 27, 1, 4},
      {"EEEBEEBPPXPBXEEPPPXEXEXEEPB", {"EBP", "EBE", "EBEP", "BPPEE"}, 11, 12, 1, 2},
      {"XPEBPPEBXBPBXXXBEPXXEPPPBEPXEBEPBPXPEBXBEBX", {"EBB", "EBPB", "PBP", "EBE"}, 14, 20, 1,
       10},
  };
  for (const Case& c : cases) {
    EngineOptions options;
    options.block_size = c.block;
    options.chunk = c.chunk;
    options.step = c.step;
    options.step_hits = c.hits;
    const PassesOutcome plain = PlainPasses(c.file, c.words, c.block);
    EXPECT_EQ(EnginePasses(c.file, c.words, options), plain) << c.file;
    // Read whole, in one step, the same.
    EXPECT_EQ(EnginePasses(c.file, c.words, {.block_size = c.block}), plain) << c.file;
  }
}

// Random files over a small alphabet with the letters of the words and of the beep words, in
// both cases, plus a few code page 437 bytes, so that occurrences, overlaps, straddles and
// chains made by beep words come up often.
struct RandomCase {
  std::string file;
  std::vector<std::string> words;
};

RandomCase MakeRandomCase(std::mt19937& random, size_t max_length) {
  static const std::vector<std::string> kPool = {
      "BEP", "EEP", "PBE", "EPB", "AAA", "ABA", "PEA", "APE", "BEEP", "PEEP", "EPEE",
      "ABBA", "BAP", "PAB", "EEEE", "PBEEP", "APEBEP", "ABAB", "BEEEP", "AEPBA", "PPE"};
  const std::string alphabet = "aAbBeEpPxX\x82\xE1.";
  RandomCase c;
  size_t word_count = 1 + random() % 6;
  for (size_t i = 0; i < word_count; ++i) c.words.push_back(kPool[random() % kPool.size()]);
  size_t length = random() % max_length;
  std::string letters = alphabet.substr(0, 4 + random() % (alphabet.size() - 3));
  for (size_t i = 0; i < length; ++i) c.file += letters[random() % letters.size()];
  return c;
}

TEST(CensorEngine, AgreesWithThePlainPassesOnRandomFiles) {
  std::mt19937 random(20261222);
  for (ScanMethod method : {ScanMethod::kFastest, ScanMethod::kPortable}) {
    for (int round = 0; round < 3000; ++round) {
      RandomCase c = MakeRandomCase(random, 400);
      EngineOptions options;
      options.method = method;
      // From blocks no longer than the longest word on.
      size_t longest = 0;
      for (const std::string& word : c.words) longest = std::max(longest, word.size());
      options.block_size = static_cast<int64_t>(longest + random() % 49);
      options.chunk = 64 + random() % 200;
      options.step = 1 + static_cast<int64_t>(random() % 100);
      options.step_hits = 1 + random() % 20;
      PassesOutcome plain = PlainPasses(c.file, c.words, options.block_size);
      ASSERT_EQ(EnginePasses(c.file, c.words, options), plain)
          << "file " << c.file << " words " << ::testing::PrintToString(c.words) << " block "
          << options.block_size << " chunk " << options.chunk << " step " << options.step
          << " hits " << options.step_hits;
    }
  }
}

// A file that says to stop at its k-th read or batch, for every k such a run reaches: the
// engine asks nothing more of it and reports nothing more, says it stopped, and counts what
// the batches before stored. Up to there it asked exactly what the run to the end asks.
// Tiny chunks and steps, so that batches are also written in the middle of a catch-up.
TEST(CensorEngine, EndsAtOnceWhenTheFileSaysToStop) {
  std::mt19937 random(5150);
  for (int round = 0; round < 300; ++round) {
    RandomCase c = MakeRandomCase(random, 300);
    EngineOptions options;
    size_t longest = 0;
    for (const std::string& word : c.words) longest = std::max(longest, word.size());
    options.block_size = static_cast<int64_t>(longest + random() % 20);
    options.chunk = 1 + random() % 60;
    options.step = 1 + static_cast<int64_t>(random() % 16);
    options.step_hits = 1 + random() % 4;
    const auto length = static_cast<int64_t>(c.file.size());
    MemoryFile whole(c.file);
    int64_t numerator = 0;
    const EngineRun full = RunCensorEngine(c.words, length, whole, whole, numerator, options);
    EXPECT_FALSE(full.stopped);
    EXPECT_FALSE(whole.stopped);
    const auto count = [&](const char* kind) {
      int64_t n = 0;
      for (size_t at = whole.calls.find(kind); at != std::string::npos;
           at = whole.calls.find(kind, at + 1)) {
        n += at == 0 || whole.calls[at - 1] == '\n';
      }
      return n;
    };
    for (const bool at_write : {false, true}) {
      const int64_t calls = count(at_write ? "write" : "read");
      for (int64_t k = 0; k < calls; ++k) {
        MemoryFile file(c.file);
        (at_write ? file.writes_before_stop : file.reads_before_stop) = k;
        int64_t stopped_numerator = 0;
        const EngineRun run =
            RunCensorEngine(c.words, length, file, file, stopped_numerator, options);
        const std::string shown = "file " + c.file + " words " +
                                  ::testing::PrintToString(c.words) +
                                  (at_write ? " write " : " read ") + std::to_string(k);
        ASSERT_TRUE(file.stopped) << shown;
        EXPECT_TRUE(run.stopped) << shown;
        EXPECT_EQ(run.stored, file.stored) << shown;
        // The calls up to the stop are the whole run's first ones.
        ASSERT_EQ(whole.calls.compare(0, file.calls.size(), file.calls), 0) << shown;
      }
    }
  }
}

// Long lists (the sweep's buckets and first-byte tables then hold many words each, and beep
// words of many lengths have followers), on files with the words planted in random case,
// blocks, chunks and steps of a few bytes, on either sweep.
TEST(CensorEngine, AgreesWithThePlainPassesOnLongLists) {
  std::mt19937 random(2712);
  const std::string letters = "aAbBeEpPsSxX\x82";
  for (size_t count : {100, 2000}) {
    for (ScanMethod method : {ScanMethod::kFastest, ScanMethod::kPortable}) {
      for (int round = 0; round < (count > 1000 ? 3 : 20); ++round) {
        std::vector<std::string> words(count);
        for (std::string& word : words) {
          word.resize(3 + random() % 6);
          for (char& c : word) c = "ABEPSX\x82"[random() % 7];
        }
        std::string file(1000 + random() % 2000, '.');
        for (char& c : file) c = letters[random() % letters.size()];
        for (int planted = 0; planted < 200; ++planted) {
          std::string word = words[random() % words.size()];
          for (char& c : word) {
            if (c >= 'A' && c <= 'Z' && random() % 2 == 0) c = static_cast<char>(c + 32);
          }
          file.replace(random() % (file.size() - word.size()), word.size(), word);
        }
        EngineOptions options;
        options.method = method;
        options.block_size = 8 + static_cast<int64_t>(random() % 40);
        options.chunk = 1 + random() % 300;
        options.step = 1 + static_cast<int64_t>(random() % 100);
        options.step_hits = 1 + random() % 50;
        ASSERT_EQ(EnginePasses(file, words, options),
                  PlainPasses(file, words, options.block_size))
            << count << " words, round " << round << " block " << options.block_size
            << " chunk " << options.chunk << " step " << options.step;
      }
    }
  }
}

TEST(CensorEngine, HandsOutEachPlaceAsItStoodBeforeItsReplacement) {
  // Places at either end of the file, close behind others of the same batch, and made only by
  // beep words: each context holds the beep words written before it and none after it.
  struct Case {
    std::string file;
    std::vector<std::string> words;
    int64_t context;
  };
  const std::vector<Case> cases = {
      {"darn Darn DARN darn", {"DARN"}, 30},
      {"darnbe darn" + std::string(100, '.') + "darn", {"DARN", "PBE"}, 30},
      {"aaaaaaa", {"AAA"}, 2},
      {"xyzdarnxyz", {"DARN", "EEP"}, 3},
  };
  for (const Case& c : cases) {
    MemoryFile memory(c.file);
    memory.context_wanted = c.context;
    EngineOptions options;
    options.context = c.context;
    int64_t numerator = 0;
    const int64_t replaced = RunCensorEngine(c.words, static_cast<int64_t>(c.file.size()),
                                             memory, memory, numerator, options).stored;
    // The whole file fits in the buffer: every replacement has its context.
    EXPECT_EQ(memory.contexts, replaced) << c.file;
    EXPECT_GT(replaced, 1) << c.file;
  }
  // Random files read a little at a time: a context the buffer does not hold whole is not
  // handed out, and every one handed out is exact.
  std::mt19937 random(4242);
  int64_t handed_out = 0, replaced = 0;
  for (int round = 0; round < 2000; ++round) {
    RandomCase c = MakeRandomCase(random, 400);
    MemoryFile memory(c.file);
    EngineOptions options;
    options.context = memory.context_wanted = 1 + static_cast<int64_t>(random() % 40);
    size_t longest = 0;
    for (const std::string& word : c.words) longest = std::max(longest, word.size());
    options.block_size = static_cast<int64_t>(longest + random() % 49);
    options.chunk = 64 + random() % 200;
    options.step = 1 + static_cast<int64_t>(random() % 100);
    int64_t numerator = 0;
    replaced += RunCensorEngine(c.words, static_cast<int64_t>(c.file.size()), memory, memory,
                                numerator, options).stored;
    handed_out += memory.contexts;
    ASSERT_FALSE(::testing::Test::HasFailure()) << "file " << c.file;
  }
  EXPECT_GT(handed_out, replaced / 2);
}

TEST(CensorEngine, ReportsEveryBlockOfTheFirstPassBeforeItsOwnReplacementsAreWritten) {
  // Tiny blocks, chunks and steps, so that a step often ends right at a block's first start
  // with an occurrence standing there. The later passes write ahead of their blocks, which are
  // told only once the passes before them are.
  std::mt19937 random(1322);
  for (int round = 0; round < 4000; ++round) {
    RandomCase c = MakeRandomCase(random, 120);
    EngineOptions options;
    size_t longest = 0;
    for (const std::string& word : c.words) longest = std::max(longest, word.size());
    options.block_size = static_cast<int64_t>(longest + random() % 6);
    options.chunk = 1 + random() % 40;
    options.step = 1 + static_cast<int64_t>(random() % 12);
    options.step_hits = 1 + random() % 6;
    std::vector<PlainWrite> plain;
    PlainPasses(c.file, c.words, options.block_size, {}, &plain);
    // For each place and the bytes expected there, the writes of the plain passes there, in
    // the order of the passes (a word may be listed twice).
    std::map<std::pair<int64_t, std::string>, std::deque<PlainWrite>> due;
    for (const PlainWrite& w : plain) due[{w.offset, w.expected}].push_back(w);

    MemoryFile memory(c.file);
    int64_t numerator = 0;
    EXPECT_FALSE(RunCensorEngine(c.words, static_cast<int64_t>(c.file.size()), memory, memory,
                                 numerator, options).stopped);
    const std::string shown = "file " + c.file + " words " + ::testing::PrintToString(c.words) +
                              " block " + std::to_string(options.block_size) + " chunk " +
                              std::to_string(options.chunk) + " step " +
                              std::to_string(options.step);
    ASSERT_EQ(memory.writes.size(), plain.size()) << shown;
    for (const MemoryFile::Written& w : memory.writes) {
      std::deque<PlainWrite>& same_place = due[{w.offset, w.expected}];
      ASSERT_FALSE(same_place.empty()) << shown << " offset " << w.offset;
      if (same_place.front().pass == 0) {
        ASSERT_GE(w.blocks_reported, same_place.front().blocks_read)
            << shown << " offset " << w.offset;
      }
      same_place.pop_front();
    }
  }
}

TEST(CensorEngine, KeepsWhatThePassesBehindStillCheckWhenChunksAreTiny) {
  // Long words whose passes lag far behind the sweep, read a byte or a few at a time: the
  // bytes kept for the passes behind then outweigh the chunk many times.
  std::mt19937 random(1303);
  const std::string letters = "aAbBeEpP";
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> words;
    for (size_t count = 1 + random() % 5; words.size() < count;) {
      std::string word(8 + random() % 40, 'A');
      for (char& c : word) c = "ABEP"[random() % 2 + (words.size() % 2) * 2];
      words.push_back(word);
    }
    std::string file(random() % 600, 'x');
    for (char& c : file) c = letters[random() % letters.size()];
    // Plant the words, so that their passes replace and chain.
    for (const std::string& word : words) {
      if (word.size() >= file.size()) continue;
      file.replace(random() % (file.size() - word.size()), word.size(), word);
    }
    EngineOptions options;
    options.chunk = 1 + random() % 4;
    options.step = 1 + static_cast<int64_t>(random() % 8);
    options.block_size = 50 + static_cast<int64_t>(random() % 30);
    ASSERT_EQ(EnginePasses(file, words, options), PlainPasses(file, words, options.block_size))
        << "round " << round;
  }
}

TEST(CensorEngine, LeavesAloneAndDoesNotCountPlacesAnotherProgramWroteMeanwhile) {
  struct Case {
    std::string file;
    std::vector<std::string> words;
    Meddling meddling;
    std::string expected;
    int64_t replaced;
  };
  const Case cases[] = {
      {"darn darn darn", {"DARN"}, {5}, "BEEP #### BEEP", 2},
      // The second occurrence overlaps the first one's beep word, which never came.
      {"aaaa", {"AAA"}, {0}, "###a", 0},
      // The second word's occurrence is made by the first word's beep word, which never came.
      {"darnbe darn", {"DARN", "PBE"}, {0}, "####be BEEP", 1},
      // Changed where the second word stands, after the first word's beep word.
      {"darnbe darn", {"DARN", "PBE"}, {3}, "BEE### BEEP", 2},
  };
  for (const Case& c : cases) {
    int64_t left_alone = 0;
    PassesOutcome outcome = EnginePasses(c.file, c.words, {}, c.meddling, &left_alone);
    EXPECT_EQ(outcome.file, c.expected) << c.file;
    EXPECT_EQ(outcome.replaced, c.replaced) << c.file;
    EXPECT_GT(left_alone, 0) << c.file;
    EXPECT_EQ(outcome, PlainPasses(c.file, c.words, 10000, c.meddling)) << c.file;
  }
}

// Another program changes one byte of a place, past where a later word's window overlaps it:
// the place is left alone, the buffer takes back what it expected there, and the later word,
// which stands over it only as the file was, is found and stored. Its check waits for the batch
// however the window lies across the 64-byte words of the pending marks.
TEST(CensorEngine, ChecksAWindowOverAPlaceLeftAloneAfterItsBatch) {
  for (size_t before = 0; before < 140; ++before) {
    const std::string file = std::string(before, '.') + "zodarn ";
    MemoryFile memory(file, {static_cast<int64_t>(before) + 2});
    memory.meddles_byte = 3;
    int64_t numerator = 0;
    const EngineRun run = RunCensorEngine(std::vector<std::string>{"DARN", "ZOD"},
                                          static_cast<int64_t>(file.size()), memory, memory,
                                          numerator, {});
    EXPECT_EQ(memory.bytes_, std::string(before, '.') + "BEPar# ") << before;
    EXPECT_EQ(run.stored, 1) << before;
    EXPECT_EQ(memory.left_alone, 1) << before;
  }
}

// A beep word makes a later word's window over the bytes of a pending replacement, which
// another program then keeps from the file by changing another of its bytes: the buffer takes
// back what the place held, and the later word stands there over the beep word. DARN is left
// alone, XYZ becomes BEP, and NBE stands over the N and BE: as the pass right after XYZ's, and
// as one far behind it (long words between), whose marks are looked up by the byte before.
TEST(CensorEngine, MarksAWindowOverAPendingPlaceThatMayBeLeftAlone) {
  const std::vector<std::string> lists[] = {{"DARN", "XYZ", "NBE"},
                                            {"DARN", "XYZ", "QQQQQQQQ", "QQQQQQQQ", "NBE"}};
  for (const std::vector<std::string>& words : lists) {
    for (size_t before = 0; before < 70; before += 23) {
      const std::string file = std::string(before, '.') + "darnxyz.";
      MemoryFile memory(file, {static_cast<int64_t>(before)});
      memory.meddles_byte = 0;
      int64_t numerator = 0;
      const EngineRun run = RunCensorEngine(words, static_cast<int64_t>(file.size()), memory,
                                            memory, numerator, {});
      EXPECT_EQ(memory.bytes_, std::string(before, '.') + "#arBEPP.")
          << words.size() << " words, " << before;
      EXPECT_EQ(run.stored, 2) << words.size() << " words, " << before;
    }
  }
}

TEST(CensorEngine, AgreesWithThePlainPassesWhenAnotherProgramWritesMeanwhile) {
  std::mt19937 random(170417);
  int64_t rounds_left_alone = 0;
  for (int round = 0; round < 1500; ++round) {
    RandomCase c = MakeRandomCase(random, 300);
    Meddling meddling;
    for (size_t i = 0; i < c.file.size(); ++i) {
      if (random() % 8 == 0) meddling.insert(static_cast<int64_t>(i));
    }
    EngineOptions options;
    options.block_size = 16 + static_cast<int64_t>(random() % 49);
    options.chunk = 64 + random() % 200;
    options.step = 1 + static_cast<int64_t>(random() % 100);
    options.step_hits = 1 + random() % 20;
    int64_t left_alone = 0;
    PassesOutcome engine = EnginePasses(c.file, c.words, options, meddling, &left_alone);
    rounds_left_alone += left_alone > 0;
    ASSERT_EQ(engine, PlainPasses(c.file, c.words, options.block_size, meddling))
        << "file " << c.file << " words " << ::testing::PrintToString(c.words) << " round "
        << round;
  }
  EXPECT_GT(rounds_left_alone, 100);
}

TEST(CensorEngine, AgreesWithThePlainPassesOnFilesOfAFewBlocks) {
  std::mt19937 random(4162);
  for (int round = 0; round < 40; ++round) {
    RandomCase c = MakeRandomCase(random, 45000);
    PassesOutcome plain = PlainPasses(c.file, c.words, 10000);
    ASSERT_EQ(EnginePasses(c.file, c.words, {}), plain) << "round " << round;
  }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// The rules of -w and --except, as cases of one word (or a few) over small files: what the
// engine leaves, and that the plain passes with the same rules leave the same.
TEST(CensorEngine, LeavesThePlacesTheFilterRulesOut) {
  struct Case {
    std::string file;
    std::vector<std::string> words;
    PlaceFilter filter;
    std::string expected;
  };
  const PlaceFilter whole{true, {}};
  const PlaceFilter classic{false, {"CLASSIC"}};
  const Case cases[] = {
      {"ass ASS! (ass) classic passport assume", {"ASS"}, whole,
       "BEP BEP! (BEP) classic passport assume"},
      {"ass", {"ASS"}, whole, "BEP"},  // the file's start and end are no word bytes
      {"ass1 1ass _ass_", {"ASS"}, whole, "ass1 1ass _BEP_"},
      // Code page 437 letters are word bytes; other bytes of the upper half are not.
      {"\x82" "ass \xE1" "ass \xA5" "ass \x9B" "ass \xB0" "ass\xE2", {"ASS"}, whole,
       "\x82" "ass \xE1" "ass \xA5" "ass \x9B" "BEP \xB0" "BEP\xE2"},
      {"classic CLASSIC class ass", {"ASS"}, classic, "classic CLASSIC clBEP BEP"},
      {"classi classic", {"ASS"}, classic, "clBEPi classic"},
      // Overlapping places: each is judged as the block read it, before its own replacement.
      {"aaaa", {"AAA"}, whole, "aaaa"},
      // The byte before a place, where the pass's own beep word now stands, is judged as the
      // block read it: '.', no word byte.
      {".a..a.", {".A."}, whole, "BEPBEP"},
      {"a.a.a", {"A.A"}, whole, "BEBEP"},
      {"aaaa aaa", {"AAA"}, {false, {"AAAA"}}, "aaaa BEP"},
      // A beep word of an earlier pass is a word byte for the next: "darnbe" becomes
      // "BEEPbe", and PBE stands there with a word byte before it.
      {"darnbe darn", {"DARN", "PBE"}, whole, "darnbe BEEP"},
      {"darn be", {"DARN", "PBE"}, whole, "BEEP be"},
      // The earlier pass's beep word makes an exception word that the later one leaves.
      {"darnbe", {"DARN", "PBE"}, {false, {"BEEPBE"}}, "BEEPbe"},
      // The exception is judged in the text as it stands: the beep word broke "NBE".
      {"darnbe", {"DARN", "PBE"}, {false, {"NBE"}}, "BEEBEP"},
      {"darnbe", {"DARN", "PBE"}, {false, {"DARNBE"}}, "darnbe"},
      // Exceptions with and without the word, and both rules at once.
      {"ass glass classic", {"ASS"}, {true, {"CLASSIC", "XYZZY"}}, "BEP glass classic"},
  };
  for (const Case& c : cases) {
    EngineOptions options;
    options.filter = &c.filter;
    for (int64_t block : {int64_t{10000}, int64_t{6}}) {
      options.block_size = block;
      PassesOutcome outcome = EnginePasses(c.file, c.words, options);
      EXPECT_EQ(outcome.file, c.expected) << c.file << " block " << block;
      EXPECT_EQ(outcome, PlainPasses(c.file, c.words, block, {}, nullptr, &c.filter))
          << c.file << " block " << block;
    }
  }
  // In blocks of 5 the second place begins a block, which reads the first one's beep word
  // before it: a word byte.
  const PlaceFilter whole_words{true, {}};
  EngineOptions options;
  options.filter = &whole_words;
  options.block_size = 5;
  PassesOutcome outcome = EnginePasses(".a..a.", {".A."}, options);
  EXPECT_EQ(outcome.file, "BEP.a.");
  EXPECT_EQ(outcome, PlainPasses(".a..a.", {".A."}, 5, {}, nullptr, &whole_words));
}

// Exceptions made of the pool's words with a few bytes on either side, some of them beep
// letters, so that replacements make and break them.
// Some words get a byte that is no word byte, so that a beep word written over them changes
// what a neighbour of a later word is.
PlaceFilter MakeRandomFilter(std::mt19937& random, std::vector<std::string>& words) {
  for (std::string& word : words) {
    if (random() % 3 == 0) word[random() % word.size()] = '.';
  }
  PlaceFilter filter;
  filter.whole_words = random() % 2 == 0;
  const std::string around = "ABEPX.";
  for (size_t count = random() % 4; filter.exceptions.size() < count;) {
    std::string exception = words[random() % words.size()];
    for (size_t i = random() % 4; i > 0; --i) exception.insert(0, 1, around[random() % 6]);
    for (size_t i = random() % 4; i > 0; --i) exception += around[random() % 6];
    filter.exceptions.push_back(exception);
  }
  return filter;
}

// The file with about one byte in four made a '.', so that words stand next to no-word bytes.
std::string Dotted(std::mt19937& random, std::string file) {
  for (char& c : file) {
    if (random() % 4 == 0) c = '.';
  }
  return file;
}

TEST(CensorEngine, AgreesWithThePlainPassesWithTheFilterOn) {
  std::mt19937 random(27);
  int64_t left_out = 0;
  for (ScanMethod method : {ScanMethod::kFastest, ScanMethod::kPortable}) {
    for (int round = 0; round < 3000; ++round) {
      RandomCase c = MakeRandomCase(random, 400);
      const PlaceFilter filter = MakeRandomFilter(random, c.words);
      if (c.file.size() > 40 && random() % 2 == 0) c.file = Dotted(random, c.file);
      EngineOptions options;
      options.method = method;
      options.filter = &filter;
      size_t longest = 0;
      for (const std::string& word : c.words) longest = std::max(longest, word.size());
      options.block_size = static_cast<int64_t>(longest + random() % 49);
      options.chunk = 1 + random() % 200;
      options.step = 1 + static_cast<int64_t>(random() % 100);
      options.step_hits = 1 + random() % 20;
      PassesOutcome plain = PlainPasses(c.file, c.words, options.block_size, {}, nullptr, &filter);
      left_out += PlainPasses(c.file, c.words, options.block_size).replaced - plain.replaced;
      ASSERT_EQ(EnginePasses(c.file, c.words, options), plain)
          << "file " << c.file << " words " << ::testing::PrintToString(c.words)
          << " exceptions " << ::testing::PrintToString(filter.exceptions) << " whole "
          << filter.whole_words << " block " << options.block_size << " chunk "
          << options.chunk << " step " << options.step << " hits " << options.step_hits;
    }
  }
  // The rules left many places out, so the comparison was about them.
  EXPECT_GT(left_out, 1000);
}

TEST(CensorEngine, AgreesWithThePlainPassesWithTheFilterOnForLongLists) {
  // Lists long enough for the sweep of long lists, made of the pool's words and some of their
  // rotations, with the rules on.
  std::mt19937 random(2700);
  for (int round = 0; round < 200; ++round) {
    RandomCase c = MakeRandomCase(random, 500);
    while (c.words.size() < 64 + random() % 64) {
      std::string word = c.words[random() % c.words.size()];
      std::rotate(word.begin(), word.begin() + static_cast<ptrdiff_t>(random() % word.size()),
                  word.end());
      c.words.push_back(word);
    }
    const PlaceFilter filter = MakeRandomFilter(random, c.words);
    EngineOptions options;
    options.filter = &filter;
    options.block_size = 20 + static_cast<int64_t>(random() % 40);
    options.chunk = 1 + random() % 200;
    options.step = 1 + static_cast<int64_t>(random() % 100);
    ASSERT_EQ(EnginePasses(c.file, c.words, options),
              PlainPasses(c.file, c.words, options.block_size, {}, nullptr, &filter))
        << "round " << round;
  }
}

// Words made ready once serve every file after them, one after another and on two threads at
// once, each run as the plain passes over its own file, with the rules on and off; options
// they were not made for are refused.
TEST(CensorEngine, WordsMadeReadyOnceServeEveryFile) {
  std::mt19937 random(2727);
  for (int list = 0; list < 20; ++list) {
    RandomCase c = MakeRandomCase(random, 300);
    while (c.words.size() < 40 + random() % 100) {
      std::string word = c.words[random() % c.words.size()];
      std::rotate(word.begin(), word.begin() + static_cast<ptrdiff_t>(random() % word.size()),
                  word.end());
      c.words.push_back(word);
    }
    std::vector<std::string> words = c.words;
    const PlaceFilter filter = MakeRandomFilter(random, words);
    const PlaceFilter* rules = list % 2 == 0 ? &filter : nullptr;
    const ScanMethod method = list % 4 < 2 ? ScanMethod::kFastest : ScanMethod::kPortable;
    const EngineWords ready(words, method, rules);
    std::vector<std::string> files;
    std::vector<EngineOptions> options(8);
    for (EngineOptions& o : options) {
      files.push_back(MakeRandomCase(random, 3000).file);
      o.method = method;
      o.filter = rules;
      o.block_size = 12 + static_cast<int64_t>(random() % 40);
      o.chunk = 1 + random() % 300;
      o.step = 1 + static_cast<int64_t>(random() % 100);
    }
    auto run = [&](size_t i) {
      MemoryFile memory(files[i]);
      int64_t numerator = 0;
      PassesOutcome outcome;
      outcome.replaced = RunCensorEngine(ready, static_cast<int64_t>(files[i].size()), memory,
                                         memory, numerator, options[i]).stored;
      outcome.file = memory.bytes_;
      outcome.numerators = memory.numerators;
      return outcome;
    };
    std::vector<PassesOutcome> outcomes(files.size());
    std::thread other([&] {
      for (size_t i = 0; i < files.size(); i += 2) outcomes[i] = run(i);
    });
    for (size_t i = 1; i < files.size(); i += 2) outcomes[i] = run(i);
    other.join();
    for (size_t i = 0; i < files.size(); ++i) {
      ASSERT_EQ(outcomes[i], PlainPasses(files[i], words, options[i].block_size, {}, nullptr, rules))
          << "list " << list << ", file " << i;
    }
  }
  const std::vector<std::string> words = {"DARN", "HECKLE"};
  const PlaceFilter whole{true, {}};
  const EngineWords ready(words, ScanMethod::kFastest, &whole);
  EngineOptions other_rules, other_method, short_blocks;
  other_method.method = ScanMethod::kPortable;
  other_method.filter = &whole;
  short_blocks.filter = &whole;
  short_blocks.block_size = 5;
  for (const EngineOptions& o : {other_rules, other_method, short_blocks}) {
    MemoryFile memory("darn heckle");
    int64_t numerator = 0;
    EXPECT_THROW((void)RunCensorEngine(ready, 11, memory, memory, numerator, o),
                 std::invalid_argument);
  }
}

TEST(CensorEngine, AgreesWithThePlainPassesWithTheFilterOnWhenAnotherProgramWrites) {
  std::mt19937 random(2727);
  for (int round = 0; round < 1000; ++round) {
    RandomCase c = MakeRandomCase(random, 300);
    const PlaceFilter filter = MakeRandomFilter(random, c.words);
    Meddling meddling;
    for (size_t i = 0; i < c.file.size(); ++i) {
      if (random() % 8 == 0) meddling.insert(static_cast<int64_t>(i));
    }
    EngineOptions options;
    options.filter = &filter;
    options.block_size = 16 + static_cast<int64_t>(random() % 49);
    options.chunk = 64 + random() % 200;
    options.step = 1 + static_cast<int64_t>(random() % 100);
    ASSERT_EQ(EnginePasses(c.file, c.words, options, meddling),
              PlainPasses(c.file, c.words, options.block_size, meddling, nullptr, &filter))
        << "file " << c.file << " words " << ::testing::PrintToString(c.words) << " round "
        << round;
  }
}

}  // namespace
}  // namespace quorvane
