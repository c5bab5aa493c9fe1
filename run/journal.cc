#include "run/journal.h"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <map>
#include <system_error>
#include <utility>
#include <nlohmann/json.hpp>

#include "run/crc32c.h"
#include "run/version.h"
#include "runtime/console.h"
#include "runtime/run_end.h"
#include "runtime/text.h"

namespace quorvane {
namespace {

using json = nlohmann::ordered_json;

constexpr mode_t kJournalMode = 0600;  // it holds text around every hit: its owner's alone
// Made new, never over another file; every write goes to its end.
constexpr int kJournalFlags = O_WRONLY | O_CREAT | O_EXCL | O_APPEND;
constexpr int kMaxSuffix = 1000;
const Where kJournalWriteSite = Where::current();
// Bytes read past a replacement's context, for the replacements that follow close behind.
constexpr int64_t kJournalReadAhead = 2048;
// Disk room set aside past the bytes about to be written: as many bytes as are written already,
// between these bounds, so that a small journal takes little and a big one few reservations.
constexpr int64_t kLeastRoomAhead = int64_t{1} << 20;
constexpr int64_t kMostRoomAhead = int64_t{16} << 20;
// The journal's writer thread shows the syncer what it wrote after about this many bytes.
constexpr size_t kShownBytes = size_t{1} << 20;

/// A JSON string for `bytes`: as it is when it is UTF-8, else with U+FFFD for what is not.
std::string Dumped(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

/// The object `line` as a sealed line of the journal, without its line end.
std::string Sealed(const json& line) {
  std::string text = Dumped(line);
  text.pop_back();  // the closing brace comes after the checksum
  SealLine(text, 0);
  return text;
}

constexpr std::string_view kSealStart = ",\"crc\":\"";
constexpr size_t kSealLength = kSealStart.size() + 8 + 2;  // the field, 8 hex digits, "}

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

// `time` in UTC, written by strftime's `format`.
std::string UtcText(std::time_t time, const char* format) {
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[64];
  std::strftime(text, sizeof text, format, &utc);
  return text;
}

}  // namespace

std::string IsoTime(std::time_t time) { return UtcText(time, "%Y-%m-%dT%H:%M:%SZ"); }

std::string JournalFileName(std::time_t started) {
  return UtcText(started, "quorvane-%Y%m%dT%H%M%SZ.jsonl");
}

void SealLine(std::string& text, size_t line_start) {
  static constexpr char kDigits[] = "0123456789abcdef";
  uint32_t crc = Crc32c(std::string_view(text).substr(line_start));
  text += kSealStart;
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(crc >> shift) & 15];
  text += "\"}";
}

Seal SealOf(std::string_view line) {
  if (line.size() < kSealLength + 1 || !line.ends_with("\"}")) return Seal::kMissing;
  const std::string_view field = line.substr(line.size() - kSealLength);
  if (!field.starts_with(kSealStart)) return Seal::kMissing;
  uint32_t crc = 0;
  for (char c : field.substr(kSealStart.size(), 8)) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return Seal::kMissing;
    crc = crc << 4 | static_cast<uint32_t>(digit);
  }
  return Crc32c(line.substr(0, line.size() - kSealLength)) == crc ? Seal::kHolds
                                                                  : Seal::kBroken;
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

namespace {

// How each byte of code page 437 stands inside a JSON string, as the library writes the UTF-8
// of its character: up to six bytes, kept in one word so that a byte is written by one store.
struct StringBytes {
  uint64_t bytes[256];
  uint8_t length[256];
};
constexpr size_t kMostStringBytes = 6;  // a control: a backslash, u and four hex digits

// The bytes of a replacement's line context: up to kJournalContext bytes on each side of it,
// within the file.
std::pair<int64_t, int64_t> ContextSpan(const Replacement& r, int64_t file_length) {
  const int64_t end = r.offset + r.length;
  return {std::max<int64_t>(0, r.offset - kJournalContext),
          end + std::clamp<int64_t>(file_length - end, 0, kJournalContext)};
}

const StringBytes& Cp437StringBytes() {
  static const StringBytes table = [] {
    StringBytes t{};
    for (int b = 0; b < 256; ++b) {
      // The library escapes each character on its own, so its string of one character is
      // that character's part of any string.
      std::string one = Dumped(json(Cp437ToUtf8(std::string(1, static_cast<char>(b)))));
      one = one.substr(1, one.size() - 2);
      std::memcpy(&t.bytes[b], one.data(), one.size());
      t.length[b] = static_cast<uint8_t>(one.size());
    }
    return t;
  }();
  return table;
}

// The top bit of each of the eight bytes of `x` (loaded in the processor's order) that does
// not stand in a JSON string as it is: past ASCII, a control, a quote or a backslash; others
// may be set too, but only above the first such byte, which is the one this is asked for.
constexpr uint64_t Escaped(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  auto zero = [&](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return (x & kHighs) | ((x - kOnes * 0x20) & ~x & kHighs) | zero(x ^ (kOnes * '"')) |
         zero(x ^ (kOnes * '\\'));
}

}  // namespace

void AppendCp437String(std::string& text, std::string_view bytes) {
  const StringBytes& table = Cp437StringBytes();
  const size_t start = text.size();
  // Room for the longest escapes, and for the last one's whole word.
  text.resize(start + bytes.size() * kMostStringBytes + 2 + sizeof(uint64_t));
  char* out = text.data() + start;
  *out++ = '"';
  auto put = [&](unsigned char b) {
    std::memcpy(out, &table.bytes[b], sizeof(uint64_t));
    out += table.length[b];
  };
  const char* in = bytes.data();
  const size_t n = bytes.size();
  size_t i = 0;
  // Eight bytes at a time: those before the first to escape are copied as they are.
  while (std::endian::native == std::endian::little && i + 8 <= n) {
    uint64_t word;
    std::memcpy(&word, in + i, sizeof word);
    const uint64_t escaped = Escaped(word);
    std::memcpy(out, &word, sizeof word);  // what follows the first escape is written over
    if (escaped == 0) {
      out += 8;
      i += 8;
      continue;
    }
    const auto plain = static_cast<size_t>(std::countr_zero(escaped) / 8);
    out += plain;
    i += plain;
    put(static_cast<unsigned char>(in[i++]));
  }
  for (; i < n; ++i) put(static_cast<unsigned char>(in[i]));
  *out++ = '"';
  text.resize(static_cast<size_t>(out - text.data()));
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
      FileHandle file(file_system, file_system.Open(path, kJournalFlags, kJournalMode));
      if (file.is_open()) {
        return std::unique_ptr<JournalWriter>(
            new JournalWriter(file_system, std::move(file), path, started));
      }
      if (file.error() != EEXIST) {
        *error = "cannot make the journal '" + path + "': " + std::strerror(file.error());
        return nullptr;
      }
    }
    *error = "cannot make a journal in '" + name + "': every name is taken";
    return nullptr;
  }
  FileHandle file(file_system, file_system.Open(path, kJournalFlags, kJournalMode));
  if (file.error() == EEXIST) {
    *error = "the journal '" + path + "' exists already; a journal is never overwritten";
    return nullptr;
  }
  if (!file.is_open()) {
    *error = "cannot make the journal '" + path + "': " + std::strerror(file.error());
    return nullptr;
  }
  return std::unique_ptr<JournalWriter>(
      new JournalWriter(file_system, std::move(file), path, started));
}

// JSON strings appended to a text through one serializer of the library, kept for the
// maker's life, so that a line costs no allocation once the buffers have grown.
class JournalLineMaker::Strings {
 public:
  explicit Strings(std::string& text)
      : serializer_(nlohmann::detail::output_adapter<char>(text), ' ',
                    json::error_handler_t::replace) {}

  void Put(std::string_view bytes) {
    value_.get_ref<std::string&>().assign(bytes);
    serializer_.dump(value_, false, false, 0);
  }

 private:
  json value_ = json::string_t();
  nlohmann::detail::serializer<json> serializer_;
};

JournalLineMaker::JournalLineMaker(std::vector<std::string> words)
    : words_(std::move(words)), strings_(std::make_unique<Strings>(made_)) {
  for (size_t k = 0; k < words_.size(); ++k) {
    AppendCp437String(word_strings_.emplace_back(), words_[k]);
    if (by_length_.size() <= words_[k].size()) by_length_.resize(words_[k].size() + 1);
    by_length_[words_[k].size()].push_back(k);
  }
  word_strings_.emplace_back("\"\"");  // no word of the list
  for (const std::string& text : word_strings_) {
    longest_word_string_ = std::max(longest_word_string_, text.size());
  }
}

std::string& JournalLines::Room(size_t most) {
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < most) {
    blocks_.emplace_back().reserve(std::max(kBlockBytes, most));
  }
  return blocks_.back();
}

void JournalLines::Append(JournalLines other) {
  for (std::string& block : other.blocks_) blocks_.push_back(std::move(block));
}

JournalLines JournalLines::TakeBlocks(size_t from, size_t to) {
  JournalLines part;
  for (size_t b = from; b < to && b < blocks_.size(); ++b) {
    part.blocks_.push_back(std::move(blocks_[b]));
  }
  return part;
}

bool JournalLineMaker::Append(const Replacement& r, int64_t file_length, JournalLines& lines) {
  // The longest the line can be: every string escaped at its longest, and the fixed fields.
  const size_t most = fields_.size() + longest_word_string_ + 8 * static_cast<size_t>(r.length) +
                      kMostStringBytes * static_cast<size_t>(std::max<int64_t>(r.context_length, 0)) +
                      128;
  return Append(r, file_length, lines.Room(most));
}

JournalLineMaker::~JournalLineMaker() = default;

Expected<> JournalLineMaker::AppendAll(std::span<const Replacement> replacements,
                                       int64_t file_length, const CheckedBoardReader& read,
                                       JournalLines& lines) {
  return AppendAll(replacements, 0, replacements.size(), file_length, read, lines);
}

Expected<> JournalLineMaker::AppendAll(std::span<const Replacement> replacements, size_t first,
                                       size_t end, int64_t file_length,
                                       const CheckedBoardReader& read, JournalLines& lines) {
  std::string stretch;
  for (size_t i = first; i < end && i < replacements.size(); ++i) {
    const Replacement& r = replacements[i];
    if (Append(r, file_length, lines)) continue;
    // Its bytes as they stand before it: the file's, with the replacements before it applied.
    const auto [from, to] = ContextSpan(r, file_length);
    stretch.resize(static_cast<size_t>(to - from));
    if (Expected<> got = read(from, stretch.data(), stretch.size()); !got) return got;
    for (const Replacement& earlier : replacements.first(i)) {
      const int64_t low = std::max(from, earlier.offset);
      const int64_t high = std::min(to, earlier.offset + earlier.length);
      if (low < high) {
        std::memcpy(stretch.data() + (low - from), earlier.text + (low - earlier.offset),
                    static_cast<size_t>(high - low));
      }
    }
    const size_t most = fields_.size() + longest_word_string_ +
                        8 * static_cast<size_t>(r.length) + kMostStringBytes * stretch.size() + 128;
    Append(r, std::string_view(stretch).substr(static_cast<size_t>(r.offset - from),
                                               static_cast<size_t>(r.length)),
           stretch, lines.Room(most));
  }
  return {};
}

bool JournalLineMaker::Append(const Replacement& r, int64_t file_length, std::string& text) {
  const auto [from, to] = ContextSpan(r, file_length);
  if (r.context == nullptr || r.context_offset != from ||
      r.context_offset + r.context_length != to) {
    return false;
  }
  const std::string_view context(r.context, static_cast<size_t>(r.context_length));
  Append(r, context.substr(static_cast<size_t>(r.offset - from), static_cast<size_t>(r.length)),
         context, text);
  return true;
}

void JournalLineMaker::Append(const Replacement& r, std::string_view before,
                              std::string_view context, std::string& text) {
  using namespace std::string_view_literals;
  static constexpr char kDigits[] = "0123456789abcdef";
  const size_t start = text.size();
  text += fields_;
  text += ",\"offset\":"sv;
  char number[24];
  text.append(number, std::to_chars(number, number + sizeof number, r.offset).ptr);
  text += ",\"word\":"sv;
  text += word_strings_[WordAt(before)];
  text += ",\"before\":\""sv;
  const size_t hex_at = text.size();
  text.resize(hex_at + 2 * before.size());
  char* hex = text.data() + hex_at;
  for (char c : before) {
    *hex++ = kDigits[static_cast<unsigned char>(c) >> 4];
    *hex++ = kDigits[static_cast<unsigned char>(c) & 15];
  }
  text += "\",\"after\":"sv;
  const std::string_view after(r.text, static_cast<size_t>(r.length));
  // The beep words are ASCII, which reads the same in code page 437 and in UTF-8.
  if (std::all_of(after.begin(), after.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    AppendCp437String(text, after);
  } else {
    strings_->Put(after);
    text += made_;
    made_.clear();
  }
  text += ",\"context\":"sv;
  AppendCp437String(text, context);
  if (fields_.empty()) {
    text += "}\n"sv;
    return;
  }
  SealLine(text, start);
  text += '\n';
}

JournalWriter::JournalWriter(FileSystem& file_system, FileHandle file, std::string path,
                             std::time_t started)
    : file_system_(file_system),
      journal_file_(std::move(file)),
      path_(std::move(path)),
      started_(started),
      lines_(std::make_unique<JournalLineMaker>(std::vector<std::string>{})) {}

void JournalWriter::WriteOnThreads() {
  std::lock_guard lock(disk_mutex_);
  if (threaded_ || broken_ || thread_.joinable() || !file_system_.ServesThreads()) return;
  try {
    thread_ = std::thread([this] { WriteOnThread(); });
  } catch (const std::system_error&) {
    return;  // no thread to be had: the lines are written and synced by whoever waits for them
  }
  try {
    syncer_ = std::thread([this] { SyncOnThread(); });
  } catch (const std::system_error&) {
    stopping_ = true;
    to_thread_.notify_all();
    disk_mutex_.unlock();
    thread_.join();
    disk_mutex_.lock();
    stopping_ = false;
    written_all_ = false;
    return;
  }
  threaded_ = true;
}

size_t JournalLineMaker::WordAt(std::string_view before) const {
  // The listed word that stands there; where a replacement of the same pass overlapping it
  // came first, the first listed word of its length.
  if (before.size() >= by_length_.size() || by_length_[before.size()].empty()) {
    return words_.size();
  }
  const std::vector<size_t>& same_length = by_length_[before.size()];
  for (size_t k : same_length) {
    if (HoldsExpected(before.data(), words_[k].data(), static_cast<int64_t>(before.size()))) {
      return k;
    }
  }
  return same_length.front();
}

JournalWriter::~JournalWriter() {
  StopThread();
  // The room set aside and not written stays the journal's no longer than the run.
  if (reserved_ > written_) (void)file_system_.GiveBackRoom(journal_file_.fd());
}

void JournalWriter::Begin(const std::string& directory, bool board_mode, bool dry_run,
                          const std::vector<std::string>& words) {
  lines_ = std::make_unique<JournalLineMaker>(words);
  json header = {{"quorvane_journal", 1}, {"version", QUORVANE_RELEASE}};
  header["started"] = IsoTime(started_);
  PutPath(header, "directory", file_system_.ShownPath(directory));
  header["mode"] = board_mode ? "board" : "single";
  header["dry_run"] = dry_run;
  json listed = json::array();
  for (const std::string& word : words) listed.push_back(Cp437ToUtf8(word));
  header["words"] = listed;
  const JournalRunOptions& o = options_;
  if (o.whole_words || o.except || o.max_words != 20 || o.list || o.utf8_words) {
    json options = {{"whole_words", o.whole_words}, {"max_words", o.max_words},
                    {"list", o.list}, {"utf8_words", o.utf8_words}};
    if (o.except) {
      PutPath(options, "except", *o.except);
      json exceptions = json::array();
      for (const std::string& word : o.exceptions) exceptions.push_back(Cp437ToUtf8(word));
      options["exceptions"] = exceptions;
    }
    header["options"] = options;
  }
  header_ = Dumped(header);
  header_.pop_back();  // sealed when written, with the directory of the boards
}

std::string JournalFileFields(const FileSystem& file_system, std::string_view shown_name,
                              const std::string& path) {
  json fields = json::object();
  fields["file"] = Cp437ToUtf8(shown_name);
  // As the host's tools, and the undo, take it.
  PutPath(fields, "path", file_system.ShownPath(path));
  std::string text = Dumped(fields);
  text.pop_back();  // the lines go on after these fields
  return text;
}

void JournalWriter::SetFile(const std::string& shown_name, const std::string& path,
                            int64_t length) {
  file_ = shown_name;
  file_path_ = file_system_.ShownPath(path);
  file_length_ = length;
  file_fields_ = JournalFileFields(file_system_, shown_name, path);
  if (!header_written_ && base_.empty()) base_ = DirectoryOf(file_path_);
}

std::string JournalWriter::DirectoryOf(const std::string& path) const {
  size_t end = path.size();
  while (end > 0 && !file_system_.IsSeparator(path[end - 1])) --end;
  if (end == 0) return "";
  // The root, or a drive's root, keeps its separator.
  const bool root = end == 1 || (end == 3 && path[1] == ':');
  return path.substr(0, root ? end : end - 1);
}

void JournalWriter::StartLine() {
  if (header_written_) return;
  header_written_ = true;
  if (header_.empty()) {
    pending_ += Sealed(json{{"quorvane_journal", 1}});
    pending_ += '\n';
    return;
  }
  const size_t start = pending_.size();
  pending_ += header_;
  if (!base_.empty()) {
    // Undo opens nothing that does not lie below it.
    json fields = json::object();
    PutPath(fields, "base", base_);
    const std::string text = Dumped(fields);
    pending_ += ',';
    pending_.append(text, 1, text.size() - 2);
  }
  SealLine(pending_, start);
  pending_ += '\n';
}

void JournalWriter::Append(const std::string& line) {
  StartLine();
  pending_ += line;
  pending_ += '\n';
}

bool JournalWriter::Commit(int* error) {
  bool synced = false;
  *error = SyncedTo(Send(), true, &synced);
  return *error == 0;
}

JournalWriter::Ticket JournalWriter::Send() {
  if (!pending_.empty()) {
    staged_.push_back(std::move(pending_));
    pending_.clear();
  }
  if (staged_.empty()) return handed_;
  {
    std::lock_guard lock(disk_mutex_);
    for (std::string& block : staged_) {
      handed_ += static_cast<Ticket>(block.size());
      sent_.push_back(std::move(block));
    }
  }
  staged_.clear();
  to_thread_.notify_one();
  return handed_;
}

void JournalWriter::ReserveRoomFor(const std::vector<std::string>& blocks) {
  int64_t bytes = 0;
  for (const std::string& text : blocks) bytes += static_cast<int64_t>(text.size());
  if (!reserving_ || written_ + bytes <= reserved_) return;
  const int64_t from = std::max(reserved_, written_);
  const int64_t to =
      written_ + bytes + std::clamp<int64_t>(written_, kLeastRoomAhead, kMostRoomAhead);
  // Where room cannot be set aside, the writes take their own, and fail as they would have.
  if (file_system_.ReserveRoom(journal_file_.fd(), from, to - from) != 0) {
    reserving_ = false;
    return;
  }
  reserved_ = to;
}

int JournalWriter::WriteBlocks(std::vector<std::string>& blocks) {
  ReserveRoomFor(blocks);
  for (size_t block = 0; block < blocks.size(); ++block) {
    std::string& text = blocks[block];
    size_t done = 0;
    while (done < text.size()) {
      int64_t written =
          file_system_.WriteAt(journal_file_.fd(), text.data() + done, text.size() - done, written_);
      if (written <= 0) {
        text.erase(0, done);
        blocks.erase(blocks.begin(), blocks.begin() + static_cast<ptrdiff_t>(block));
        return written < 0 ? static_cast<int>(-written) : ENOSPC;
      }
      done += static_cast<size_t>(written);
      written_ += written;
    }
  }
  blocks.clear();
  return 0;
}

int JournalWriter::SyncedTo(Ticket ticket, bool wait, bool* synced) {
  std::unique_lock lock(disk_mutex_);
  if (threaded_) {
    if (wait) from_thread_.wait(lock, [&] { return synced_ >= ticket || failed_ != 0; });
    *synced = synced_ >= ticket;
    if (failed_ == 0) return 0;
    // The thread ended at the failure, which is told once; what it left is written here
    // from now on.
    const int error = std::exchange(failed_, 0);
    threaded_ = false;
    lock.unlock();
    thread_.join();
    syncer_.join();
    return error;
  }
  *synced = synced_ >= ticket;
  if (*synced) return 0;
  if (ahead_error_ != 0) return std::exchange(ahead_error_, 0);  // met writing them ahead
  // What is not written stays handed, in order, for the next try.
  if (const int error = WriteBlocks(sent_); error != 0) return error;
  if (const int error = file_system_.SyncData(journal_file_.fd()); error != 0) return -error;
  synced_ = written_;
  *synced = synced_ >= ticket;
  return 0;
}

void JournalWriter::WriteOnThread() {
  std::unique_lock lock(disk_mutex_);
  while (true) {
    to_thread_.wait(lock, [&] { return stopping_ || broken_ || !sent_.empty(); });
    if (broken_ || sent_.empty()) {  // a failure, or stopping with everything handed written
      written_all_ = true;
      to_syncer_.notify_all();
      return;
    }
    std::vector<std::string> blocks = std::move(sent_);
    sent_.clear();
    lock.unlock();
    // Written about a mebibyte at a time, each part shown to the syncer once written: the first
    // lines of a long hand-off reach the disk while the rest is written, and each part's memory
    // is given back as it goes.
    std::vector<std::string> part;
    size_t next = 0;
    int error = 0;
    while (next < blocks.size()) {
      part.clear();
      size_t bytes = 0;
      while (next < blocks.size() && (part.empty() || bytes < kShownBytes)) {
        bytes += blocks[next].size();
        part.push_back(std::move(blocks[next++]));
      }
      error = WriteBlocks(part);
      if (error != 0) break;
      lock.lock();
      written_shown_ = written_;
      to_syncer_.notify_all();
      if (told_) told_();
      lock.unlock();
    }
    lock.lock();
    if (error != 0) {
      // What is left goes before what was handed meanwhile.
      for (; next < blocks.size(); ++next) part.push_back(std::move(blocks[next]));
      for (std::string& later : sent_) part.push_back(std::move(later));
      sent_ = std::move(part);
      Break(error);
      return;
    }
  }
}

void JournalWriter::SyncOnThread() {
  // Syncs what is written while the next lines are being written: a sync holds no lock that a
  // write takes, so the two overlap.
  std::unique_lock lock(disk_mutex_);
  while (true) {
    to_syncer_.wait(lock, [&] { return broken_ || written_shown_ > synced_ || written_all_; });
    if (broken_ || written_shown_ == synced_) return;
    const Ticket written = written_shown_;
    lock.unlock();
    const int error = file_system_.SyncData(journal_file_.fd());
    lock.lock();
    if (error != 0) return Break(-error);
    synced_ = written;
    from_thread_.notify_all();
    if (told_) told_();
  }
}

void JournalWriter::Break(int error) {
  if (!broken_) failed_ = error;
  broken_ = true;
  to_thread_.notify_all();
  to_syncer_.notify_all();
  from_thread_.notify_all();
  if (told_) told_();
}

void JournalWriter::StopThread() {
  {
    std::lock_guard lock(disk_mutex_);
    stopping_ = true;
  }
  to_thread_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (syncer_.joinable()) syncer_.join();
}

void JournalWriter::TellOfSyncs(std::function<void()> told) {
  std::lock_guard lock(disk_mutex_);
  told_ = std::move(told);
}

bool JournalWriter::Synced(Ticket ticket, Files& files) {
  bool synced = false;
  if (const int error = SyncedTo(ticket, false, &synced); error != 0) {
    files.RaiseWriteErrorOn(path_, path_, error, kJournalWriteSite);
  }
  return synced;
}

bool JournalWriter::WriteAhead() {
  std::lock_guard lock(disk_mutex_);
  if (threaded_) return true;
  if (ahead_error_ != 0) return false;
  // What is not written stays handed, in order, for the next try.
  if (const int error = WriteBlocks(sent_); error != 0) {
    ahead_error_ = error;
    return false;
  }
  if (written_ > writeback_started_) {
    (void)file_system_.StartWriteback(journal_file_.fd(), writeback_started_,
                                      written_ - writeback_started_);
    writeback_started_ = written_;
  }
  return true;
}

bool JournalWriter::Written(Ticket ticket) {
  std::lock_guard lock(disk_mutex_);
  return (threaded_ ? written_shown_ : written_) >= ticket;
}

bool JournalWriter::WaitSynced(Ticket ticket) {
  std::unique_lock lock(disk_mutex_);
  if (threaded_) {
    from_thread_.wait(lock, [&] { return synced_ >= ticket || broken_ || !threaded_; });
  }
  if (synced_ >= ticket || threaded_ || broken_) return synced_ >= ticket;
  // Without the journal's threads the caller writes and syncs them; a failure is kept, to be
  // raised by the next Synced or AwaitSynced.
  if (ahead_error_ != 0) return false;
  if (const int error = WriteBlocks(sent_); error != 0) {
    ahead_error_ = error;
    return false;
  }
  if (const int error = file_system_.SyncData(journal_file_.fd()); error != 0) {
    ahead_error_ = -error;
    return false;
  }
  synced_ = written_;
  return synced_ >= ticket;
}

void JournalWriter::AwaitSynced(Ticket ticket, Files& files) {
  bool synced = false;
  if (const int error = SyncedTo(ticket, true, &synced); error != 0) {
    files.RaiseWriteErrorOn(path_, path_, error, kJournalWriteSite);
  }
}

void JournalWriter::Record(std::span<const Replacement> replacements, const BoardReader& read,
                           Files& files) {
  if (replacements.empty()) return;
  // `read` raises what it cannot read: the lines are staged whole, or the failure is raised.
  const Expected<> staged =
      Stage(replacements, [&read](int64_t offset, char* buffer, size_t count) {
        read(offset, buffer, count);
        return Expected<>();
      });
  if (staged) Flush(files);
}

void JournalWriter::Flush(Files& files) { AwaitSynced(Send(), files); }

Expected<> JournalWriter::Stage(std::span<const Replacement> replacements,
                                const CheckedBoardReader& read) {
  if (replacements.empty()) return {};
  StartLine();
  const size_t mark = pending_.size();
  Expected<> staged;
  try {
    staged = StageLines(replacements, read);
  } catch (const std::exception&) {  // a Failure `read` raised, or memory ran out
    pending_.resize(mark);
    throw;
  }
  if (!staged) pending_.resize(mark);
  return staged;
}

void JournalWriter::StageMade(std::string_view made) {
  StartLine();
  for (size_t at = 0; at < made.size();) {
    const size_t end = made.find('\n', at) + 1;
    AppendPlace(made.substr(at, end - at));
    at = end;
  }
}

void JournalWriter::StageSealed(JournalLines lines) {
  StartLine();
  if (!pending_.empty()) {
    staged_.push_back(std::move(pending_));
    pending_.clear();
  }
  for (std::string& block : lines.Take()) staged_.push_back(std::move(block));
}

void JournalWriter::AppendPlace(std::string_view made) {
  const size_t start = pending_.size();
  pending_ += file_fields_;
  pending_ += made.substr(0, made.size() - 2);  // without its "}\n"
  SealLine(pending_, start);
  pending_ += '\n';
}

Expected<> JournalWriter::StageLines(std::span<const Replacement> replacements,
                                     const CheckedBoardReader& read) {
  // The bytes around each replacement as they stand before it: read from the file a stretch at
  // a time, with the replacements of the batch before it applied, since they have not reached
  // the file yet.
  std::string& stretch = stretch_;
  // The end of `r` and `more` bytes after it, within the file.
  auto reach = [this](const Replacement& r, int64_t more) {
    const int64_t end = r.offset + r.length;
    return end + std::clamp<int64_t>(file_length_ - end, 0, more);
  };
  int64_t low = 0, high = 0;  // stretch holds bytes [low, high)
  std::map<int64_t, const Replacement*> applied;
  int64_t longest = 0;
  auto load = [&](const Replacement& r) -> Expected<> {
    low = std::max<int64_t>(0, r.offset - kJournalContext);
    high = reach(r, kJournalContext + kJournalReadAhead);
    stretch.resize(static_cast<size_t>(high - low));
    Expected<> read_now = read(low, stretch.data(), stretch.size());
    if (!read_now) return read_now;
    for (auto it = applied.lower_bound(low - longest + 1); it != applied.end() && it->first < high;
         ++it) {
      const Replacement& earlier = *it->second;
      const int64_t from = std::max(low, earlier.offset);
      const int64_t to = std::min(high, earlier.offset + earlier.length);
      if (from < to) {
        std::memcpy(stretch.data() + (from - low), earlier.text + (from - earlier.offset),
                    static_cast<size_t>(to - from));
      }
    }
    return read_now;
  };

  // The lines are put together here, each string written by the library's serializer, with
  // the fields that stay the same for the file made once: a batch can hold thousands.
  for (const Replacement& r : replacements) {
    const auto length = static_cast<size_t>(r.length);
    const int64_t context_from = std::max<int64_t>(0, r.offset - kJournalContext);
    const int64_t context_to = reach(r, kJournalContext);
    std::string_view before, context;
    if (r.context != nullptr && r.context_offset == context_from &&
        r.context_offset + r.context_length == context_to) {
      // The censor handed out the bytes as they stood.
      context = std::string_view(r.context, static_cast<size_t>(r.context_length));
      before = context.substr(static_cast<size_t>(r.offset - context_from), length);
    } else {
      if (context_from < low || context_to > high) {
        Expected<> loaded = load(r);
        if (!loaded) return loaded;
      }
      const auto at = static_cast<size_t>(r.offset - low);
      before = std::string_view(stretch.data() + at, length);
      context = std::string_view(stretch).substr(static_cast<size_t>(context_from - low),
                                                 static_cast<size_t>(context_to - context_from));
    }
    made_.clear();
    lines_->Append(r, before, context, made_);
    AppendPlace(made_);
    // The stretch read holds the replacement from here on, as the file will.
    const int64_t from = std::max(low, r.offset);
    const int64_t to = std::min(high, r.offset + r.length);
    if (from < to) {
      std::memcpy(stretch.data() + (from - low), r.text + (from - r.offset),
                  static_cast<size_t>(to - from));
    }
    applied[r.offset] = &r;
    longest = std::max(longest, r.length);
  }
  return {};
}

void JournalWriter::LeftAlone(int64_t offset) {
  json line = {{"left_alone", true}};
  PutPath(line, "path", file_path_);
  line["offset"] = offset;
  Append(Sealed(line));
}

void JournalWriter::Withdraw(const std::string& path, std::span<const int64_t> offsets) {
  if (offsets.empty()) return;
  json line = {{"withdrawn", true}};
  PutPath(line, "path", file_system_.ShownPath(path));
  for (int64_t offset : offsets) {
    line["offset"] = offset;
    Append(Sealed(line));
  }
}

void JournalWriter::WithdrawUnstored(const std::string& path,
                                     std::span<const Replacement> replacements) {
  std::vector<int64_t> offsets;
  for (const Replacement& r : replacements) {
    if (r.state != PlaceState::kStored) offsets.push_back(r.offset);
  }
  Withdraw(path, offsets);
}

Expected<> JournalWriter::End(const std::string& line) {
  if (ended_) return {};
  ended_ = true;
  Append(line);
  int error = 0;
  // The end line only tells how the run ended; without it the journal still covers every
  // place written, and the run's own status stands: the caller tells of it.
  if (!Commit(&error)) return Problem{error, "its end line did not reach the disk"};
  return {};
}

Expected<> JournalWriter::EndWithSummary(int64_t bytes, int64_t boards, int64_t replaced) {
  return End(Sealed({{"summary", {{"bytes", bytes}, {"boards", boards}, {"replaced", replaced}}},
                     {"exit_status", 0}}));
}

Expected<> JournalWriter::EndWithStatus(int exit_status) {
  if (exit_status == kExitEarlyEnd) {
    return End(Sealed({{"early_end", true}, {"exit_status", exit_status}}));
  }
  const auto code = static_cast<FailureCode>(exit_status);
  json reason = {{"code", code}, {"message", std::string(FailureText(code))}};
  return End(Sealed({{"failure", reason}, {"exit_status", exit_status}}));
}

Expected<> JournalWriter::EndWithFailure(const Failure& failure, int exit_status,
                                   std::string_view explanation) {
  json reason = {{"code", failure.code()}, {"message", std::string(FailureText(failure.code()))}};
  reason["file"] = file_.empty() ? json(nullptr) : json(Cp437ToUtf8(file_));
  reason["reason"] = std::string(explanation);
  return End(Sealed({{"failure", reason}, {"exit_status", exit_status}}));
}

}  // namespace quorvane
