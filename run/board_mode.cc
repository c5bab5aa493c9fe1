#include "run/board_mode.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "run/board_prescan.h"
#include "run/censor_pass.h"
#include "run/early_end.h"
#include "run/texts.h"
#include "runtime/text.h"

namespace quorvane {
namespace {

constexpr int kStatusFields = 5;
constexpr int kStatusFieldText = 79;  // bytes after each field's length byte
constexpr int64_t kBoardProgressColumn = 27;
constexpr int64_t kTallyColumn = 23;
constexpr size_t kLongBoardName = 14;  // longer names reach column 27


bool IsBoardName(const DirectoryEntry& entry) {
  const std::string& name = entry.name;
  if (entry.kind != FileKind::kRegular || name.size() < 5 || name.front() == '.') return false;
  for (unsigned char c : name) {
    if (c < 32 || c == 127) return false;
  }
  return UpperCase(std::string_view(name).substr(name.size() - 4)) == ".BRD";
}

std::vector<std::string> ReadBoardList(Run& run) {
  Files& files = run.files;
  std::vector<std::string> boards;
  files.OpenForLines(texts::kListingName, kMessageFile);
  while (boards.size() < kMaxBoards && !files.AtEndOfFile(kMessageFile)) {
    std::string line = files.ReadLine(kMessageFile);
    if (line.size() <= 1) break;
    boards.push_back(std::move(line));
    ++run.totals.board_files;
    run.console.MoveToColumn(kTallyColumn);
    run.console.PrintNumber(run.totals.board_files);
  }
  files.CloseFile(kMessageFile);
  files.EraseFile(texts::kListingName);
  return boards;
}

// Column 27, or past a longer name with one blank between, leaving room for a field.
int64_t BoardProgressColumn(const std::string& board, int width) {
  if (board.size() <= kLongBoardName) return kBoardProgressColumn;
  return std::max<int64_t>(kBoardProgressColumn,
                           std::min<int64_t>(static_cast<int64_t>(board.size()) + 14, width - 3));
}

// The files already censored, so that a second name of one of them (a link) is censored as
// it stands now, not from a record of how it stood before.
using FileIdentities = std::set<std::pair<uint64_t, uint64_t>>;

// The host paths of the boards, for the workers; "" for one whose name does not resolve.
std::vector<std::string> BoardPaths(Run& run, const std::string& message_path,
                                    const std::vector<std::string>& boards) {
  std::vector<std::string> paths;
  for (const std::string& board : boards) {
    try {
      paths.push_back(ResolveName(message_path + board, NameUse::kOpen, run.files.file_system(),
                                  run.files.environment()));
    } catch (const Failure&) {
      paths.emplace_back();
    }
  }
  return paths;
}

// Censors one board, from the workers' record of it when there is one for the file as it is
// now.
void CensorBoard(Run& run, const std::string& message_path, const std::string& board,
                 std::unique_ptr<BoardScan> scan, FileIdentities& censored) {
  run.console.PrintText(texts::kAnalyzing, false);
  run.console.PrintName(board);
  run.files.OpenBinary(message_path + board, kMessageFile);
  run.board_name = board;
  run.totals.bytes_analysed += run.files.FileLength(kMessageFile);
  FileStatus status;
  FileSystem& file_system = run.files.file_system();
  if (file_system.Status(run.files.Binary(kMessageFile).fd, &status) != 0 || status.inode == 0) {
    scan = nullptr;
  } else if (!censored.insert({status.device, status.inode}).second ||
             (scan && (scan->device != status.device || scan->inode != status.inode))) {
    scan = nullptr;
  }
  const int64_t column = BoardProgressColumn(board, run.console.settings().width);
  CensorFile(run, column, scan.get());
  run.files.CloseFile(kMessageFile);
  run.console.MoveToColumn(column);
  run.console.PrintText(texts::kDone, true);
}

}  // namespace

std::string ReadMessagePath(Files& files) {
  std::string text;
  for (int field = 1; field <= kStatusFields; ++field) {
    std::string length_byte = files.ReadBytes(kMessageFile, 1);
    text = files.ReadBytes(kMessageFile, FirstByteCode(length_byte));
    if (field < kStatusFields) {
      files.ReadBytes(kMessageFile, kStatusFieldText - FirstByteCode(length_byte));
    }
  }
  return text;
}

std::string BoardListing(const std::vector<DirectoryEntry>& entries) {
  std::string listing;
  for (const DirectoryEntry& entry : entries) {
    if (!IsBoardName(entry)) continue;
    listing += entry.name;
    listing += "\r\n";
  }
  return listing;
}

std::string JoinablePath(std::string path) {
  if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':') {
    path += '\\';
  }
  return path;
}

Outcome RunBoardMode(Run& run) {
  Files& files = run.files;
  bool created = files.OpenBinary(texts::kStatusName, kMessageFile);
  if (files.FileLength(kMessageFile) == 0) {
    return EndEarly(run, {texts::kStatusName, kMessageFile, created}, {texts::kStatusMissing},
                    texts::kBailing);
  }
  std::string message_path = JoinablePath(ReadMessagePath(files));
  files.CloseFile(kMessageFile);

  std::string directory = message_path.empty() ? "." : message_path;
  files.WriteNewFile(texts::kListingName, BoardListing(files.ListDirectory(directory)));

  run.console.PrintText(texts::kLoadingBoards, false);
  std::vector<std::string> boards = ReadBoardList(run);
  run.console.PrintText("", true);
  run.console.PrintText("", true);

  std::unique_ptr<BoardPrescan> prescan;
  if (run.jobs > 1 && boards.size() > 1 && run.files.file_system().ServesThreads() &&
      EngineTakesEveryWord(run.word_list)) {
    prescan = std::make_unique<BoardPrescan>(run.files.file_system(), run.word_list.words,
                                             BoardPaths(run, message_path, boards),
                                             run.jobs - 1);
  }
  FileIdentities censored;
  for (size_t i = 0; i < boards.size(); ++i) {
    CensorBoard(run, message_path, boards[i], prescan ? prescan->Take(i) : nullptr, censored);
  }
  return Outcome::kSummary;
}

}  // namespace quorvane
