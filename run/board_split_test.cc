#include "run/board_split.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Writes down every block and batch as it comes, each replacement with what it expects and
// its context, and lets the engine take every replacement as stored, as a worker's record does.
class Trace : public EngineFile, public BlockObserver {
 public:
  FileAnswer Read(int64_t, char*, size_t) override {
    ADD_FAILURE() << "the trace is not read";
    return FileAnswer::kStop;
  }
  FileAnswer Write(std::span<Replacement> replacements) override {
    if (batches_before_stop == 0) {
      text += "stop\n";
      return FileAnswer::kStop;
    }
    --batches_before_stop;
    text += "write";
    ++size.events;
    size.replacements += replacements.size();
    for (Replacement& r : replacements) {
      size.expected_bytes += static_cast<size_t>(r.length);
      if (r.context != nullptr) size.context_bytes += static_cast<size_t>(r.context_length);
      text += " " + std::to_string(r.offset) + ":" + std::string(r.text, r.length) + "/" +
              std::string(r.expected, r.length);
      if (r.context != nullptr) {
        text += "[" + std::to_string(r.context_offset) + ":" +
                std::string(r.context, r.context_length) + "]";
      }
      r.state = PlaceState::kStored;
    }
    text += "\n";
    return FileAnswer::kGoOn;
  }
  void BlockRead(int64_t numerator) override {
    text += "block " + std::to_string(numerator) + "\n";
    ++size.events;
  }
  void BlocksRead(int64_t first, int64_t step, int64_t count) override {
    text += "blocks " + std::to_string(first) + " " + std::to_string(step) + " " +
            std::to_string(count) + "\n";
    ++size.events;
  }
  std::string text;
  RecordSize size;  // of what was written down
  int batches_before_stop = -1;  // batches taken before one is answered kStop; -1: none is
};

// The board itself, read by the whole engine and by every range.
class Board : public EngineFile, public BlockObserver {
 public:
  explicit Board(std::string bytes, Trace& trace) : bytes_(std::move(bytes)), trace_(trace) {}
  FileAnswer Read(int64_t offset, char* buffer, size_t count) override {
    Copy(offset, buffer, count);
    return FileAnswer::kGoOn;
  }
  FileAnswer Write(std::span<Replacement> replacements) override {
    return trace_.Write(replacements);
  }
  void Copy(int64_t offset, char* buffer, size_t count) {
    ASSERT_LE(offset + static_cast<int64_t>(count), static_cast<int64_t>(bytes_.size()));
    bytes_.copy(buffer, count, static_cast<size_t>(offset));
  }
  void BlockRead(int64_t numerator) override { trace_.BlockRead(numerator); }
  void BlocksRead(int64_t first, int64_t step, int64_t count) override {
    trace_.BlocksRead(first, step, count);
  }
  CheckedBoardReader Reader() {
    return [this](int64_t offset, char* buffer, size_t count) -> Expected<> {
      Copy(offset, buffer, count);
      return {};
    };
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  Trace& trace_;
};

const std::vector<std::string> kWords = {"DARN", "EEP", "BEE", "HECK", "PBE"};

EngineOptions SmallSteps() {
  EngineOptions options;
  options.block_size = 37;  // many blocks, a word across many block edges
  options.chunk = 96;
  options.step = 16;
  options.context = 5;
  return options;
}

// The whole engine's record, and the ranges' joined one (empty when they did not meet).
std::pair<std::string, std::string> Records(const std::string& bytes,
                                            const std::vector<int64_t>& starts, int64_t overlap,
                                            const EngineOptions& options, bool* joined,
                                            size_t most = SIZE_MAX, bool whole_too = true) {
  static const EngineWords words(kWords, ScanMethod::kFastest);  // every option here takes it
  Trace whole, ranges;
  Board board(bytes, whole);
  int64_t numerator = 0;
  if (whole_too) {
    EXPECT_FALSE(
        RunCensorEngine(words, static_cast<int64_t>(bytes.size()), board, board, numerator, options)
            .stopped);
  }
  Board split(bytes, ranges);
  int64_t split_numerator = 0;
  std::vector<RecordSize> told;
  Expected<RangeScan> scanned = ScanInRanges(
      words, kWords, static_cast<int64_t>(bytes.size()), split.Reader(), starts, overlap, most,
      split, split, split_numerator, options, [&](const RecordSize& size) {
        EXPECT_EQ(ranges.size.events, 0u) << "told after the record began to be played";
        told.push_back(size);
      });
  EXPECT_TRUE(scanned);
  const RangeScan result = scanned ? *scanned : RangeScan::kWhole;
  *joined = result == RangeScan::kPlayed;
  // The size told before a played record is the size of the record played; none is told of a
  // record not played.
  EXPECT_EQ(told.size(), *joined ? 1u : 0u);
  if (*joined && !told.empty()) {
    EXPECT_EQ(told[0].events, ranges.size.events);
    EXPECT_EQ(told[0].replacements, ranges.size.replacements);
    EXPECT_EQ(told[0].expected_bytes, ranges.size.expected_bytes);
    EXPECT_EQ(told[0].context_bytes, ranges.size.context_bytes);
  }
  if (most != SIZE_MAX) {
    EXPECT_EQ(result, *joined ? RangeScan::kPlayed : RangeScan::kTooMany);
  }
  if (*joined && whole_too) {
    EXPECT_EQ(split_numerator, numerator);
  }
  return {whole.text, ranges.text};
}

std::string Spaced(const std::string& head, size_t size) {
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i) text[i] = "abcxy \r\n"[i * 7 % 8];
  return head + text;
}

// Where the ranges meet, the joined record is the whole engine's, byte for byte: at the edges
// of ranges of any size, with words across an edge, over one another and at the last byte.
TEST(ScanInRangesTest, TheJoinedRecordIsTheWholeRunsRecord) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int64_t> starts;
  };
  std::string across = Spaced("", 2000);
  across.replace(998, 4, "DaRn");  // across the second range's start
  std::string chains = Spaced("", 2000);
  chains.replace(996, 10, "darnbeEEPb");  // BEE over DARN's beep word, EEP over BEE's
  chains.replace(1497, 9, "heckpbeep");
  std::string last = Spaced("", 1500) + "heck darn";
  const Case cases[] = {
      {"a word across a range's start", across, {0, 1000}},
      {"words over one another across a start", chains, {0, 1000, 1500}},
      {"a word at the last byte, in a short last range", last, {0, 700, 1400}},
      {"ranges of unequal size", chains, {0, 13, 1001, 1002, 1900}},
      {"one range", chains, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool joined = false;
    auto [whole, split] = Records(c.bytes, c.starts, 400, SmallSteps(), &joined);
    ASSERT_TRUE(joined);
    EXPECT_NE(whole.find("write"), std::string::npos);
    EXPECT_EQ(split, whole);
  }
}

// Over random text with many words and random ranges, every joined record is the whole run's;
// the default steps and chunks too.
TEST(ScanInRangesTest, RandomRangesOverRandomText) {
  std::mt19937 random(11);
  const std::vector<std::string> spelled = {"darn", "Eep", "bee", "HeCk", "beep", "pbe", "DARNBEE"};
  int joined_runs = 0;
  for (int round = 0; round < 150; ++round) {
    const bool big = round % 10 == 0;
    const size_t size = big ? 1'500'000 : 200 + random() % 4000;
    std::string bytes(size, ' ');
    for (char& c : bytes) c = "abcdeEPBxy \n"[random() % 12];
    const size_t gap = big ? 3000 : 10 + random() % 300;
    for (size_t i = 0; i + 8 < size; i += 1 + random() % gap) {
      const std::string& word = spelled[random() % spelled.size()];
      bytes.replace(i, std::min(word.size(), size - i), word.substr(0, size - i));
    }
    std::vector<int64_t> starts = {0};
    const int more = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < more; ++k)
      starts.push_back(1 + static_cast<int64_t>(random() % (size - 1)));
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    EngineOptions options = big ? EngineOptions{} : SmallSteps();
    if (big) options.context = 30;
    bool joined = false;
    auto [whole, split] = Records(bytes, starts, big ? 1 << 20 : 300, options, &joined);
    if (!joined) {
      EXPECT_EQ(split, "") << "nothing is played where the ranges did not meet";
      continue;
    }
    ++joined_runs;
    ASSERT_EQ(split, whole) << "round " << round;
  }
  EXPECT_GT(joined_runs, 100) << joined_runs;
}

// A second range starting at every byte of a board: wherever the two meet, the byte before
// the bytes still to be looked at, the last byte a context takes and the first of a word
// decide nothing that the range did not read itself.
TEST(ScanInRangesTest, ASecondRangeStartingAtEveryByte) {
  std::mt19937 random(7);
  const std::vector<std::string> spelled = {"darn", "Eep", "bee", "HeCk", "beep", "pbe"};
  std::string bytes(1200, ' ');
  for (char& c : bytes) c = "abcxy \n"[random() % 7];
  for (size_t i = 0; i + 8 < bytes.size(); i += 4 + random() % 40) {
    const std::string& word = spelled[random() % spelled.size()];
    bytes.replace(i, word.size(), word);
  }
  bool one = false;
  const std::string whole = Records(bytes, {0}, 0, SmallSteps(), &one).first;
  int joined_runs = 0;
  for (int64_t start = 1; start < static_cast<int64_t>(bytes.size()); ++start) {
    bool joined = false;
    const std::string split =
        Records(bytes, {0, start}, 200, SmallSteps(), &joined, SIZE_MAX, false).second;
    if (!joined) continue;
    ++joined_runs;
    ASSERT_EQ(split, whole) << "second range from " << start;
  }
  EXPECT_GT(joined_runs, 500) << joined_runs;
}

// Ranges whose records come to more replacements than they may hold stop and make no record.
TEST(ScanInRangesTest, RecordsOverTheLimitMakeNoRecord) {
  const std::string bytes = Spaced("darn heck", 2000) + "darn";
  for (size_t most : {size_t{0}, size_t{4}}) {
    bool joined = true;
    auto [whole, split] = Records(bytes, {0, 1000}, 400, SmallSteps(), &joined, most);
    EXPECT_FALSE(joined) << most;
    EXPECT_EQ(split, "");
  }
  bool joined = false;
  auto [whole, split] = Records(bytes, {0, 1000}, 400, SmallSteps(), &joined, 5);
  EXPECT_TRUE(joined);
  EXPECT_EQ(split, whole);
  // A record that takes the last of the room early goes on reading.
  auto [early, played] = Records(Spaced("darn heck", 2000), {0}, 0, SmallSteps(), &joined, 3);
  EXPECT_TRUE(joined);
  EXPECT_EQ(played, early);
}

// Room used up by the last replacement is no reason to stop: each range's last batch comes
// early and its reads go on long after, while the other's batch takes what is left.
TEST(ScanInRangesTest, RoomUsedUpExactlyStopsNoRange) {
  std::string bytes = Spaced("heck", 600'000);
  bytes.replace(300'500, 4, "HeCk");  // in the second range, past the first one's overlap
  bool joined = false;
  const std::string whole = Records(bytes, {0, 300'000}, 400, SmallSteps(), &joined).first;
  ASSERT_TRUE(joined);
  size_t places = 0;
  for (size_t at = whole.find('/'); at != std::string::npos; at = whole.find('/', at + 1)) {
    ++places;
  }
  ASSERT_EQ(places, 2u);  // each "heck" (the EEP pass came before it)
  for (int round = 0; round < 20; ++round) {
    auto [again, split] = Records(bytes, {0, 300'000}, 400, SmallSteps(), &joined, places);
    ASSERT_TRUE(joined) << round;
    EXPECT_EQ(split, again);
  }
}

// Ranges on course to pass the room stop soon after the first has read a megabyte of its
// own; ranges as dense all through that fit go on to the end, and their record is the whole's.
TEST(ScanInRangesTest, RangesOnCourseToPassTheRoomStopEarly) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  std::string bytes(static_cast<size_t>(12 * kMiB), 'x');
  size_t places = 0;
  for (size_t i = 0; i + 4 < bytes.size(); i += 100, ++places) bytes.replace(i, 4, "darn");
  // No beep word over which a later pass finds a word: a replacement a place.
  const std::vector<std::string> list = {"DARN", "HECK"};
  const EngineWords words(list, ScanMethod::kFastest);
  for (const auto& [most, played] : {std::pair{places / 2, false}, {places * 115 / 100, true}}) {
    SCOPED_TRACE(most);
    Trace whole, trace;
    Board board(bytes, trace);
    std::atomic<int64_t> first_read_to = 0;  // by the first range, below the second's start
    const CheckedBoardReader read = [&](int64_t offset, char* buffer, size_t count) -> Expected<> {
      const int64_t end = offset + static_cast<int64_t>(count);
      if (offset < 6 * kMiB) first_read_to = std::max(first_read_to.load(), end);
      board.Copy(offset, buffer, count);
      return {};
    };
    int64_t numerator = 0;
    const std::vector<int64_t> starts = {0, 6 * kMiB};
    Expected<RangeScan> scanned =
        ScanInRanges(words, list, static_cast<int64_t>(bytes.size()), read, starts, kMiB, most,
                     board, board, numerator, EngineOptions{});
    ASSERT_TRUE(scanned);
    if (!played) {
      EXPECT_EQ(*scanned, RangeScan::kTooMany);
      EXPECT_LT(first_read_to.load(), 2 * kMiB) << "the room alone would stop it at 3 MiB";
      continue;
    }
    EXPECT_EQ(*scanned, RangeScan::kPlayed);
    Board plain(bytes, whole);
    int64_t plain_numerator = 0;
    (void)RunCensorEngine(words, static_cast<int64_t>(bytes.size()), plain, plain, plain_numerator);
    EXPECT_TRUE(trace.text == whole.text);
  }
}

// Ranges that meet nowhere (a word at every few bytes, no overlap to meet in) make no record.
TEST(ScanInRangesTest, RangesThatDoNotMeetMakeNoRecord) {
  std::string bytes;
  while (bytes.size() < 3000) bytes += "darnbeep ";
  bool joined = true;
  auto [whole, split] = Records(bytes, {0, 1500}, 0, SmallSteps(), &joined);
  EXPECT_FALSE(joined);
  EXPECT_EQ(split, "");
  EXPECT_NE(whole, "");
}

// A range that cannot read the board ends there; once all have ended, the first such problem
// in board order is the result and nothing is played, whichever range failed first in time.
TEST(ScanInRangesTest, AnUnreadableRangeGivesTheFirstProblemInBoardOrder) {
  std::string bytes = Spaced("darn", 40'000) + "heck";
  const std::vector<int64_t> starts = {0, 10'000, 20'000, 30'000};
  struct Case {
    const char* name;
    std::vector<int64_t> failing;  // a read reaching past this offset fails, with error 100 + k
    int error;                     // the problem told
  };
  const Case cases[] = {
      {"the first range", {5'000}, 100},
      {"the last range, past every other's overlap", {38'000}, 100},
      {"two ranges: the earlier in board order", {35'000, 15'000}, 101},
      {"every range", {36'000, 26'000, 16'000, 6'000}, 103},
  };
  static const EngineWords words(kWords, ScanMethod::kFastest);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trace trace;
    Board board(bytes, trace);
    const CheckedBoardReader read = [&](int64_t offset, char* buffer, size_t count) -> Expected<> {
      const int64_t end = offset + static_cast<int64_t>(count);
      for (size_t k = 0; k < c.failing.size(); ++k) {
        if (end > c.failing[k] && offset <= c.failing[k] + 500) {
          return Problem{100 + static_cast<int>(k), "unreadable"};
        }
      }
      board.Copy(offset, buffer, count);
      return {};
    };
    int64_t numerator = 0;
    Expected<RangeScan> scanned =
        ScanInRanges(words, kWords, static_cast<int64_t>(bytes.size()), read, starts, 1'000,
                     SIZE_MAX, board, board, numerator, SmallSteps());
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.problem().error, c.error);
    EXPECT_EQ(trace.text, "") << "nothing is played";
  }
}

// A big board's record is cut only where no place of the batches before reaches past an edge
// and none of those after starts before it: at the edge nearest each equal share, or further on.
TEST(StoreCutsTest, CutsWhereTheStretchesTouchNoByteInCommon) {
  struct Case {
    const char* name;
    std::vector<std::vector<int64_t>> batches;  // each place's offset, 4 bytes long
    int stretches;
    std::vector<size_t> cuts;
  };
  const std::vector<std::vector<int64_t>> even = {{50},  {150}, {250}, {350}, {450},
                                                  {550}, {650}, {750}, {850}, {950}};
  const Case cases[] = {
      {"at the edge below each share", even, 4, {2, 5, 7}},
      {"one stretch", even, 1, {}},
      {"a place across an edge: the next edge", {{50}, {198}, {250}, {350}, {450}}, 5, {3, 4}},
      {"a place ending at the edge, one starting there", {{50}, {496}, {500}, {600}}, 2, {2}},
      {"a later batch reaching back before the edge",
       {{50}, {490, 510}, {520, 495}, {620}},
       2,
       {3}},
      {"a place past the edge in a batch before it", {{50}, {480, 530}, {540}, {640}}, 2, {3}},
      {"no place past the last edges", {{50}, {150}, {250}}, 4, {2}},
      {"no place at all", {}, 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Replacement> replacements;
    std::vector<size_t> firsts;
    for (const std::vector<int64_t>& batch : c.batches) {
      firsts.push_back(replacements.size());
      for (int64_t offset : batch) replacements.push_back({offset, "BEEP", 4});
    }
    EXPECT_EQ(StoreCuts(replacements, firsts, 1000, c.stretches, 100), c.cuts);
  }
}

// A broken promise of the engine is no outcome of a range: it is never taken for an unreadable
// board or a board to scan whole.
TEST(ScanInRangesTest, ALogicErrorIsNeverSwallowed) {
  const std::string bytes = Spaced("darn", 4'000);
  static const EngineWords words(kWords, ScanMethod::kFastest);
  Trace trace;
  Board board(bytes, trace);
  // Raises for a read from `from` up to `to` that reaches past `past`: the first range reads
  // the board's bytes below 2,400, the second from 2,000 on.
  const auto throwing_past = [&](int64_t from, int64_t to, int64_t past) {
    return [&, from, to, past](int64_t offset, char* buffer, size_t count) -> Expected<> {
      if (offset >= from && offset < to && offset + static_cast<int64_t>(count) > past) {
        throw std::logic_error("broken");
      }
      board.Copy(offset, buffer, count);
      return {};
    };
  };
  int64_t numerator = 0;
  const std::vector<int64_t> starts = {0, 2'000};
  EXPECT_THROW((void)ScanInRanges(words, kWords, 4'004, throwing_past(0, 1'000, 100), starts, 400,
                                  SIZE_MAX, board, board, numerator, SmallSteps()),
               std::logic_error)
      << "from the caller's own range";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)ScanInRanges(words, kWords, 4'004, throwing_past(2'000, 4'004, 3'000), starts,
                                  400, SIZE_MAX, board, board, numerator, SmallSteps()),
               "")
      << "from another range's thread";
}

// The board stopping a batch as the joined record is played stops the scan there, with
// nothing played after it.
TEST(ScanInRangesTest, ABatchToldToStopAsTheRecordIsPlayedStopsTheScan) {
  static const EngineWords words(kWords, ScanMethod::kFastest);
  const std::string bytes = Spaced("darn heck", 2000) + "darn";
  const std::vector<int64_t> starts = {0, 1000};
  bool joined = false;
  const std::string whole = Records(bytes, starts, 400, SmallSteps(), &joined).first;
  ASSERT_TRUE(joined);
  for (int batches : {0, 1}) {
    SCOPED_TRACE(batches);
    Trace trace;
    trace.batches_before_stop = batches;
    Board board(bytes, trace);
    int64_t numerator = 0;
    Expected<RangeScan> scanned =
        ScanInRanges(words, kWords, static_cast<int64_t>(bytes.size()), board.Reader(), starts, 400,
                     SIZE_MAX, board, board, numerator, SmallSteps());
    ASSERT_TRUE(scanned);
    EXPECT_EQ(*scanned, RangeScan::kStopped);
    size_t end = 0;
    for (int b = 0; b <= batches; ++b) end = whole.find("write", end) + 1;
    EXPECT_EQ(trace.text, whole.substr(0, end - 1) + "stop\n");
  }
}

}  // namespace
}  // namespace quorvane
