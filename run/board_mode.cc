#include "run/board_mode.h"

#include <algorithm>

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

void CensorBoard(Run& run, const std::string& message_path, const std::string& board) {
  run.console.PrintText(texts::kAnalyzing, false);
  run.console.PrintName(board);
  run.files.OpenBinary(message_path + board, kMessageFile);
  run.board_name = board;
  run.totals.bytes_analysed += run.files.FileLength(kMessageFile);
  const int64_t column = BoardProgressColumn(board, run.console.settings().width);
  CensorFile(run, column);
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

  for (const std::string& board : boards) CensorBoard(run, message_path, board);
  return Outcome::kSummary;
}

}  // namespace quorvane
