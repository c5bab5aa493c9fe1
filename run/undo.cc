#include "run/undo.h"

#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/beep_word.h"
#include "platform/file_handle.h"
#include "run/dry_run_file_system.h"
#include "run/journal.h"
#include "run/options.h"
#include "runtime/diagnostics.h"

namespace quorvane {
namespace {

using nlohmann::json;

constexpr char kUnsealedHeader[] =
    "no checksum (\"crc\"): the journal of an older version, whose lines undo cannot check";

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

/// The place a replacement line names, or the error that says what is wrong with it.
std::optional<JournalPlace> PlaceOf(const json& line, size_t number, std::string* error) {
  JournalPlace place;
  place.line = number;
  std::optional<std::string> path = StringField(line, "path");
  if (std::optional<std::string> hex = StringField(line, "path_hex")) path = FromHex(*hex);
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

std::string Plural(int64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

/// The places of one board file and the bytes the run left or found at each of its offsets.
struct Board {
  FileHandle file;  // opened at its first place; error() tells why it could not be
  bool tried = false;
  std::map<int64_t, std::string> known;  // offset: every byte a place had or made there
};

class Undo {
 public:
  Undo(FileSystem& file_system, const Journal& journal, Diagnostics& diagnostics)
      : fs_(file_system), journal_(journal), diagnostics_(diagnostics) {
    for (const JournalPlace& place : journal.places) {
      Board& board = boards_[place.path];
      for (size_t i = 0; i < place.before.size(); ++i) {
        std::string& bytes = board.known[place.offset + static_cast<int64_t>(i)];
        bytes += place.before[i];
        bytes += place.after[i];
      }
    }
  }
  /// Restores the places, last first; returns how many are restored.
  int64_t Run() {
    int64_t restored = 0;
    for (auto place = journal_.places.rbegin(); place != journal_.places.rend(); ++place) {
      restored += Restore(*place) ? 1 : 0;
    }
    for (auto& [path, board] : boards_) {
      if (board.file.is_open()) fs_.SyncData(board.file.fd());
    }
    return restored;
  }

  size_t files() const { return boards_.size(); }

 private:
  Board& Opened(const std::string& path) {
    Board& board = boards_[path];
    if (!board.tried) {
      board.tried = true;
      board.file = FileHandle(fs_, fs_.Open(path, O_RDWR | kOpenRegularOnly, 0));
      FileStatus status;
      if (board.file.is_open() &&
          (fs_.Status(board.file.fd(), &status) != 0 || status.kind != FileKind::kRegular)) {
        board.file = FileHandle(fs_, -EISDIR);
      }
    }
    return board;
  }

  void Leave(const JournalPlace& place, const std::string& what) {
    diagnostics_.Warn(place.path + ": offset " + std::to_string(place.offset) +
                      ": left as it is: " + what);
  }

  bool Restore(const JournalPlace& place) {
    Board& board = Opened(place.path);
    if (!board.file.is_open()) {
      Leave(place, board.file.error() == ENOENT ? "the file is missing"
                                                : std::string("cannot open it: ") +
                                                      std::strerror(board.file.error()));
      return false;
    }
    std::string now(place.before.size(), '\0');
    int64_t got = fs_.ReadAt(board.file.fd(), now.data(), now.size(), place.offset);
    if (got < 0) {
      Leave(place, std::string("cannot read it: ") + std::strerror(static_cast<int>(-got)));
      return false;
    }
    if (static_cast<size_t>(got) < now.size()) {
      Leave(place, "the file is shorter than the place");
      return false;
    }
    for (size_t i = 0; i < now.size(); ++i) {
      if (board.known[place.offset + static_cast<int64_t>(i)].find(now[i]) == std::string::npos) {
        Leave(place, "it holds " + Hex(now) + ", not " + Hex(place.after) + " (\"" +
                         place.after + "\") or the original " + Hex(place.before));
        return false;
      }
    }
    if (now == place.before) return true;
    int64_t written = fs_.WriteAt(board.file.fd(), place.before.data(), place.before.size(), place.offset);
    if (written != static_cast<int64_t>(place.before.size())) {
      Leave(place, std::string("cannot write it: ") +
                       std::strerror(written < 0 ? static_cast<int>(-written) : ENOSPC));
      return false;
    }
    return true;
  }

  FileSystem& fs_;
  const Journal& journal_;
  Diagnostics& diagnostics_;
  std::map<std::string, Board> boards_;
};

/// The whole of the file `name`; false with `error` set when it cannot be read.
bool ReadWhole(FileSystem& fs, const std::string& name, std::string* text, std::string* error) {
  FileHandle file(fs, fs.Open(name, O_RDONLY | kOpenRegularOnly, 0));
  if (!file.is_open()) {
    *error = "cannot read the journal '" + name + "': " + std::strerror(file.error());
    return false;
  }
  text->clear();
  char buffer[1 << 16];
  for (int64_t offset = 0;;) {
    int64_t got = fs.ReadAt(file.fd(), buffer, sizeof buffer, offset);
    if (got < 0) {
      *error = "cannot read the journal '" + name + "': " + std::strerror(static_cast<int>(-got));
      return false;
    }
    if (got == 0) break;
    text->append(buffer, static_cast<size_t>(got));
    offset += got;
  }
  return true;
}

}  // namespace

std::optional<Journal> ReadJournal(std::string_view text, std::string* error) {
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // torn: never synced, so never acted on
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  Journal journal;
  bool ended = false;
  bool said_dry_run = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t number = i + 1;
    const Seal seal = SealOf(lines[i]);
    json line = json::parse(lines[i], nullptr, false);
    if (line.is_discarded()) {
      if (i + 1 == lines.size()) break;  // a last line cut short is no replacement made
      *error = LineError(number, "not JSON");
      return std::nullopt;
    }
    if (!line.is_object()) {
      *error = LineError(number, "not a JSON object");
      return std::nullopt;
    }
    if (seal != Seal::kHolds) {
      *error = LineError(number, seal == Seal::kBroken ? "its checksum (\"crc\") fails"
                                 : i == 0 ? kUnsealedHeader
                                          : "no checksum (\"crc\") as its last field");
      return std::nullopt;
    }
    if (i == 0) {
      auto mark = line.find("quorvane_journal");
      if (mark == line.end() || *mark != 1) {
        *error = LineError(number, "not the header of a quorvane journal");
        return std::nullopt;
      }
      auto dry_run = line.find("dry_run");
      if (dry_run != line.end() && !dry_run->is_boolean()) {
        *error = LineError(number, "a \"dry_run\" that is neither true nor false");
        return std::nullopt;
      }
      said_dry_run = dry_run != line.end();
      journal.dry_run = said_dry_run && dry_run->get<bool>();
      continue;
    }
    if (ended) {
      *error = LineError(number, "a line after the end of the run");
      return std::nullopt;
    }
    if (line.contains("exit_status")) {
      ended = true;
      continue;
    }
    if (line.contains("left_alone") || line.contains("withdrawn")) {
      // The run left that place alone, or never wrote it, after its line was written: nothing
      // to take back there.
      std::optional<std::string> path = StringField(line, "path");
      if (std::optional<std::string> hex = StringField(line, "path_hex")) path = FromHex(*hex);
      auto offset = line.find("offset");
      if (!path || offset == line.end() || !offset->is_number_integer()) {
        *error = LineError(number, "a place left alone without \"path\" and \"offset\"");
        return std::nullopt;
      }
      auto& places = journal.places;
      auto found = std::find_if(places.rbegin(), places.rend(), [&](const JournalPlace& p) {
        return p.path == *path && p.offset == offset->get<int64_t>();
      });
      if (found != places.rend()) places.erase(std::next(found).base());
      continue;
    }
    if (!said_dry_run) {
      *error = LineError(number, "a replacement in a journal whose header has no \"dry_run\"");
      return std::nullopt;
    }
    std::optional<JournalPlace> place = PlaceOf(line, number, error);
    if (!place) return std::nullopt;
    journal.places.push_back(std::move(*place));
  }
  return journal;
}

int RunUndo(const std::string& name, bool dry_run, FileSystem& file_system, ByteSink& out,
            ByteSink& err) {
  std::string text, error;
  if (!ReadWhole(file_system, name, &text, &error)) return AnswerUsageError(error, false);
  std::optional<Journal> journal = ReadJournal(text, &error);
  if (!journal) return AnswerUsageError("'" + name + "' is no journal: " + error, false);
  if (journal->dry_run) {
    return AnswerUsageError("'" + name + "' is the journal of a dry run, which changed nothing",
                            false);
  }
  // A dry undo finds what a real one would, without a byte reaching a board.
  std::unique_ptr<DryRunFileSystem> dry;
  if (dry_run) dry = std::make_unique<DryRunFileSystem>(file_system);
  Diagnostics diagnostics(err);
  Undo undo(dry ? *dry : file_system, *journal, diagnostics);
  const int64_t restored = undo.Run();
  const auto places = static_cast<int64_t>(journal->places.size());
  out.Write((dry_run ? "Would restore " : "Restored ") + std::to_string(restored) + " of " +
            Plural(places, "place") + " in " + Plural(static_cast<int64_t>(undo.files()), "file") +
            "\n");
  diagnostics.WriteWarnings();
  return restored == places ? 0 : kExitPlacesLeft;
}

}  // namespace quorvane
