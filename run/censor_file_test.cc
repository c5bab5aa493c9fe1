// CensorFile (the engine) against the plain censor passes, run on real files in a scratch
// directory: the same bytes in the file, count, console output and failure.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "run/censor_pass.h"
#include "testing/fault_file_system.h"
#include "testing/plain_passes.h"
#include "testing/test_support.h"

namespace quorvane {
namespace {

struct Result {
  std::string file;
  int64_t replaced = 0;
  std::string output;
  FailureCode code = 0;
  CallSite site;
  bool operator==(const Result&) const = default;
};

void PrintTo(const Result& result, std::ostream* out) {
  *out << result.replaced << " replaced, failure " << result.code << ", output \""
       << result.output.substr(0, 200) << "\", file \"" << result.file.substr(0, 200) << "\"";
}

enum class Way { kPlain, kEngine };

// Censors a file holding `bytes` with `words` one way; `faults` arms the fault seam after the
// file is opened, `read_only` makes the open fall back to reading only.
Result Censor(Way way, const std::string& bytes, const std::vector<std::string>& words,
              int64_t column = 27, bool read_only = false,
              const std::function<void(FaultFileSystem&)>& faults = {},
              const PlaceFilter& filter = {}) {
  ScratchDirectory scratch;
  scratch.Write("BOARD.BRD", bytes);
  std::unique_ptr<FileSystem> posix = MakeHostFileSystem();
  FaultFileSystem file_system(*posix);
  file_system.SetCurrentDirectory(scratch.Path());
  // Without faults to arm, the host's own file system: the engine writes through a mapping.
  const bool watched = read_only || faults;
  Result result;
  {
    Files files(watched ? static_cast<FileSystem&>(file_system) : *posix,
                FakeEnvironment({{"QUORVANE_DRIVE_C", scratch.Path()}}));
    StringSink sink;
    Console console(ConsoleSettings{}, sink);
    Diagnostics diagnostics(sink);
    RunServices run{files, console, diagnostics};
    const RunSettings settings;
    const WordList list{words, filter};
    if (read_only) {
      file_system.FailCall(Call::kOpen, 1, EACCES);
      file_system.FailCall(Call::kOpen, 2, EACCES);
    }
    files.OpenBinary("C:\\BOARD.BRD", kMessageFile);
    if (faults) faults(file_system);
    try {
      if (way == Way::kEngine) {
        BoardAtTurn board;
        board.writable = files.Binary(kMessageFile).access == Access::kReadWrite;
        const BoardOutcome outcome =
            CensorFile(run, settings, list, "BOARD.BRD", static_cast<int64_t>(bytes.size()),
                       column, PlanBoard(board, nullptr));
        EXPECT_EQ(outcome.bytes, static_cast<int64_t>(bytes.size()));
        result.replaced = outcome.replaced;
      } else {
        int64_t numerator = 0;
        for (size_t i = 0; i < words.size(); ++i) {
          result.replaced += CensorPass(run, settings, list, i, column, numerator);
        }
      }
      EXPECT_EQ(files.CurrentPosition(kMessageFile), 1);
    } catch (const Failure& failure) {
      result.code = failure.code();
      result.site = failure.site();
    }
    console.Flush();
    result.output = sink.bytes;
  }
  result.file = scratch.Read("BOARD.BRD");
  return result;
}

TEST(CensorFileTest, MatchesThePlainPassesOnFilesOfAFewBlocks) {
  std::mt19937 random(1993);
  const std::vector<std::string> pool = {"DARN", "EEP",  "PBE",   "BEEP", "ASS",
                                         "HECK", "EPBE", "BEEEP", "AAA",  "PEA"};
  // Longer than the engine takes: its pass is the plain one, between the engine's groups.
  const std::string long_word = std::string(150, 'A') + std::string(150, 'B');
  const std::string alphabet = "aAbBeEpPdDrRnNsShHcCkK \x82\xE1";
  int64_t replaced = 0;
  for (int round = 0; round < 24; ++round) {
    std::vector<std::string> words;
    for (size_t i = 0, n = 1 + random() % 8; i < n; ++i) words.push_back(pool[random() % 10]);
    if (round % 3 == 0) words.insert(words.begin() + random() % words.size(), long_word);
    std::string file;
    for (size_t i = 0, n = random() % 45000; i < n; ++i) {
      file += alphabet[random() % alphabet.size()];
      if (random() % 5000 == 0) file += long_word;
    }
    Result plain = Censor(Way::kPlain, file, words);
    ASSERT_EQ(Censor(Way::kEngine, file, words), plain) << "round " << round;
    replaced += plain.replaced;
  }
  EXPECT_GT(replaced, 1000);
}

// With -w and --except: the plain pass judges the bytes past its block's ends from the file,
// the engine from its buffer; both as the model does, at the blocks' edges too.
TEST(CensorFileTest, MatchesTheModelWithTheFilterOn) {
  std::mt19937 random(2027);
  const std::vector<std::string> pool = {"DARN", "EEP", "PBE", "BEEP", "ASS", "A.A", "SS."};
  const std::vector<std::string> exceptions = {"CLASSIC", "BEEPBE", "PASS", ".A.A.", "SSS"};
  const std::string alphabet = "aAbBeEpPdDrRnNsSlLcCi.,   \x82\xE1\xB0";
  int64_t left_out = 0, replaced = 0;
  for (int round = 0; round < 16; ++round) {
    std::vector<std::string> words;
    for (size_t i = 0, n = 1 + random() % 5; i < n; ++i) words.push_back(pool[random() % 7]);
    PlaceFilter filter{random() % 2 == 0, {}};
    for (const std::string& e : exceptions) {
      if (random() % 2 == 0) filter.exceptions.push_back(e);
    }
    std::string file;
    for (size_t i = 0, n = 20000 + random() % 15000; i < n; ++i) {
      file += alphabet[random() % alphabet.size()];
      if (file.size() % 9997 == 9990) file += random() % 2 ? "classic" : "darnbe";
    }
    // Each word at the first start of a block of its pass, where the byte before it lies
    // outside the block, and at the last, where the byte after it does; the byte on the
    // other side is none of a word's.
    for (const std::string& word : words) {
      const auto stride = static_cast<size_t>(kBlockSize) - word.size() + 1;
      file.replace(stride, word.size() + 1, word + " ");
      file.replace(2 * stride - 2, word.size() + 1, " " + word);
    }
    const PassesOutcome model = PlainPasses(file, words, kBlockSize, {}, nullptr, &filter);
    Result plain = Censor(Way::kPlain, file, words, 27, false, {}, filter);
    EXPECT_EQ(plain.file, model.file) << "round " << round;
    EXPECT_EQ(plain.replaced, model.replaced) << "round " << round;
    ASSERT_EQ(Censor(Way::kEngine, file, words, 27, false, {}, filter), plain) << "round " << round;
    left_out += PlainPasses(file, words, kBlockSize).replaced - model.replaced;
    replaced += model.replaced;
  }
  EXPECT_GT(left_out, 100);
  EXPECT_GT(replaced, 100);
}

// The files of one run share the word list's tables, made for the first of them; a list that
// changes between files, in its words or its rules, gets tables of its own.
TEST(CensorFileTest, FilesOfARunShareTheTablesOfItsList) {
  const std::string text =
      "darn heck gosh Darn blast HECK goshawk " + std::string(25000, '.') + "gosh";
  ScratchDirectory scratch;
  std::unique_ptr<FileSystem> posix = MakeHostFileSystem();
  Files files(*posix, FakeEnvironment({{"QUORVANE_DRIVE_C", scratch.Path()}}));
  StringSink sink;
  Console console(ConsoleSettings{}, sink);
  Diagnostics diagnostics(sink);
  RunServices run{files, console, diagnostics};
  const RunSettings settings;
  WordList list{{"DARN", "HECK"}};
  struct Step {
    std::vector<std::string> words;
    bool whole_words;
  } steps[] = {{{"DARN", "HECK"}, false}, {{"DARN", "HECK"}, false},
               {{"GOSH", "BLAST"}, false}, {{"GOSH", "BLAST"}, true}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    const std::string name = "BOARD" + std::to_string(i) + ".BRD";
    scratch.Write(name, text);
    list.words = steps[i].words;
    list.filter.whole_words = steps[i].whole_words;
    files.OpenBinary("C:\\" + name, kMessageFile);
    const BoardOutcome outcome = CensorFile(run, settings, list, name,
                                            static_cast<int64_t>(text.size()), 27,
                                            BoardPlan::kEngine);
    files.CloseFile(kMessageFile);
    const PassesOutcome model =
        PlainPasses(text, list.words, kBlockSize, {}, nullptr, &list.filter);
    EXPECT_EQ(scratch.Read(name), model.file) << name;
    EXPECT_EQ(outcome.replaced, model.replaced) << name;
  }
}

TEST(CensorFileTest, ShowsThePercentageAfterEveryBlock) {
  Result result = Censor(Way::kEngine, std::string(25000, 'x'), {"DARN", "HECK"});
  EXPECT_EQ(result.output, " 20% 40% 50% 70% 90%100%");
  EXPECT_EQ(Censor(Way::kEngine, "ab", {"ABC"}).output, "");
}

TEST(CensorFileTest, FailsWhereThePlainPassesFail) {
  const std::string text = "xx darn and Darn " + std::string(30000, '.') + " darn";
  const std::vector<std::string> words = {"HECK", "DARN"};
  struct Case {
    const char* name;
    int64_t column;
    bool read_only;
    std::function<void(FaultFileSystem&)> faults;
    FailureCode code;
    // A write the system refuses may be met later in the file's passes (more progress shown),
    // with the same report and the file as the plain passes leave it.
    bool later = false;
  };
  const Case cases[] = {
      {"read only: the first replacement", 27, true, {}, kPathFileAccessError},
      {"the first read", 27, false,
       [](FaultFileSystem& fs) { fs.FailCall(Call::kRead, 1, EIO); }, kDeviceIoError},
      {"a column off the line", 81, false, {}, kIllegalFunctionCall},
      {"the first replacement refused", 27, false,
       [](FaultFileSystem& fs) { fs.FailCall(Call::kWrite, 1, EROFS); }, kPermissionDenied, true},
      {"no space for the second", 27, false,
       [](FaultFileSystem& fs) { fs.FailCall(Call::kWrite, 2, ENOSPC); }, kDiskFull, true},
  };
  for (const Case& c : cases) {
    Result plain = Censor(Way::kPlain, text, words, c.column, c.read_only, c.faults);
    EXPECT_EQ(plain.code, c.code) << c.name;
    Result engine = Censor(Way::kEngine, text, words, c.column, c.read_only, c.faults);
    if (c.later) {
      EXPECT_EQ(engine.code, plain.code) << c.name;
      EXPECT_EQ(engine.site, plain.site) << c.name;
      EXPECT_EQ(engine.file, plain.file) << c.name;
      EXPECT_EQ(engine.output.substr(0, plain.output.size()), plain.output) << c.name;
    } else {
      EXPECT_EQ(engine, plain) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvane
