#include "run/board_prescan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/letter_case.h"
#include "testing/fault_file_system.h"
#include "testing/test_support.h"

namespace quorvane {
namespace {

// A file in memory that writes down what the engine (or a replay) asks of it, and stores a
// replacement only where its place holds what the replacement expects.
class TracedFile : public EngineFile, public BlockObserver {
 public:
  explicit TracedFile(std::string data) : data_(std::move(data)) {}

  FileAnswer Read(int64_t offset, char* buffer, size_t count) override {
    data_.copy(buffer, count, static_cast<size_t>(offset));
    return FileAnswer::kGoOn;
  }
  FileAnswer Write(std::span<Replacement> replacements) override {
    trace_ += "write";
    for (Replacement& r : replacements) {
      std::string_view place(data_.data() + r.offset, static_cast<size_t>(r.length));
      if (HoldsExpected(place.data(), r.expected, r.length)) {
        data_.replace(static_cast<size_t>(r.offset), place.size(), r.text, place.size());
        r.state = PlaceState::kStored;
      } else {
        r.state = PlaceState::kChanged;
      }
      trace_ += " " + std::to_string(r.offset);
    }
    trace_ += "\n";
    return FileAnswer::kGoOn;
  }
  void BlockRead(int64_t numerator) override { trace_ += "block " + std::to_string(numerator) + "\n"; }
  void BlocksRead(int64_t first, int64_t step, int64_t count) override {
    trace_ += "blocks " + std::to_string(first) + " " + std::to_string(step) + " " +
              std::to_string(count) + "\n";
  }

  std::string data_;
  std::string trace_;
};

std::string RandomText(std::mt19937& random, size_t size, const std::vector<std::string>& words) {
  std::string text(size, ' ');
  for (char& c : text) c = "abcdeEPBxy \n"[random() % 12];
  for (size_t i = 0; i + 8 < size; i += 1 + random() % 400) {
    const std::string& word = words[random() % words.size()];
    text.replace(i, word.size(), word);
  }
  return text;
}

std::string Write(ScratchDirectory& scratch, const std::string& name, const std::string& data) {
  std::string path = scratch.Path(name);
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

struct Case {
  size_t size;
  int64_t block_size;
};

// A replay asks the file and the progress for exactly what the engine asks for when it runs
// over the file itself, and leaves the same bytes.
TEST(BoardPrescanTest, ReplayMakesTheEngineRun) {
  const std::vector<std::string> words = {"DARN", "EEP", "BEE", "HECK"};
  const std::vector<std::string> spelled = {"darn", "Eep", "bee", "HeCk", "beep"};
  std::unique_ptr<FileSystem> file_system = MakeHostFileSystem();
  std::mt19937 random(3);
  for (Case c : {Case{0, 10000}, Case{5, 10}, Case{3000, 10}, Case{70000, 97}, Case{300000, 10000}}) {
    SCOPED_TRACE(c.size);
    ScratchDirectory scratch;
    std::vector<std::string> texts, paths;
    for (int board = 0; board < 3; ++board) {
      texts.push_back(RandomText(random, c.size, spelled));
      paths.push_back(Write(scratch, "B" + std::to_string(board), texts.back()));
    }
    EngineOptions options;
    options.block_size = c.block_size;
    options.chunk = 4096;
    BoardPrescan prescan(*file_system, words, paths, 3, options);
    for (size_t board = 0; board < texts.size(); ++board) {
      TracedFile live(texts[board]);
      int64_t live_numerator = 7;
      int64_t live_count = RunCensorEngine(words, static_cast<int64_t>(c.size), live, live,
                                           live_numerator, options).stored;
      std::unique_ptr<BoardScan> scan = prescan.Take(board);
      ASSERT_NE(scan, nullptr);
      TracedFile replayed(texts[board]);
      int64_t numerator = 7;
      EXPECT_EQ(ReplayBoardScan(*scan, replayed, replayed, numerator).stored, live_count);
      EXPECT_EQ(numerator, live_numerator);
      EXPECT_EQ(replayed.trace_, live.trace_);
      EXPECT_EQ(replayed.data_, live.data_);
    }
  }
}

// A place that another program changed after the scan saw it is left alone and not counted.
TEST(BoardPrescanTest, ReplayLeavesAPlaceChangedSinceTheScan) {
  ScratchDirectory scratch;
  std::string text = "one darn two darn three darn";
  std::vector<std::string> paths = {Write(scratch, "A", text)};
  std::unique_ptr<FileSystem> file_system = MakeHostFileSystem();
  BoardPrescan prescan(*file_system, {"DARN"}, paths, 1);
  std::unique_ptr<BoardScan> scan = prescan.Take(0);
  ASSERT_NE(scan, nullptr);
  text.replace(13, 4, "XYZW");
  TracedFile file(text);
  int64_t numerator = 0;
  EXPECT_EQ(ReplayBoardScan(*scan, file, file, numerator).stored, 2);
  EXPECT_EQ(file.data_, "one BEEP two XYZW three BEEP");
}

// Boards that cannot be read, and records beyond the budget, are left to the run.
TEST(BoardPrescanTest, NoRecordForWhatCannotBeRecorded) {
  ScratchDirectory scratch;
  std::string many(4 * BoardPrescan::kReplacementBudget / 3 * 4, ' ');
  for (size_t i = 0; i + 4 <= many.size(); i += 4) many.replace(i, 3, "BEE");
  std::vector<std::string> paths = {scratch.Path("missing"), scratch.Path(""),
                                    Write(scratch, "many", many), Write(scratch, "one", "a bee")};
  std::unique_ptr<FileSystem> file_system = MakeHostFileSystem();
  BoardPrescan prescan(*file_system, {"BEE"}, paths, 4);
  EXPECT_EQ(prescan.Take(0), nullptr);
  EXPECT_EQ(prescan.Take(1), nullptr);
  EXPECT_EQ(prescan.Take(2), nullptr);
  std::unique_ptr<BoardScan> one = prescan.Take(3);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->replacements().size(), 1u);
  EXPECT_EQ(one->file_length, 5);
}

// A scan that a read of its board stops short (the first read, or one after batches were
// recorded) is not kept: the run censors that board itself. One read through to the end is.
TEST(BoardPrescanTest, AScanStoppedByAFailedReadIsNotKept) {
  ScratchDirectory scratch;
  std::string text(20000, ' ');
  for (size_t i = 0; i + 4 <= text.size(); i += 250) text.replace(i, 4, "darn");
  const std::vector<std::string> paths = {Write(scratch, "A", text)};
  std::unique_ptr<FileSystem> host = MakeHostFileSystem();
  EngineOptions options;
  options.chunk = 4096;  // five reads
  for (int failing : {1, 3, 0}) {
    SCOPED_TRACE(failing);
    FaultFileSystem faults(*host);
    if (failing > 0) faults.FailCall(Call::kRead, failing, EIO);
    BoardPrescan prescan(faults, {"DARN"}, paths, 0, options);
    ASSERT_TRUE(prescan.ScanHere(0));
    std::unique_ptr<BoardScan> scan = prescan.Take(0);
    EXPECT_GE(faults.CountOf(Call::kRead), failing == 0 ? 5 : failing);
    if (failing > 0) {
      EXPECT_EQ(scan, nullptr);
    } else {
      ASSERT_NE(scan, nullptr);
      EXPECT_EQ(scan->replacements().size(), 80u);
    }
  }
}

// Text with one of `words` every `gap` bytes or so, some of them next to each other.
std::string Spaced(std::mt19937& random, size_t size, size_t gap,
                   const std::vector<std::string>& words) {
  std::string text(size, ' ');
  for (char& c : text) c = "abcdxy \n"[random() % 8];
  for (size_t i = 0; i + 16 < size; i += gap / 2 + random() % gap) {
    const std::string& word = words[random() % words.size()];
    text.replace(i, word.size(), word);
    if (random() % 4 == 0) text.replace(i + word.size(), 3, "bee");
  }
  return text;
}

// A worker stores its board as the engine run over the file itself would: through a mapping
// where the places stand close, by a write each where they are sparse, and both in one board.
TEST(BoardPrescanTest, WorkersStoreWhatTheEngineWould) {
  const std::vector<std::string> words = {"DARN", "EEP", "BEE", "HECK"};
  const std::vector<std::string> spelled = {"darn", "Eep", "bee", "HeCk", "beep"};
  std::mt19937 random(5);
  std::vector<std::string> texts = {
      Spaced(random, 600000, 6000, spelled),   // sparse: a write each
      Spaced(random, 30000, 40, spelled),      // dense: the mapping
      Spaced(random, 2 << 20, 50, spelled) + Spaced(random, 700000, 9000, spelled),  // both
      Spaced(random, 3000, 300, spelled),      // few places: a write each
  };
  ScratchDirectory scratch;
  std::vector<std::string> paths;
  for (size_t board = 0; board < texts.size(); ++board) {
    paths.push_back(Write(scratch, "B" + std::to_string(board), texts[board]));
  }
  std::unique_ptr<FileSystem> file_system = MakeHostFileSystem();
  BoardPrescan prescan(*file_system, words, paths, 2, {}, true);
  for (size_t board = 0; board < texts.size(); ++board) {
    SCOPED_TRACE(board);
    TracedFile live(texts[board]);
    int64_t numerator = 0;
    const int64_t count = RunCensorEngine(words, static_cast<int64_t>(texts[board].size()), live,
                                          live, numerator).stored;
    EXPECT_EQ(count > 32, board != 3);  // the last has few places, the others many
    std::unique_ptr<BoardScan> scan = prescan.TakeStored(board);
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->stores, BoardScan::Stores::kDone);
    EXPECT_EQ(scan->stored, count);
    EXPECT_TRUE(scan->left_alone.empty());
    std::ifstream in(paths[board], std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(stored == live.data_);
  }
}

}  // namespace
}  // namespace quorvane
