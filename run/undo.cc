#include "run/undo.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "engine/beep_word.h"
#include "platform/file_handle.h"
#include "run/dry_run_file_system.h"
#include "run/journal.h"
#include "run/options.h"
#include "runtime/diagnostics.h"
#include "runtime/failure.h"
#include "runtime/run_end.h"

namespace quorvane {
namespace {

using nlohmann::json;

constexpr char kUnsealedHeader[] =
    "no checksum (\"crc\"): the journal of an older version, whose lines undo cannot check";
// The journal is read this much at a time.
constexpr size_t kReadBytes = size_t{1} << 20;

std::string LineError(size_t line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

std::optional<std::string> FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes(hex.size() / 2, '\0');
  for (size_t i = 0; i < hex.size(); ++i) {
    char c = hex[i];
    int digit = c >= '0' && c <= '9' ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return std::nullopt;
    bytes[i / 2] = static_cast<char>(bytes[i / 2] << 4 | digit);
  }
  return bytes;
}

/// A string field of `line`, or nothing when it is missing or no string.
std::optional<std::string> StringField(const json& line, const char* key) {
  auto found = line.find(key);
  if (found == line.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

/// The path field `key` of `line`: its bytes from `key`_hex when the line has that.
std::optional<std::string> PathField(const json& line, const std::string& key) {
  std::optional<std::string> path = StringField(line, key.c_str());
  if (std::optional<std::string> hex = StringField(line, (key + "_hex").c_str())) {
    path = FromHex(*hex);
  }
  return path;
}

/// The place a replacement line names, or the error that says what is wrong with it.
std::optional<JournalPlace> PlaceOf(const json& line, size_t number, std::string* error) {
  JournalPlace place;
  place.line = number;
  std::optional<std::string> path = PathField(line, "path");
  auto offset = line.find("offset");
  std::optional<std::string> before, after = StringField(line, "after");
  if (std::optional<std::string> hex = StringField(line, "before")) before = FromHex(*hex);
  if (!path || path->empty()) {
    *error = LineError(number, "no \"path\" of a board file");
  } else if (offset == line.end() || !offset->is_number_integer() || offset->get<int64_t>() < 0) {
    *error = LineError(number, "no \"offset\" of 0 or more");
  } else if (!before) {
    *error = LineError(number, "no \"before\" in hex");
  } else if (!after || after->size() != before->size() || after->empty()) {
    *error = LineError(number, "no \"after\" as long as \"before\"");
  } else if (*after != BeepWord(after->size())) {
    *error = LineError(number, "an \"after\" that is not the beep word of its length");
  } else if (offset->get<int64_t>() > INT64_MAX - static_cast<int64_t>(before->size())) {
    *error = LineError(number, "an \"offset\" past the end of any file");
  } else {
    place.path = std::move(*path);
    place.offset = offset->get<int64_t>();
    place.before = std::move(*before);
    place.after = std::move(*after);
    return place;
  }
  return std::nullopt;
}

/// The line `text` as a JSON object whose seal holds; nothing, with `error` set, when it is
/// not. `json` is discarded (and no error set) when the text is no JSON.
std::optional<json> SealedObject(std::string_view text, size_t number, std::string* error) {
  const Seal seal = SealOf(text);
  json line = json::parse(text, nullptr, false);
  if (line.is_discarded()) return line;
  if (!line.is_object()) {
    *error = LineError(number, "not a JSON object");
    return std::nullopt;
  }
  if (seal != Seal::kHolds) {
    *error = LineError(number, seal == Seal::kBroken ? "its checksum (\"crc\") fails"
                               : number == 1        ? kUnsealedHeader
                                                    : "no checksum (\"crc\") as its last field");
    return std::nullopt;
  }
  return line;
}

bool IsWithdrawal(const json& line) {
  return line.contains("left_alone") || line.contains("withdrawn");
}

/// The lines of a journal, taken one at a time in order, checked and indexed.
class Indexer {
 public:
  explicit Indexer(std::string* error) : error_(error) {}

  /// Takes the whole line `text` (without its line end) that starts at `at`; false when the
  /// journal is refused.
  bool Take(std::string_view text, int64_t at, size_t number) {
    if (deferred_) {
      *error_ = *deferred_;
      return false;
    }
    std::optional<json> line = SealedObject(text, number, error_);
    if (!line) return false;
    if (line->is_discarded()) {
      // No JSON: a last line cut short is no replacement made; anywhere else it is refused.
      deferred_ = LineError(number, "not JSON");
      return true;
    }
    if (number == 1) return Header(*line);
    if (ended_) {
      *error_ = LineError(number, "a line after the end of the run");
      return false;
    }
    if (line->contains("exit_status")) {
      ended_ = true;
      return true;
    }
    if (text.size() > kMaxIndexedLine) {
      *error_ = LineError(number, "a line too long for a place");
      return false;
    }
    JournalEntry entry;
    entry.at = at;
    entry.length = static_cast<uint32_t>(text.size()) & kMaxIndexedLine;
    if (IsWithdrawal(*line)) {
      // The run left that place alone, or never wrote it, after its line was written.
      std::optional<std::string> path = PathField(*line, "path");
      auto offset = line->find("offset");
      if (!path || offset == line->end() || !offset->is_number_integer()) {
        *error_ = LineError(number, "a place left alone without \"path\" and \"offset\"");
        return false;
      }
      entry.withdrawal = true;
      entry.offset = offset->get<int64_t>();
      entry.file = FileNumber(*path);
    } else {
      if (!said_dry_run_) {
        *error_ = LineError(number, "a replacement in a journal whose header has no \"dry_run\"");
        return false;
      }
      std::optional<JournalPlace> place = PlaceOf(*line, number, error_);
      if (!place) return false;
      entry.offset = place->offset;
      entry.file = FileNumber(place->path);
    }
    index.entries.push_back(entry);
    return true;
  }

  /// After the last whole line (`lines` of them); false when there was no header.
  bool Finish(size_t lines) {
    if (lines == 0 || (lines == 1 && deferred_)) {
      *error_ = LineError(1, "no whole header line");
      return false;
    }
    return true;
  }

  JournalIndex index;

 private:
  bool Header(const json& line) {
    auto mark = line.find("quorvane_journal");
    if (mark == line.end() || *mark != 1) {
      *error_ = LineError(1, "not the header of a quorvane journal");
      return false;
    }
    auto dry_run = line.find("dry_run");
    if (dry_run != line.end() && !dry_run->is_boolean()) {
      *error_ = LineError(1, "a \"dry_run\" that is neither true nor false");
      return false;
    }
    said_dry_run_ = dry_run != line.end();
    index.dry_run = said_dry_run_ && dry_run->get<bool>();
    // The directory of the boards; a journal without one names its run's working directory.
    std::optional<std::string> base = PathField(line, "base");
    if (!base) base = PathField(line, "directory");
    index.base = base.value_or("");
    return true;
  }

  uint32_t FileNumber(const std::string& path) {
    auto [found, made] = numbers_.try_emplace(path, static_cast<uint32_t>(index.files.size()));
    if (made) index.files.push_back(path);
    return found->second;
  }

  std::string* error_;
  std::optional<std::string> deferred_;  // a line that is no JSON: refused unless the last
  bool ended_ = false;
  bool said_dry_run_ = false;
  std::unordered_map<std::string, uint32_t> numbers_;
};

/// The byte `i` of the beep word of `length` bytes.
char BeepByte(size_t i, size_t length) { return i == 0 ? 'B' : i + 1 == length ? 'P' : 'E'; }

std::vector<std::string_view> Components(std::string_view path, const FileSystem& fs) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !fs.IsSeparator(path[i])) continue;
    std::string_view part = path.substr(start, i - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = i + 1;
  }
  return parts;
}

bool IsAbsolute(std::string_view path, const FileSystem& fs) {
  if (!path.empty() && fs.IsSeparator(path[0])) return true;
  // A drive letter, on a host where '\' separates.
  return fs.IsSeparator('\\') && path.size() >= 3 &&
         std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         fs.IsSeparator(path[2]);
}

std::string Plural(int64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

/// Opens the board `below` the base directory `base`, as a regular file whose path follows
/// no symbolic link below `base`. Every board undo touches is opened here.
FileHandle OpenBoard(FileSystem& fs, const std::string& base, const std::string& below,
                     int flags) {
  return FileHandle(fs, fs.OpenRegularBelow(base, below, flags));
}

std::string OpenError(int error) {
  switch (error) {
    case ENOENT:
      return "the file is missing";
    case ELOOP:
      return "a symbolic link below the base directory, not followed";
    case ENXIO:
      return "it is no regular file";
    default:
      return std::string("cannot open it: ") + std::strerror(error);
  }
}

/// What a look at a place finds.
enum class Found { kOriginal, kToWrite, kLeft };

/// The undo of one board: its places last first, each put back where each of its bytes is one
/// that a place of the board had or made there (a write cut short leaves a mix). The board is
/// taken a stretch at a time; places that share a byte are in one stretch, so the order among
/// them is the journal's.
class BoardUndo {
 public:
  BoardUndo(FileSystem& fs, const std::string& path, BoardStretches& stretches,
            Diagnostics& diagnostics)
      : fs_(fs), path_(path), stretches_(stretches), diagnostics_(diagnostics) {}

  /// Restores what must be restored: the file is looked at read-only first, and opened for
  /// writing only when a place must be written. Returns the places restored, those written
  /// counted only once synced.
  int64_t Run(const std::string& base, const std::string& below) {
    FileHandle file = OpenBoard(fs_, base, below, O_RDONLY);
    if (!file.is_open()) return LeaveAll(OpenError(file.error()));
    // Read-only, until a place must be written; what a board needing nothing found is told.
    std::vector<std::string> left;
    int64_t original = 0;
    size_t stretch = 0;
    bool to_write = false;
    for (; !to_write && stretches_.Next(&board_, &error_); ++stretch) {
      Take();
      for (size_t i = board_.places.size(); i-- > 0 && !to_write;) {
        std::string why;
        const Found found = Look(file, board_.places[i], &why);
        if (found == Found::kOriginal) ++original;
        if (found == Found::kLeft) left.push_back(Warning(board_.places[i], why));
        to_write = found == Found::kToWrite;
      }
    }
    (void)file.Close();  // opened for reading only
    if (!error_.empty()) return Changed(0);
    if (!to_write) {
      for (const std::string& warning : left) diagnostics_.Warn(warning);
      return original;
    }
    file = OpenBoard(fs_, base, below, O_RDWR);
    if (!file.is_open()) {
      return Survey(base, below, std::string("cannot open it to write: ") +
                                     std::strerror(file.error()));
    }
    // The stretch in hand is read again only when others came before it.
    const bool first_in_hand = stretch == 1;
    if (!first_in_hand) stretches_.Rewind();
    return Write(file, first_in_hand);
  }

  /// Each place left, for `why`.
  int64_t LeaveAll(const std::string& why) {
    stretches_.Rewind();
    while (stretches_.Next(&board_, &error_)) {
      for (size_t i = board_.places.size(); i-- > 0;) Leave(board_.places[i], why);
      diagnostics_.WriteWarnings();
    }
    return error_.empty() ? 0 : Changed(0);
  }

 private:
  using Place = BoardPlaces::Place;

  /// The board looked at read-only, a place to write left for `cannot`.
  int64_t Survey(const std::string& base, const std::string& below, const std::string& cannot) {
    FileHandle file = OpenBoard(fs_, base, below, O_RDONLY);
    if (!file.is_open()) return LeaveAll(OpenError(file.error()));
    int64_t restored = 0;
    stretches_.Rewind();
    while (stretches_.Next(&board_, &error_)) {
      Take();
      for (size_t i = board_.places.size(); i-- > 0;) {
        std::string why;
        const Found found = Look(file, board_.places[i], &why);
        if (found == Found::kOriginal) ++restored;
        if (found != Found::kOriginal) Leave(board_.places[i], found == Found::kLeft ? why : cannot);
      }
      diagnostics_.WriteWarnings();
    }
    (void)file.Close();  // opened for reading only
    return error_.empty() ? restored : Changed(restored);
  }

  /// The board's places put back through `file`, open for writing, from the stretch in hand
  /// when `in_hand`, else from the next; the file synced after each stretch. A stretch's
  /// places written count once its sync holds (the last stretch's once the file is closed).
  int64_t Write(FileHandle& file, bool in_hand) {
    int64_t restored = 0;
    std::vector<int64_t> written;  // of the stretch last synced
    while (in_hand || stretches_.Next(&board_, &error_)) {
      in_hand = false;
      restored += static_cast<int64_t>(written.size());
      written.clear();
      Take();
      const auto& places = board_.places;
      for (size_t i = places.size(); i-- > 0;) {
        std::string why;
        const Found found = Look(file, places[i], &why);
        if (found == Found::kOriginal) ++restored;
        if (found == Found::kLeft) Leave(places[i], why);
        if (found != Found::kToWrite) continue;
        const std::string_view before = board_.before(places[i]);
        const int64_t put = fs_.WriteAt(file.fd(), before.data(), before.size(), places[i].offset);
        if (put == static_cast<int64_t>(before.size())) {
          written.push_back(places[i].offset);
        } else {
          Leave(places[i], std::string("cannot write it: ") +
                               std::strerror(put < 0 ? static_cast<int>(-put) : ENOSPC));
        }
      }
      if (const int result = fs_.SyncData(file.fd()); result != 0) {
        LeaveWritten(written, "cannot sync it: ", result);
        written.clear();
      }
      diagnostics_.WriteWarnings();
    }
    if (const int result = file.Close(); result != 0) {
      LeaveWritten(written, "cannot close it: ", result);
      written.clear();
    }
    restored += static_cast<int64_t>(written.size());
    return error_.empty() ? restored : Changed(restored);
  }

  /// The stretch in `board_` taken in hand: its places by offset, for Known.
  void Take() {
    by_offset_.resize(board_.places.size());
    longest_ = 0;
    for (uint32_t i = 0; i < by_offset_.size(); ++i) {
      by_offset_[i] = i;
      longest_ = std::max<size_t>(longest_, board_.places[i].length);
    }
    std::sort(by_offset_.begin(), by_offset_.end(), [&](uint32_t a, uint32_t b) {
      return board_.places[a].offset < board_.places[b].offset;
    });
  }

  /// Reads the place; kLeft with `why` set when it holds what no place had or made there.
  Found Look(const FileHandle& file, const Place& place, std::string* why) {
    now_.resize(place.length);
    const int64_t got = fs_.ReadAt(file.fd(), now_.data(), now_.size(), place.offset);
    if (got < 0) {
      *why = std::string("cannot read it: ") + std::strerror(static_cast<int>(-got));
      return Found::kLeft;
    }
    if (static_cast<size_t>(got) < now_.size()) {
      *why = "the file is shorter than the place";
      return Found::kLeft;
    }
    const std::string_view before = board_.before(place);
    for (size_t i = 0; i < now_.size(); ++i) {
      if (!Known(place.offset + static_cast<int64_t>(i), now_[i])) {
        const std::string after = BeepWord(place.length);
        *why = "it holds " + Hex(now_) + ", not " + Hex(after) + " (\"" + after +
               "\") or the original " + Hex(before);
        return Found::kLeft;
      }
    }
    return now_ == before ? Found::kOriginal : Found::kToWrite;
  }

  /// Whether `byte` at `at` is one a place of the board had or made there.
  bool Known(int64_t at, char byte) const {
    const auto& places = board_.places;
    const int64_t from = at - static_cast<int64_t>(longest_) + 1;
    auto first = std::lower_bound(by_offset_.begin(), by_offset_.end(), from,
                                  [&](uint32_t p, int64_t offset) { return places[p].offset < offset; });
    for (auto it = first; it != by_offset_.end() && places[*it].offset <= at; ++it) {
      const Place& place = places[*it];
      const auto i = static_cast<size_t>(at - place.offset);
      if (i >= place.length) continue;
      if (board_.before(place)[i] == byte || BeepByte(i, place.length) == byte) return true;
    }
    return false;
  }

  /// The board left from where the journal changed: said once, `restored` returned.
  int64_t Changed(int64_t restored) {
    diagnostics_.Warn(path_ + ": left as it is: " + error_);
    return restored;
  }

  std::string Warning(const Place& place, const std::string& what) const {
    return path_ + ": offset " + std::to_string(place.offset) + ": left as it is: " + what;
  }

  void Leave(const Place& place, const std::string& what) {
    diagnostics_.Warn(Warning(place, what));
  }

  void LeaveWritten(const std::vector<int64_t>& written, const char* failed, int result) {
    for (int64_t offset : written) {
      diagnostics_.Warn(path_ + ": offset " + std::to_string(offset) + ": left as it is: " +
                        failed + std::strerror(-result));
    }
  }

  FileSystem& fs_;
  const std::string& path_;
  BoardStretches& stretches_;
  Diagnostics& diagnostics_;
  BoardPlaces board_;  // the stretch in hand
  std::string error_;  // why the journal's lines are no longer what was indexed
  std::vector<uint32_t> by_offset_;  // the stretch's places by offset
  size_t longest_ = 0;
  std::string now_;
};

/// The journal `name`, opened as a regular file; "" or the reason it cannot be.
std::string OpenJournal(FileSystem& fs, const std::string& name, FileHandle* journal) {
  *journal = FileHandle(fs, fs.Open(name, O_RDONLY | kOpenRegularOnly, 0));
  switch (journal->error()) {
    case 0:
      return "";
    case ENXIO:
      return "'" + name + "' is no regular file (a directory, a FIFO, a device or a socket), " +
             "not a journal";
    case ELOOP:
      return "'" + name + "' is a symbolic link, not followed to a journal";
    default:
      return "cannot read the journal '" + name + "': " + std::strerror(journal->error());
  }
}

int Undo(const std::string& name, bool dry_run, FileSystem& file_system, ByteSink& out,
         Diagnostics& diagnostics, size_t stretch_places) {
  FileHandle journal;
  std::string error = OpenJournal(file_system, name, &journal);
  if (!error.empty()) return AnswerUsageError(error, false);
  const JournalSource source = [&](char* buffer, size_t count, int64_t offset) {
    return file_system.ReadAt(journal.fd(), buffer, count, offset);
  };
  std::optional<JournalIndex> index = IndexJournal(source, &error);
  if (!index) {
    return AnswerUsageError(
        "'" + name + (error.starts_with("line ") ? "' is no journal: " : "': ") + error, false);
  }
  if (index->dry_run) {
    return AnswerUsageError("'" + name + "' is the journal of a dry run, which changed nothing",
                            false);
  }
  // A dry undo finds what a real one would, without a byte reaching a board.
  std::unique_ptr<DryRunFileSystem> dry;
  if (dry_run) dry = std::make_unique<DryRunFileSystem>(file_system);
  FileSystem& boards = dry ? *dry : file_system;
  GroupByFile(*index);
  int64_t places = 0, restored = 0, files = 0;
  for (uint32_t file = static_cast<uint32_t>(index->files.size()); file-- > 0;) {
    const std::string& path = index->files[file];
    BoardStretches stretches(*index, file, source, stretch_places);
    if (stretches.places() == 0) continue;
    ++files;
    places += static_cast<int64_t>(stretches.places());
    BoardUndo undo(boards, path, stretches, diagnostics);
    std::string why;
    std::optional<std::string> below = PathBelow(index->base, path, boards, &why);
    restored += below ? undo.Run(index->base, *below) : undo.LeaveAll(why);
    diagnostics.WriteWarnings();  // as each board is done: they are not all held to the end
  }
  out.Write((dry_run ? "Would restore " : "Restored ") + std::to_string(restored) + " of " +
            Plural(places, "place") + " in " + Plural(files, "file") + "\n");
  return restored == places ? 0 : kExitPlacesLeft;
}

}  // namespace

std::optional<JournalIndex> IndexJournal(const JournalSource& source, std::string* error) {
  Indexer indexer(error);
  std::string buffer;  // the journal from `held_at` on, up to the bytes read
  int64_t held_at = 0, read_to = 0;
  size_t number = 0, scanned = 0;
  for (;;) {
    const size_t held = buffer.size();
    buffer.resize(held + kReadBytes);
    const int64_t got = source(buffer.data() + held, kReadBytes, read_to);
    if (got < 0) {
      *error = std::string("cannot read the journal: ") + std::strerror(static_cast<int>(-got));
      return std::nullopt;
    }
    buffer.resize(held + static_cast<size_t>(got));
    read_to += got;
    size_t start = 0;
    for (size_t end; (end = buffer.find('\n', scanned)) != std::string::npos; start = scanned = end + 1) {
      if (!indexer.Take(std::string_view(buffer).substr(start, end - start),
                        held_at + static_cast<int64_t>(start), ++number)) {
        return std::nullopt;
      }
    }
    buffer.erase(0, start);
    held_at += static_cast<int64_t>(start);
    scanned = buffer.size();
    if (got == 0) break;  // what is left is torn: never synced, so never acted on
  }
  if (!indexer.Finish(number)) return std::nullopt;
  return std::move(indexer.index);
}

void GroupByFile(JournalIndex& index) {
  std::sort(index.entries.begin(), index.entries.end(),
            [](const JournalEntry& a, const JournalEntry& b) {
              return a.file != b.file ? a.file < b.file : a.at < b.at;
            });
}

BoardStretches::BoardStretches(JournalIndex& index, uint32_t file, const JournalSource& source,
                               size_t most)
    : index_(index), file_(file), source_(source) {
  auto& entries = index.entries;
  first_ = std::lower_bound(entries.begin(), entries.end(), file,
                            [](const JournalEntry& e, uint32_t f) { return e.file < f; });
  last_ = std::find_if(first_, entries.end(), [&](const JournalEntry& e) { return e.file != file; });
  // Each withdrawal takes the latest replacement line before it at its place out, marking it
  // withdrawn too; the replacement lines left are the places.
  std::sort(first_, last_, [](const JournalEntry& a, const JournalEntry& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.at < b.at;
  });
  std::vector<JournalEntry*> open;  // the replacement lines of one place not yet withdrawn
  for (auto it = first_; it != last_;) {
    open.clear();
    const int64_t offset = it->offset;
    for (; it != last_ && it->offset == offset; ++it) {
      if (!it->withdrawal) {
        open.push_back(&*it);
      } else if (!open.empty()) {
        open.back()->withdrawal = true;
        open.pop_back();
      }
    }
  }
  // A stretch may end before the offset of every `most`-th place (a stretch is a range of
  // offsets, so the lines of one offset are never parted).
  size_t taken = 0;
  int64_t previous = -1;
  for (auto it = first_; it != last_; ++it) {
    if (it->withdrawal) continue;
    if (taken >= most && it->offset != previous) {
      cuts_.push_back(it->offset);
      taken = 0;
    }
    previous = it->offset;
    ++taken;
    ++places_;
  }
  std::sort(first_, last_, [](const JournalEntry& a, const JournalEntry& b) { return a.at < b.at; });
}

bool BoardStretches::Next(BoardPlaces* board, std::string* error) {
  board->places.clear();
  board->befores.clear();
  if (done_) return false;
  constexpr int64_t kEnd = INT64_MAX;
  auto cut = std::upper_bound(cuts_.begin(), cuts_.end(), from_);
  int64_t to = cut == cuts_.end() ? kEnd : *cut;
  for (;;) {
    if (!Read(to, board, error)) {
      done_ = true;
      return false;
    }
    // A place that reaches past the stretch's end takes the places it overlaps in too.
    int64_t reach = 0;
    for (const BoardPlaces::Place& p : board->places) {
      reach = std::max(reach, p.offset + static_cast<int64_t>(p.length));
    }
    if (reach <= to) break;
    cut = std::lower_bound(cuts_.begin(), cuts_.end(), reach);
    to = cut == cuts_.end() ? kEnd : *cut;
  }
  from_ = to;
  done_ = to == kEnd;
  return true;
}

bool BoardStretches::Read(int64_t to, BoardPlaces* board, std::string* error) {
  board->places.clear();
  board->befores.clear();
  for (auto it = first_; it != last_; ++it) {
    if (it->withdrawal || it->offset < from_ || it->offset >= to) continue;
    std::string_view text;
    std::optional<json> line;
    std::optional<JournalPlace> place;
    if (ReadLine(it->at, it->length, &text)) line = SealedObject(text, 0, error);
    if (line && !line->is_discarded()) place = PlaceOf(*line, 0, error);
    if (!place || place->path != index_.files[file_] || place->offset != it->offset) {
      *error = "the journal changed during the undo";
      return false;
    }
    board->places.push_back(
        {place->offset, board->befores.size(), static_cast<uint32_t>(place->before.size())});
    board->befores += place->before;
  }
  return true;
}

bool BoardStretches::ReadLine(int64_t at, size_t length, std::string_view* line) {
  const auto held = static_cast<int64_t>(held_.size());
  if (at < held_at_ || at + static_cast<int64_t>(length) > held_at_ + held) {
    held_.resize(std::max(length, kReadBytes));
    size_t got = 0;
    while (got < held_.size()) {
      const int64_t read = source_(held_.data() + got, held_.size() - got, at + static_cast<int64_t>(got));
      if (read <= 0) break;
      got += static_cast<size_t>(read);
    }
    held_.resize(got);
    held_at_ = at;
    if (got < length) return false;
  }
  *line = std::string_view(held_).substr(static_cast<size_t>(at - held_at_), length);
  return true;
}

std::optional<BoardPlaces> PlacesOf(JournalIndex& index, uint32_t file,
                                    const JournalSource& source, std::string* error) {
  BoardStretches stretches(index, file, source, SIZE_MAX);
  BoardPlaces board;
  std::string why;
  if (!stretches.Next(&board, &why) && !why.empty()) {
    *error = why;
    return std::nullopt;
  }
  return board;
}

std::optional<Journal> ReadJournal(std::string_view text, std::string* error) {
  const JournalSource source = [text](char* buffer, size_t count, int64_t offset) -> int64_t {
    if (offset >= static_cast<int64_t>(text.size())) return 0;
    return static_cast<int64_t>(text.copy(buffer, count, static_cast<size_t>(offset)));
  };
  std::optional<JournalIndex> index = IndexJournal(source, error);
  if (!index) return std::nullopt;
  Journal journal{index->dry_run, index->base, {}};
  GroupByFile(*index);
  for (uint32_t file = 0; file < index->files.size(); ++file) {
    std::optional<BoardPlaces> board = PlacesOf(*index, file, source, error);
    if (!board) return std::nullopt;
    // The places come as the board's live entries do, in the order of the journal.
    auto entry = std::find_if(index->entries.begin(), index->entries.end(),
                              [&](const JournalEntry& e) { return e.file == file; });
    for (const BoardPlaces::Place& p : board->places) {
      while (entry->withdrawal) ++entry;
      const auto line = static_cast<size_t>(
          std::count(text.begin(), text.begin() + (entry++)->at, '\n') + 1);
      journal.places.push_back({index->files[file], p.offset, std::string(board->before(p)),
                                BeepWord(p.length), line});
    }
  }
  std::sort(journal.places.begin(), journal.places.end(),
            [](const JournalPlace& a, const JournalPlace& b) { return a.line < b.line; });
  return journal;
}

std::optional<std::string> PathBelow(const std::string& base, const std::string& path,
                                     const FileSystem& file_system, std::string* why) {
  if (base.find('\0') != std::string::npos || path.find('\0') != std::string::npos) {
    *why = "a NUL byte in its path";
    return std::nullopt;
  }
  if (!IsAbsolute(base, file_system)) {
    *why = "the journal names no absolute base directory ('" + base + "')";
    return std::nullopt;
  }
  const std::vector<std::string_view> top = Components(base, file_system);
  const std::vector<std::string_view> parts = Components(path, file_system);
  if (!IsAbsolute(path, file_system) || parts.size() <= top.size() ||
      !std::equal(top.begin(), top.end(), parts.begin())) {
    *why = "it does not lie below the journal's base directory '" + base + "'";
    return std::nullopt;
  }
  std::vector<std::string_view> below;
  for (size_t i = top.size(); i < parts.size(); ++i) {
    if (parts[i] != "..") {
      below.push_back(parts[i]);
    } else if (below.empty()) {
      *why = "its \"..\" leads out of the journal's base directory '" + base + "'";
      return std::nullopt;
    } else {
      below.pop_back();
    }
  }
  if (below.empty()) {
    *why = "it names the journal's base directory itself";
    return std::nullopt;
  }
  std::string joined;
  for (std::string_view part : below) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

int RunUndo(const std::string& name, bool dry_run, FileSystem& file_system, ByteSink& out,
            ByteSink& err, size_t stretch_places) {
  Diagnostics diagnostics(err);
  try {
    return Undo(name, dry_run, file_system, out, diagnostics, stretch_places);
  } catch (const std::bad_alloc&) {
    diagnostics.WriteWarnings();
    diagnostics.WriteExplanation(std::string(FailureText(kOutOfMemory)) +
                                 ": the undo stopped; what it restored stays, and it can be run "
                                 "again");
    return ExitStatusFor(kOutOfMemory);
  }
}

}  // namespace quorvane
