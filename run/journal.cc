#include "run/journal.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "run/version.h"
#include "runtime/console.h"
#include "runtime/run_end.h"
#include "runtime/text.h"

namespace quorvane {
namespace {

using json = nlohmann::ordered_json;

constexpr mode_t kJournalMode = 0644;
constexpr int kMaxSuffix = 1000;
const Where kJournalWriteSite = Where::current();

/// A JSON string for `bytes`: as it is when it is UTF-8, else with U+FFFD for what is not.
std::string Dumped(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool IsUtf8(const std::string& bytes) {
  try {
    (void)json(bytes).dump();
    return true;
  } catch (const json::type_error&) {
    return false;
  }
}

/// `path` as the journal names it: as it is, or in hex beside it when it is not UTF-8.
void PutPath(json& line, const char* key, const std::string& path) {
  line[key] = path;
  if (!IsUtf8(path)) line[std::string(key) + "_hex"] = Hex(path);
}

}  // namespace

std::string IsoTime(std::time_t time) {
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string JournalFileName(std::time_t started) {
  std::tm utc{};
  gmtime_r(&started, &utc);
  char text[64];
  std::strftime(text, sizeof text, "quorvane-%Y%m%dT%H%M%SZ.jsonl", &utc);
  return text;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

std::unique_ptr<JournalWriter> JournalWriter::Create(FileSystem& file_system,
                                                     const std::string& name,
                                                     std::time_t started, std::string* error) {
  FileStatus status;
  const bool directory =
      file_system.StatusOf(name, &status) == 0 && status.kind == FileKind::kDirectory;
  std::string path = name;
  if (directory) {
    std::string base = JournalFileName(started);
    std::string stem = base.substr(0, base.size() - std::strlen(".jsonl"));
    std::string folder = name.ends_with('/') ? name : name + "/";
    for (int suffix = 0; suffix <= kMaxSuffix; ++suffix) {
      path = folder + (suffix == 0 ? base : stem + "-" + std::to_string(suffix) + ".jsonl");
      int fd = file_system.Open(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND, kJournalMode);
      if (fd >= 0) {
        return std::unique_ptr<JournalWriter>(new JournalWriter(file_system, fd, path, started));
      }
      if (fd != -EEXIST) {
        *error = "cannot make the journal '" + path + "': " + std::strerror(-fd);
        return nullptr;
      }
    }
    *error = "cannot make a journal in '" + name + "': every name is taken";
    return nullptr;
  }
  int fd = file_system.Open(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND, kJournalMode);
  if (fd == -EEXIST) {
    *error = "the journal '" + path + "' exists already; a journal is never overwritten";
    return nullptr;
  }
  if (fd < 0) {
    *error = "cannot make the journal '" + path + "': " + std::strerror(-fd);
    return nullptr;
  }
  return std::unique_ptr<JournalWriter>(new JournalWriter(file_system, fd, path, started));
}

JournalWriter::JournalWriter(FileSystem& file_system, int fd, std::string path,
                             std::time_t started)
    : file_system_(file_system), fd_(fd), path_(std::move(path)), started_(started) {}

const std::string& JournalWriter::WordAt(std::string_view before) const {
  // The listed word that stands there; where a replacement of the same pass overlapping it
  // came first, the first listed word of its length.
  const std::string* same_length = nullptr;
  for (const std::string& word : words_) {
    if (word.size() != before.size()) continue;
    if (UpperCase(before) == word) return word;
    if (same_length == nullptr) same_length = &word;
  }
  static const std::string kNone;
  return same_length != nullptr ? *same_length : kNone;
}

JournalWriter::~JournalWriter() { file_system_.Close(fd_); }

void JournalWriter::Begin(const std::string& directory, bool board_mode, bool dry_run,
                          const std::vector<std::string>& words) {
  words_ = words;
  json header = {{"quorvane_journal", 1}, {"version", QUORVANE_RELEASE}};
  header["started"] = IsoTime(started_);
  PutPath(header, "directory", directory);
  header["mode"] = board_mode ? "board" : "single";
  header["dry_run"] = dry_run;
  json listed = json::array();
  for (const std::string& word : words) listed.push_back(Cp437ToUtf8(word));
  header["words"] = listed;
  header_ = Dumped(header);
}

void JournalWriter::SetFile(const std::string& shown_name, const std::string& path,
                            int64_t length) {
  file_ = shown_name;
  file_path_ = path;
  file_length_ = length;
}

void JournalWriter::Append(const std::string& line) {
  if (!header_written_) {
    pending_ += header_.empty() ? Dumped(json{{"quorvane_journal", 1}}) : header_;
    pending_ += '\n';
    header_written_ = true;
  }
  pending_ += line;
  pending_ += '\n';
}

bool JournalWriter::Commit(int* error) {
  size_t done = 0;
  while (done < pending_.size()) {
    int64_t written =
        file_system_.WriteAt(fd_, pending_.data() + done, pending_.size() - done, written_);
    if (written <= 0) {
      *error = written < 0 ? static_cast<int>(-written) : ENOSPC;
      pending_.erase(0, done);
      return false;
    }
    done += static_cast<size_t>(written);
    written_ += written;
  }
  pending_.clear();
  int synced = file_system_.SyncData(fd_);
  if (synced != 0) *error = -synced;
  return synced == 0;
}

void JournalWriter::Record(std::span<const Replacement> replacements, const BoardReader& read,
                           Files& files) {
  if (replacements.empty()) return;
  // One read of the stretch the batch touches, with its context; each replacement is then
  // applied to it in turn, so that the next one sees the bytes as they will stand.
  int64_t low = replacements.front().offset;
  int64_t high = low;
  for (const Replacement& r : replacements) {
    low = std::min(low, r.offset);
    high = std::max(high, r.offset + r.length);
  }
  low = std::max<int64_t>(0, low - kJournalContext);
  high = std::min(file_length_, high + kJournalContext);
  std::string stretch(static_cast<size_t>(high - low), '\0');
  read(low, stretch.data(), stretch.size());

  json line;
  for (const Replacement& r : replacements) {
    const auto at = static_cast<size_t>(r.offset - low);
    const auto length = static_cast<size_t>(r.length);
    const std::string_view before(stretch.data() + at, length);
    const size_t from = at - static_cast<size_t>(std::min<int64_t>(kJournalContext, r.offset - low));
    const size_t to = std::min(stretch.size(), at + length + kJournalContext);
    line = json::object();
    line["file"] = Cp437ToUtf8(file_);
    PutPath(line, "path", file_path_);
    line["offset"] = r.offset;
    line["word"] = Cp437ToUtf8(WordAt(before));
    line["before"] = Hex(before);
    line["after"] = std::string(r.text, length);
    line["context"] = Cp437ToUtf8(std::string_view(stretch.data() + from, to - from));
    Append(Dumped(line));
    std::memcpy(stretch.data() + at, r.text, length);
  }
  int error = 0;
  if (!Commit(&error)) files.RaiseWriteErrorOn(path_, path_, error, kJournalWriteSite);
}

void JournalWriter::LeftAlone(int64_t offset) {
  json line = {{"left_alone", true}};
  PutPath(line, "path", file_path_);
  line["offset"] = offset;
  Append(Dumped(line));
}

void JournalWriter::End(const std::string& line) {
  if (ended_) return;
  ended_ = true;
  Append(line);
  int error = 0;
  Commit(&error);
}

void JournalWriter::EndWithSummary(int64_t bytes, int64_t boards, int64_t replaced) {
  End(Dumped({{"summary", {{"bytes", bytes}, {"boards", boards}, {"replaced", replaced}}},
              {"exit_status", 0}}));
}

void JournalWriter::EndWithStatus(int exit_status) {
  if (exit_status == kExitEarlyEnd) {
    End(Dumped({{"early_end", true}, {"exit_status", exit_status}}));
    return;
  }
  const auto code = static_cast<FailureCode>(exit_status);
  json reason = {{"code", code}, {"message", std::string(FailureText(code))}};
  End(Dumped({{"failure", reason}, {"exit_status", exit_status}}));
}

void JournalWriter::EndWithFailure(const Failure& failure, int exit_status) {
  json reason = {{"code", failure.code()}, {"message", std::string(FailureText(failure.code()))}};
  reason["file"] = file_.empty() ? json(nullptr) : json(Cp437ToUtf8(file_));
  reason["reason"] = FailureReport(failure.code(), failure.site());
  End(Dumped({{"failure", reason}, {"exit_status", exit_status}}));
}

}  // namespace quorvane
