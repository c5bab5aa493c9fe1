// The journal on its own: what the writer puts in a batch's lines, and what the reader takes
// from a journal, refuses in one, or leaves out.
#include "run/journal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <random>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_handle.h"
#include "run/crc32c.h"
#include "run/undo.h"
#include "runtime/console.h"
#include "testing/fault_file_system.h"
#include "testing/test_support.h"

namespace quorvane {
namespace {

using nlohmann::json;

std::vector<json> Lines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    EXPECT_EQ(SealOf(line), Seal::kHolds) << line;
    lines.push_back(json::parse(line));
  }
  return lines;
}

class JournalWriterTest : public ::testing::Test {
 protected:
  JournalWriterTest()
      : posix_(MakeHostFileSystem()), files_(*posix_, FakeEnvironment({})) {
    std::string error;
    writer_ = JournalWriter::Create(*posix_, scratch_.Path("run.jsonl"), 0, &error);
    EXPECT_NE(writer_, nullptr) << error;
  }

  // A board of `board` as the reader of a batch sees it.
  BoardReader ReaderOf(const std::string& board) {
    return [board](int64_t offset, char* buffer, size_t count) {
      board.copy(buffer, count, static_cast<size_t>(offset));
    };
  }

  ScratchDirectory scratch_;
  std::unique_ptr<FileSystem> posix_;
  Files files_;
  std::unique_ptr<JournalWriter> writer_;
};

// A batch whose replacements are far apart and out of order, as the passes of several words
// make them: each line holds the bytes it overwrites and its context as they stand before it,
// with the batch's earlier replacements made (they have not reached the file yet).
// The censor hands out each replacement's context as the bytes stood before it: lines made
// from those, by the writer or by a maker on another thread, are the lines made by reading the
// board back, byte for byte, also where a context is missing or cut short.
TEST_F(JournalWriterTest, LinesFromHandedOutContextsAreThoseReadBack) {
  std::string board(9000, '.');
  board.replace(8000, 4, "Heck");
  board.replace(8006, 4, "darn");
  board.replace(8040, 4, "\x82" "ck!");
  board.replace(0, 4, "heck");
  board.replace(8996, 4, "DaRn");
  std::vector<Replacement> batch = {
      {8000, "BEEP", 4}, {0, "BEEP", 4}, {8006, "BEEP", 4}, {8996, "BEEP", 4}};
  std::vector<std::string> contexts;
  std::string now = board;
  for (const Replacement& r : batch) {
    const int64_t from = std::max<int64_t>(0, r.offset - kJournalContext);
    const int64_t to = std::min<int64_t>(9000, r.offset + r.length + kJournalContext);
    contexts.push_back(now.substr(from, to - from));
    now.replace(r.offset, r.length, r.text);
  }
  const std::vector<std::string> words = {"HECK", "DARN"};
  auto journal_of = [&](const std::string& name, auto stage) {
    std::string error;
    std::unique_ptr<JournalWriter> writer =
        JournalWriter::Create(*posix_, scratch_.Path(name), 0, &error);
    EXPECT_NE(writer, nullptr) << error;
    writer->Begin("/srv/bbs", true, false, words);
    writer->SetFile("GENERAL.BRD", "/srv/bbs/MSGS/GENERAL.BRD", 9000);
    stage(*writer);
    EXPECT_TRUE(writer->EndWithSummary(9000, 1, 4));
    return scratch_.Read(name);
  };
  const std::string read_back = journal_of("read.jsonl", [&](JournalWriter& writer) {
    writer.Record(batch, ReaderOf(board), files_);
  });
  std::vector<Replacement> handed_out = batch;
  for (size_t i = 0; i < batch.size(); ++i) {
    handed_out[i].context = contexts[i].data();
    handed_out[i].context_offset = std::max<int64_t>(0, batch[i].offset - kJournalContext);
    handed_out[i].context_length = static_cast<int64_t>(contexts[i].size());
  }
  EXPECT_EQ(journal_of("maker.jsonl", [&](JournalWriter& writer) {
              JournalLineMaker maker(words);
              std::string made;
              for (const Replacement& r : handed_out) ASSERT_TRUE(maker.Append(r, 9000, made));
              writer.StageMade(made);
              writer.Flush(files_);
            }),
            read_back);
  // Made whole and sealed, as a worker makes them for its board, and staged after the lines
  // of another batch, which the journal writes first.
  std::vector<Replacement> first(handed_out.begin(), handed_out.begin() + 2);
  std::vector<Replacement> rest(handed_out.begin() + 2, handed_out.end());
  EXPECT_EQ(journal_of("sealed.jsonl", [&](JournalWriter& writer) {
              ASSERT_TRUE(writer.Stage(first, [&](int64_t offset, char* buffer, size_t count) {
                ReaderOf(board)(offset, buffer, count);
                return Expected<>();
              }));
              JournalLineMaker maker(words);
              maker.SetFile(JournalFileFields(*posix_, "GENERAL.BRD", "/srv/bbs/MSGS/GENERAL.BRD"));
              JournalLines made;
              for (const Replacement& r : rest) ASSERT_TRUE(maker.Append(r, 9000, made));
              writer.StageSealed(std::move(made));
              writer.Flush(files_);
            }),
            read_back);
  // One context missing, one a byte short: those two are read back, the rest taken as given.
  std::vector<Replacement> mixed = handed_out;
  mixed[1].context = nullptr;
  mixed[3].context_length -= 1;
  JournalLineMaker maker(words);
  std::string made;
  EXPECT_FALSE(maker.Append(mixed[3], 9000, made));
  EXPECT_EQ(made, "");
  EXPECT_EQ(journal_of("mixed.jsonl", [&](JournalWriter& writer) {
              writer.Record(mixed, ReaderOf(board), files_);
            }),
            read_back);
  // So too on a worker's maker, with the one after an earlier replacement within its context
  // missing too: what it reads of the board has the replacements before it applied.
  mixed[2].context = nullptr;
  const auto checked_reader = [&](int64_t offset, char* buffer, size_t count) {
    ReaderOf(board)(offset, buffer, count);
    return Expected<>();
  };
  EXPECT_EQ(journal_of("worker.jsonl", [&](JournalWriter& writer) {
              JournalLineMaker worker(words);
              worker.SetFile(JournalFileFields(*posix_, "GENERAL.BRD", "/srv/bbs/MSGS/GENERAL.BRD"));
              JournalLines lines;
              ASSERT_TRUE(worker.AppendAll(mixed, 9000, checked_reader, lines));
              writer.StageSealed(std::move(lines));
              writer.Flush(files_);
            }),
            read_back);
  // And in parts, each made by a maker of its own as the stretches of a big board are, then
  // joined: the missing one that starts the second part has the first part's replacement
  // within its context applied too.
  EXPECT_EQ(journal_of("parts.jsonl", [&](JournalWriter& writer) {
              JournalLines lines;
              for (auto [first, end] : {std::pair<size_t, size_t>{0, 2}, {2, 3}, {3, 4}}) {
                JournalLineMaker part(words);
                part.SetFile(JournalFileFields(*posix_, "GENERAL.BRD", "/srv/bbs/MSGS/GENERAL.BRD"));
                JournalLines made;
                ASSERT_TRUE(part.AppendAll(mixed, first, end, 9000, checked_reader, made));
                lines.Append(std::move(made));
              }
              writer.StageSealed(std::move(lines));
              writer.Flush(files_);
            }),
            read_back);
  // A board that cannot be read for a line: the reader's failure is the answer.
  JournalLineMaker worker(words);
  JournalLines lines;
  const Expected<> unread = worker.AppendAll(
      mixed, 9000, [](int64_t, char*, size_t) -> Expected<> { return Problem{EIO, "cut"}; },
      lines);
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.problem().error, EIO);
}

TEST_F(JournalWriterTest, LinesShowTheBytesAsTheBatchLeavesThem) {
  std::string board(9000, '.');
  board.replace(8000, 4, "Heck");
  board.replace(8006, 4, "darn");
  board.replace(10, 4, "heck");
  writer_->Begin("/srv/bbs", true, false, {"HECK", "DARN"});
  writer_->SetFile("GENERAL.BRD", "/srv/bbs/MSGS/GENERAL.BRD", static_cast<int64_t>(board.size()));
  const std::vector<Replacement> batch = {
      {8000, "BEEP", 4}, {10, "BEEP", 4}, {8006, "BEEP", 4}};
  writer_->Record(batch, ReaderOf(board), files_);
  EXPECT_TRUE(writer_->EndWithSummary(9000, 1, 3));

  std::vector<json> lines = Lines(scratch_.Read("run.jsonl"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0]["quorvane_journal"], 1);
  // Host paths as the host spells them: "\\srv\\bbs" on Windows.
  EXPECT_EQ(lines[0]["directory"], HostSeparators("/srv/bbs"));
  EXPECT_EQ(lines[0]["mode"], "board");
  EXPECT_EQ(lines[0]["words"], json::array({"HECK", "DARN"}));
  struct Expected {
    int64_t offset;
    const char* word;
    const char* before;
    std::string context;
  };
  const Expected expected[] = {
      {8000, "HECK", "4865636b", std::string(30, '.') + "Heck..darn" + std::string(24, '.')},
      {10, "HECK", "6865636b", std::string(10, '.') + "heck" + std::string(30, '.')},
      // The first replacement stands in this one's context: the batch made it before.
      {8006, "DARN", "6461726e", std::string(24, '.') + "BEEP..darn" + std::string(30, '.')},
  };
  for (size_t i = 0; i < 3; ++i) {
    const json& line = lines[i + 1];
    EXPECT_EQ(line["file"], "GENERAL.BRD");
    EXPECT_EQ(line["path"], HostSeparators("/srv/bbs/MSGS/GENERAL.BRD"));
    EXPECT_EQ(line["offset"], expected[i].offset) << i;
    EXPECT_EQ(line["word"], expected[i].word) << i;
    EXPECT_EQ(line["before"], expected[i].before) << i;
    EXPECT_EQ(line["after"], "BEEP") << i;
    EXPECT_EQ(line["context"], expected[i].context) << i;
  }
  EXPECT_EQ(lines[4]["summary"]["replaced"], 3);
  EXPECT_EQ(lines[4]["exit_status"], 0);

  std::string error;
  std::optional<Journal> journal = ReadJournal(scratch_.Read("run.jsonl"), &error);
  ASSERT_TRUE(journal) << error;
  ASSERT_EQ(journal->places.size(), 3u);
  EXPECT_EQ(journal->places[2].before, "darn");
  EXPECT_EQ(journal->places[2].after, "BEEP");
  EXPECT_EQ(journal->places[2].line, 4u);
}

// A name that is not UTF-8 (code page 437 on the host) is kept in hex beside its readable
// form, and read back from the hex; a place left alone after its line is dropped.
TEST_F(JournalWriterTest, NamesAreKeptExactlyAndPlacesLeftAloneDropped) {
  const std::string path = "/srv/bbs/MSGS/\x8e" "BER.BRD";
  const std::string board = "heck heck";
  writer_->Begin("/srv/bbs", true, false, {"HECK"});
  writer_->SetFile("\x8e" "BER.BRD", path, 9);
  const std::vector<Replacement> batch = {{0, "BEEP", 4}, {5, "BEEP", 4}};
  writer_->Record(batch, ReaderOf(board), files_);
  writer_->LeftAlone(5);
  EXPECT_TRUE(writer_->EndWithSummary(9, 1, 1));

  std::vector<json> lines = Lines(scratch_.Read("run.jsonl"));
  EXPECT_EQ(lines[1]["file"], "\xc3\x84" "BER.BRD");  // U+00C4, as code page 437 shows it
  EXPECT_EQ(lines[1]["path_hex"], Hex(HostSeparators(path)));
  std::string error;
  std::optional<Journal> journal = ReadJournal(scratch_.Read("run.jsonl"), &error);
  ASSERT_TRUE(journal) << error;
  ASSERT_EQ(journal->places.size(), 1u);
  EXPECT_EQ(journal->places[0].path, HostSeparators(path));
  EXPECT_EQ(journal->places[0].offset, 0);
}

// Lines staged ahead of their writes from bytes that cannot all be read: that batch keeps
// none of its lines, even those made before the read that failed, and says why; the batch
// staged before it stays.
TEST_F(JournalWriterTest, ABatchWhoseBytesCannotBeReadStagesNoLine) {
  std::string board(9000, '.');
  for (int64_t at : {0, 5, 3000, 8000}) board.replace(static_cast<size_t>(at), 4, "heck");
  writer_->Begin("/srv/bbs", true, false, {"HECK"});
  writer_->SetFile("GENERAL.BRD", "/srv/bbs/MSGS/GENERAL.BRD", 9000);
  int reads = 0;
  const CheckedBoardReader read = [&](int64_t offset, char* buffer, size_t count) {
    if (++reads == 3) return Expected<>(Problem{EIO, "read"});
    board.copy(buffer, count, static_cast<size_t>(offset));
    return Expected<>();
  };
  const std::vector<Replacement> first = {{0, "BEEP", 4}, {5, "BEEP", 4}};
  ASSERT_TRUE(writer_->Stage(first, read));
  EXPECT_EQ(reads, 1);
  const std::vector<Replacement> second = {{3000, "BEEP", 4}, {8000, "BEEP", 4}};
  const Expected<> staged = writer_->Stage(second, read);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.problem().error, EIO);
  EXPECT_EQ(reads, 3);  // the line of 3000 was made before the read for 8000 failed
  writer_->Flush(files_);
  EXPECT_TRUE(writer_->EndWithSummary(9000, 1, 2));

  std::vector<json> lines = Lines(scratch_.Read("run.jsonl"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1]["offset"], 0);
  EXPECT_EQ(lines[2]["offset"], 5);
  EXPECT_TRUE(lines[3].contains("summary"));
}

TEST(JournalWriter, NeverOverwritesAJournal) {
  ScratchDirectory scratch;
  scratch.Write("old.jsonl", "kept");
  auto posix = MakeHostFileSystem();
  std::string error;
  EXPECT_EQ(JournalWriter::Create(*posix, scratch.Path("old.jsonl"), 0, &error), nullptr);
  EXPECT_NE(error.find("exists already"), std::string::npos) << error;
  EXPECT_EQ(scratch.Read("old.jsonl"), "kept");
}

// Runs started in one second each get a journal of their own in a journal directory, named
// on from the first with -1, -2, ...; none is ever opened again.
TEST(JournalWriter, RunsInOneSecondGetNamesOfTheirOwn) {
  ScratchDirectory scratch;
  scratch.MakeDirectory("journals");
  auto posix = MakeHostFileSystem();
  const std::time_t started = 1798588800;  // 2026-12-30T00:00:00Z
  std::vector<std::unique_ptr<JournalWriter>> writers;
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    std::string error;
    writers.push_back(JournalWriter::Create(*posix, scratch.Path("journals"), started, &error));
    ASSERT_NE(writers.back(), nullptr) << error;
    names.push_back(writers.back()->path().substr(scratch.Path("journals/").size()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"quorvane-20261230T000000Z.jsonl",
                                             "quorvane-20261230T000000Z-1.jsonl",
                                             "quorvane-20261230T000000Z-2.jsonl"}));
  // A name taken by anything else is passed over too.
  scratch.Write("journals/quorvane-20261230T000000Z-3.jsonl", "kept");
  std::string error;
  auto next = JournalWriter::Create(*posix, scratch.Path("journals"), started, &error);
  ASSERT_NE(next, nullptr) << error;
  EXPECT_TRUE(next->path().ends_with("-4.jsonl")) << next->path();
  EXPECT_EQ(scratch.Read("journals/quorvane-20261230T000000Z-3.jsonl"), "kept");
}

#ifdef __linux__
// Bytes of disk the file `path` takes.
int64_t DiskBytesOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return static_cast<int64_t>(info.st_blocks) * 512;
}

// The journal sets disk room aside ahead of its writes and gives back what it did not fill
// once it closes; where the file system refuses room, the same journal is written without.
TEST(JournalWriter, SetsRoomAsideAheadOfItsWritesAndGivesBackTheRest) {
  std::string board;
  std::vector<Replacement> batch;
  const std::string text = "heck and some words about it, on a line\r\n";
  while (board.size() < 400000) {
    batch.push_back({static_cast<int64_t>(board.size()), "BEEP", 4});
    board += text;
  }
  auto posix = MakeHostFileSystem();
  std::string written[2];
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "room refused" : "room set aside");
    ScratchDirectory scratch;
    // Not every file system sets room aside: where it cannot, there is nothing to look at.
    const std::string probe = scratch.Path("probe");
    FileHandle file(*posix, posix->Open(probe, O_WRONLY | O_CREAT, 0600));
    if (posix->ReserveRoom(file.fd(), 0, 4096) != 0) GTEST_SKIP() << "no room set aside here";
    FaultFileSystem faults(*posix);
    if (refused) faults.RefuseRoom(ENOSPC);
    Files files(faults, FakeEnvironment({}));
    std::string error;
    auto writer = JournalWriter::Create(faults, scratch.Path("run.jsonl"), 0, &error);
    ASSERT_NE(writer, nullptr) << error;
    writer->Begin("/srv/bbs", true, false, {"HECK"});
    writer->SetFile("GENERAL.BRD", "/srv/bbs/MSGS/GENERAL.BRD",
                    static_cast<int64_t>(board.size()));
    writer->Record(batch, [&](int64_t offset, char* buffer, size_t count) {
      board.copy(buffer, count, static_cast<size_t>(offset));
    }, files);
    const int64_t size = static_cast<int64_t>(scratch.Read("run.jsonl").size());
    ASSERT_GT(size, int64_t{1} << 20);
    const int64_t taken = DiskBytesOf(scratch.Path("run.jsonl"));
    if (refused) {
      EXPECT_LT(taken, size + (int64_t{1} << 16));
    } else {
      EXPECT_GE(taken, size + (int64_t{1} << 20));  // a mebibyte at least, ahead of the end
    }
    EXPECT_TRUE(writer->EndWithSummary(static_cast<int64_t>(board.size()), 1,
                                       static_cast<int64_t>(batch.size())));
    writer = nullptr;
    written[refused] = scratch.Read("run.jsonl");
    EXPECT_LT(DiskBytesOf(scratch.Path("run.jsonl")),
              static_cast<int64_t>(written[refused].size()) + (int64_t{1} << 16));
    EXPECT_EQ(Lines(written[refused]).size(), batch.size() + 2);
  }
  EXPECT_EQ(written[0], written[1]);
}
#endif

// The header names the directory of the first board as the base undo keeps to.
TEST_F(JournalWriterTest, TheHeaderNamesTheBoardsDirectory) {
  writer_->Begin("/srv/bbs", true, false, {"HECK"});
  writer_->SetFile("GENERAL.BRD", "/srv/dosc/TG/MSGS/GENERAL.BRD", 4);
  writer_->Record(std::vector<Replacement>{{0, "BEEP", 4}}, ReaderOf("heck"), files_);
  EXPECT_TRUE(writer_->EndWithSummary(4, 1, 1));
  std::vector<json> lines = Lines(scratch_.Read("run.jsonl"));
  // As the host spells them: "\\srv\\dosc\\TG\\MSGS" on Windows.
  const std::string base = posix_->ShownPath("/srv/dosc/TG/MSGS");
  EXPECT_EQ(lines[0]["directory"], posix_->ShownPath("/srv/bbs"));
  EXPECT_EQ(lines[0]["base"], base);
  std::string error;
  std::optional<Journal> journal = ReadJournal(scratch_.Read("run.jsonl"), &error);
  ASSERT_TRUE(journal) << error;
  EXPECT_EQ(journal->base, base);
}

/// The object `line` sealed as the writer seals its lines.
std::string Sealed(std::string line) {
  line.pop_back();
  SealLine(line, 0);
  return line;
}
std::string SealedJson(const json& line) { return Sealed(line.dump()); }

const std::string kHeader = Sealed(R"({"quorvane_journal":1,"dry_run":false})");
const std::string kPlace =
    Sealed(R"({"file":"A.BRD","path":"/b/A.BRD","offset":4,"before":"6865636b","after":"BEEP"})");
const std::string kEnd = Sealed(R"({"summary":{"bytes":9,"boards":1,"replaced":1},"exit_status":0})");

// Every line the writer makes is sealed, and a seal holds only over the bytes it was made for.
TEST(SealLine, SealsALineAsItsLastField) {
  std::string text = "{\"a\":1}\n{\"b\":2";
  SealLine(text, 8);
  const std::string line = text.substr(8);
  EXPECT_EQ(line, "{\"b\":2,\"crc\":\"" + [] {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", Crc32c("{\"b\":2"));
    return std::string(hex);
  }() + "\"}");
  EXPECT_EQ(SealOf(line), Seal::kHolds);
  std::string changed = line;
  changed[5] = '3';
  EXPECT_EQ(SealOf(changed), Seal::kBroken);
  EXPECT_EQ(SealOf("{\"b\":2}"), Seal::kMissing);
  EXPECT_EQ(SealOf(line.substr(0, line.size() - 1)), Seal::kMissing);
  EXPECT_EQ(SealOf("{\"b\":2,\"crc\":\"0000000G\"}"), Seal::kMissing);
}

// A line's strings are made without the JSON library, eight plain bytes at a time: they must
// be what the library makes of the same text's UTF-8, whichever byte stands wherever in the
// eight, and at either end.
TEST(AppendCp437String, WritesWhatTheLibraryWrites) {
  auto library = [](std::string_view bytes) { return json(Cp437ToUtf8(bytes)).dump(); };
  auto ours = [](std::string_view bytes) {
    std::string text = "x";
    AppendCp437String(text, bytes);
    return text.substr(1);
  };
  std::vector<std::string> cases = {"", "plain ascii text", "tab\there", "\r\n", "\x7f\x80\xff"};
  for (int b = 0; b < 256; ++b) {
    for (size_t length : {size_t{1}, size_t{8}, size_t{9}, size_t{17}}) {
      for (size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(b);
        cases.push_back(text);
      }
    }
  }
  std::mt19937 random(437);
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 80, ' ');
    // Mostly plain text, as contexts are, with every other byte now and then.
    for (char& c : text) {
      c = static_cast<char>(random() % 4 == 0 ? random() % 256 : 0x20 + random() % 0x5f);
    }
    cases.push_back(text);
  }
  for (const std::string& text : cases) ASSERT_EQ(ours(text), library(text)) << json(Hex(text));
}

// A line names the listed word that stood at the place in either case; where an overlapping
// replacement of the same pass came first, the bytes it overwrites are no word, and the line
// names the first listed word of their length.
TEST(JournalLineMaker, NamesTheWordThatStoodThere) {
  JournalLineMaker maker({"HECK", "AAA", "BBB"});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"heck", "HECK"}, {"AAA", "AAA"}, {"bBb", "BBB"}, {"EPA", "AAA"}, {"xy", ""}};
  for (const auto& [before, word] : cases) {
    std::string line;
    const Replacement r{0, "BEEP", static_cast<int64_t>(before.size())};
    maker.Append(r, before, before, line);
    EXPECT_NE(line.find(",\"word\":\"" + word + "\","), std::string::npos) << before << ": " << line;
  }
}

// Lines made ahead go into blocks of a bounded size, each holding whole lines: together they
// are the lines made into one text.
TEST(JournalLines, HoldWholeLinesInBoundedBlocks) {
  const std::vector<std::string> words = {"HECK", "DARN"};
  JournalLineMaker one(words), blocked(words);
  const std::string fields = R"({"file":"A.BRD","path":"/b/A.BRD")";
  one.SetFile(fields);
  blocked.SetFile(fields);
  std::string context(64, '\x82');  // escaped at three bytes each, so that lines are long
  context.replace(30, 4, "heck");
  std::string text;
  JournalLines lines;
  for (int64_t i = 0; i < 4000; ++i) {
    const Replacement r{30 + 100 * i, "BEEP", 4, nullptr, PlaceState::kPending, context.data(),
                        100 * i, static_cast<int64_t>(context.size())};
    ASSERT_TRUE(one.Append(r, 1 << 20, text));
    ASSERT_TRUE(blocked.Append(r, 1 << 20, lines));
  }
  std::string joined;
  const std::vector<std::string> blocks = lines.Take();
  EXPECT_GT(blocks.size(), 1u);
  for (const std::string& block : blocks) {
    EXPECT_LE(block.size(), JournalLines::kBlockBytes);
    EXPECT_TRUE(block.ends_with('\n'));
    joined += block;
  }
  EXPECT_EQ(joined, text);
}

// What the reader takes as a journal, and how many places it finds there.
TEST(ReadJournal, AcceptsWholeTornAndEmptyJournals) {
  const std::string header = kHeader, place = kPlace, end = kEnd;
  struct Case {
    const char* what;
    std::string text;
    size_t places;
  };
  const Case cases[] = {
      {"a whole run", header + "\n" + place + "\n" + end + "\n", 1},
      {"a run cut off after a line", header + "\n" + place + "\n", 1},
      {"a torn last line", header + "\n" + place + "\n" + place.substr(0, 40), 1},
      {"a last line that is no JSON", header + "\n" + place + "\n" + "{\"fi\n", 1},
      {"no replacement lines", header + "\n" + end + "\n", 0},
      {"a header alone", header + "\n", 0},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<Journal> journal = ReadJournal(c.text, &error);
    ASSERT_TRUE(journal) << c.what << ": " << error;
    EXPECT_EQ(journal->places.size(), c.places) << c.what;
  }
}

// A text that is no journal is refused, naming the line at fault.
TEST(ReadJournal, RefusesWhatIsNoJournalNamingTheLine) {
  const std::string header = kHeader, place = kPlace, end = kEnd;
  // The place line with `field` set to `value` (or taken out, for ""), sealed again.
  auto with = [&](const std::string& field, const std::string& value) {
    json line = json::parse(place);
    line.erase("crc");
    if (value.empty()) {
      line.erase(field);
    } else {
      line[field] = json::parse(value);
    }
    return header + "\n" + SealedJson(line) + "\n" + end + "\n";
  };
  // The place line with its bytes `from` replaced by `to`, its seal as it was.
  auto changed = [&](const std::string& from, const std::string& to) {
    std::string line = place;
    line.replace(line.find(from), from.size(), to);
    return header + "\n" + line + "\n" + end + "\n";
  };
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      // No whole header line: an empty file, one cut off inside its header, a lone line
      // that is no JSON (a status file, a binary).
      {"", "line 1: no whole header line"},
      {header.substr(0, 20), "line 1: no whole header line"},
      {"MSGS\\\n", "line 1: no whole header line"},
      {Sealed(R"({"quorvane":1})") + "\n" + place + "\n", "line 1: not the header"},
      {Sealed(R"({"quorvane_journal":2})") + "\n" + place + "\n", "line 1: not the header"},
      {R"({"quorvane_journal":1,"dry_run":false})" "\n", "line 1: no checksum (\"crc\"): the"},
      {Sealed(R"({"quorvane_journal":1,"dry_run":"false"})") + "\n", "line 1: a \"dry_run\""},
      {Sealed(R"({"quorvane_journal":1,"dry_run":0})") + "\n", "line 1: a \"dry_run\""},
      {Sealed(R"({"quorvane_journal":1})") + "\n" + place + "\n", "line 2: a replacement in"},
      {changed("\"offset\":4", "\"offset\":5"), "line 2: its checksum (\"crc\") fails"},
      {changed("/b/A.BRD", "/b/B.BRD"), "line 2: its checksum (\"crc\") fails"},
      {changed("6865636b", "6865636c"), "line 2: its checksum (\"crc\") fails"},
      {changed("\"crc\":\"", "\"crc\": \""), "line 2: no checksum (\"crc\") as its last"},
      {header + "\n" + R"({"file":"A.BRD","path":"/b/A.BRD","offset":4,"before":"6865636b","after":"BEEP"})" "\n", "line 2: no checksum"},
      {with("after", "\"BEEE\""), "line 2: an \"after\" that is not the beep word"},
      {with("after", "\"beep\""), "line 2: an \"after\" that is not the beep word"},
      {"[1]\n" + place + "\n", "line 1: not a JSON object"},
      {header + "\n{\"path\":\n" + end + "\n", "line 2: not JSON"},
      {header + "\n" + place + "\n" + end + "\n" + place + "\n", "line 4: a line after the end"},
      {with("path", ""), "line 2: no \"path\""},
      {with("offset", "-1"), "line 2: no \"offset\""},
      {with("offset", "\"4\""), "line 2: no \"offset\""},
      {with("offset", "9223372036854775805"), "line 2: an \"offset\" past the end"},
      {with("before", "\"68g5\""), "line 2: no \"before\""},
      {with("after", "\"BEP\""), "line 2: no \"after\" as long as \"before\""},
      {header + "\n" + Sealed(R"({"left_alone":true,"offset":4})") + "\n",
       "line 2: a place left alone without"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ReadJournal(c.text, &error)) << c.text;
    EXPECT_TRUE(error.starts_with(c.error)) << c.text << "\ngave: " << error;
  }
}

}  // namespace
}  // namespace quorvane
