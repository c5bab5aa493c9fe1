#include "runtime/console.h"

#include <algorithm>
#include <array>

#include "platform/process.h"
#include "platform/standard_streams.h"
#include "platform/terminal.h"

namespace quorvane {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kClearToEnd = "\x1b[K";
constexpr char kBell = '\x07';
constexpr char kUnknownShown = '?';
constexpr char32_t kUnknownCell = 0xFFFFFFFF;
constexpr int64_t kDefaultWidth = 80;
constexpr int64_t kFieldWidth = 4;  // "###%"
constexpr size_t kBufferLimit = 64 * 1024;
constexpr int64_t kScreenFlushNs = 40'000'000;

// Code page 437 as shown on the console: the graphic glyphs of the control bytes 0x00 to 0x1F
// (0x00 as a blank), and the upper half 0x80 to 0xFF. 0x7F shows as a house.
constexpr std::u32string_view kLowGlyphs = U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
constexpr char32_t kDeleteGlyph = U'⌂';
constexpr std::u32string_view kHighGlyphs =
    U"ÇüéâäàåçêëèïîìÄÅ"
    U"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    U"áíóúñÑªº¿⌐¬½¼¡«»"
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    U"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"αßΓπΣσµτΦΘΩδ∞φε∩"
    U"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
static_assert(kLowGlyphs.size() == 0x20 && kHighGlyphs.size() == 0x80);

constexpr std::array<char32_t, 256> Cp437Glyphs() {
  std::array<char32_t, 256> glyphs;
  for (unsigned byte = 0; byte < 256; ++byte) {
    char32_t code = byte;
    if (byte < 0x20) code = kLowGlyphs[byte];
    if (byte == 0x7F) code = kDeleteGlyph;
    if (byte >= 0x80) code = kHighGlyphs[byte - 0x80];
    glyphs[byte] = code;
  }
  return glyphs;
}
constexpr std::array<char32_t, 256> kCp437 = Cp437Glyphs();

char32_t Cp437Cell(char byte) { return kCp437[static_cast<unsigned char>(byte)]; }

template <typename Text>
void AppendUtf8(Text& text, char32_t code) {
  auto put = [&text](unsigned value) { text += static_cast<char>(value); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

// Characters that surely take one column of a terminal and are no controls: printable ASCII,
// Latin, Greek, Cyrillic, Armenian and the punctuation and symbols of their blocks. Others (wide,
// combining, format characters) are not shown from a name's UTF-8.
bool OneColumn(char32_t code) {
  return (code >= 0x20 && code < 0x7F) || (code >= 0xA0 && code < 0x300) ||
         (code >= 0x370 && code < 0x590) || (code >= 0x1E00 && code < 0x2000) ||
         (code >= 0x20A0 && code < 0x20C0);
}

// Decodes `bytes` as UTF-8 into `cells`; false at the first byte that is not.
bool DecodeUtf8(std::string_view bytes, std::u32string& cells) {
  for (size_t i = 0; i < bytes.size();) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                    : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return false;
    cells += code;
    i += length;
  }
  return true;
}

// The decimal digits of `value`'s magnitude, written backwards from `end`; returns the start.
char* Digits(int64_t value, char* end) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : value;
  do {
    *--end = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  return end;
}

// The progress field to a stream, printed after every block: three positions and "%", for
// values 0 to 999 (StreamProgressField tells); others take PrintField's general steps.
bool StreamProgressField(const ConsoleSettings& settings, std::string_view format,
                         int64_t value) {
  return settings.destination == Destination::kStream && value >= 0 && value < 1000 &&
         format == "###%";
}

std::array<char, kFieldWidth> ProgressFieldBytes(int64_t value) {
  const auto digits = static_cast<unsigned>(value);
  std::array<char, kFieldWidth> field = {' ', ' ', static_cast<char>('0' + digits % 10), '%'};
  if (digits >= 10) field[1] = static_cast<char>('0' + digits / 10 % 10);
  if (digits >= 100) field[0] = static_cast<char>('0' + digits / 100);
  return field;
}

int64_t NowNs() { return CoarseNanoseconds(); }

}  // namespace

void Console::Pending::reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  auto data = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

void Console::Pending::Grow(size_t count) { reserve(std::max(2 * capacity_, size_ + count)); }

void FdSink::Write(std::string_view bytes) {
  WriteAllTo(fd_, bytes);  // a failed write is dropped: the run goes on
}

Console::Console(ConsoleSettings settings, ByteSink& sink) : settings_(settings), sink_(sink) {
  if (settings_.width < 1) settings_.width = kDefaultWidth;
  pending_.reserve(kBufferLimit + 64);
  screen_width_ = settings_.screen_width >= 1 ? settings_.screen_width : settings_.width;
  if (OnScreen()) {
    row_.assign(static_cast<size_t>(screen_width_), kUnknownCell);
    last_flush_ns_ = NowNs();
  }
}

Console::~Console() {
  ShowHeldRow();
  Flush();
}

void Console::PrintText(std::string_view text, bool end_line) {
  PutItem(text);
  if (end_line) LineEnd();
  FlushIfDue();
}

void Console::PrintName(std::string_view name, bool listed) {
  if (OnScreen()) {
    ShowDeferred(after_move_);
    after_move_ = false;
    std::u32string cells;
    if (settings_.utf8) {
      cells = NameCells(name);
    } else {
      for (char byte : name) cells += Cp437Cell(byte);
    }
    int64_t fill = Fill();
    if (fill >= 1 && fill + static_cast<int64_t>(cells.size()) > screen_width_) LineEnd();
    PutScreenCells(cells);
    if (text_end_ < 0) name_end_ = cursor_column_;
    FlushIfDue();
    return;
  }
  if (listed && std::any_of(name.begin(), name.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 32; })) {
    std::string shown(name);
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 32) c = kUnknownShown;
    }
    PrintText(shown, false);
    return;
  }
  PrintText(name, false);
}

void Console::PrintNumber(int64_t value) {
  char buffer[24];
  char* end = buffer + sizeof buffer;
  *--end = ' ';
  char* start = Digits(value, end);
  *--start = value < 0 ? '-' : ' ';
  const std::string_view item(start, static_cast<size_t>(buffer + sizeof buffer - start));
  if (DeferValue(item)) return;
  PutItem(item);
  FlushIfDue();
}

// With repeats left out, whether `value` is the last field's value on this line of the stream;
// otherwise it becomes that value.
bool Console::RepeatLeftOut(int64_t value) {
  if (stream_field_repeats_ || OnScreen()) return false;
  if (stream_field_on_line_ && stream_field_value_ == value) return true;
  stream_field_on_line_ = true;
  stream_field_value_ = value;
  return false;
}

void Console::PrintField(std::string_view format, int64_t value) {
  if (RepeatLeftOut(value)) return;
  if (StreamProgressField(settings_, format, value)) {
    const std::array<char, kFieldWidth> field = ProgressFieldBytes(value);
    pending_.append(field.data(), field.size());
    stream_column_ = static_cast<uint8_t>(stream_column_ + field.size());
    if (pending_.size() >= kBufferLimit) Flush();
    return;
  }
  // The format: literal text, one run of "#" digit positions, literal text ("###%").
  size_t first = format.find('#');
  if (first == std::string_view::npos) first = format.size();
  size_t last = format.find_first_not_of('#', first);
  if (last == std::string_view::npos) last = format.size();
  size_t positions = last - first;

  char buffer[24];
  char* end = buffer + sizeof buffer;
  char* start = Digits(value, end);
  if (value < 0) *--start = '-';
  size_t length = static_cast<size_t>(end - start);

  std::string field(format.substr(0, first));
  if (positions == 0) {
    // No digit positions: the format is printed as it stands.
  } else if (length <= positions) {
    while (length < positions) *--start = ' ', ++length;
    field.append(start, length);
  } else {
    field += '%';
    field.append(start, length);
  }
  field += format.substr(last);
  if (DeferValue(field)) return;
  if (after_move_) deferred_.clear();  // a value held before is replaced
  PutBytes(field);
  after_move_ = false;
  FlushIfDue();
}

void Console::PrintFields(std::string_view format, int64_t value, int64_t count) {
  if (count > 0 && !stream_field_repeats_ && !OnScreen()) return PrintField(format, value);
  if (!StreamProgressField(settings_, format, value)) {
    for (int64_t i = 0; i < count; ++i) PrintField(format, value);
    return;
  }
  // A long list's blocks mostly show one figure after another: the fields are copied in a
  // few hundred bytes at a time.
  constexpr int64_t kPerCopy = 64;
  std::array<char, kPerCopy * kFieldWidth> fields;
  const std::array<char, kFieldWidth> field = ProgressFieldBytes(value);
  for (int64_t i = 0; i < kPerCopy; ++i) {
    std::memcpy(fields.data() + i * kFieldWidth, field.data(), field.size());
  }
  for (int64_t left = count; left > 0;) {
    const int64_t now = std::min(left, kPerCopy);
    pending_.append(fields.data(), static_cast<size_t>(now * kFieldWidth));
    left -= now;
    if (pending_.size() >= kBufferLimit) Flush();
  }
  // The column counts bytes in 8 bits, as one field after another would.
  if (count > 0) {
    stream_column_ = static_cast<uint8_t>(stream_column_ + static_cast<uint64_t>(count) * kFieldWidth);
  }
}

void Console::MoveToColumn(int64_t column, const Where& where) {
  if (column < 1 || column > settings_.width) {
    RaiseExplained(kIllegalFunctionCall,
                   "cannot move to column " + std::to_string(column) + ": a line has columns 1 to " +
                       std::to_string(settings_.width),
                   where);
  }
  if (!OnScreen()) return;
  // A value after a resize is laid out for the terminal's new width.
  if (TakeRedrawRequest()) Relayout(MeasureScreen().width);
  PlaceValue(column);
  after_move_ = true;
}

// Where a value asked for at `column` stands on the screen: there, but past the name on its
// row with one blank between, and, when the terminal is narrower than W, within the row and
// past the row's text. A field that has no room after the name or the text starts the next
// row, where the values that follow stand too.
void Console::PlaceValue(int64_t column) {
  if (text_end_ < 0) text_end_ = cursor_column_ - 1;
  if (value_column_ != 0 && column == value_asked_) {
    cursor_column_ = value_column_;  // the same value again, where it stands
    return;
  }
  value_asked_ = column;
  value_end_ = 0;
  if (value_own_row_) {
    column = 1;
  } else {
    const bool narrowed = screen_width_ < settings_.width;
    const int64_t after = name_end_ > 0 ? name_end_ + 1 : narrowed ? text_end_ + 1 : 1;
    if (narrowed) {
      column = std::min(column, std::max<int64_t>(1, screen_width_ - (kFieldWidth - 1)));
    }
    column = std::max(column, after);
    if (column + kFieldWidth - 1 > screen_width_ && after > 1) column = after;
    if (column + kFieldWidth - 1 > screen_width_ && after > 2) {
      LineEnd();
      text_end_ = 0;
      value_own_row_ = true;
      column = 1;
    }
  }
  value_column_ = std::min(column, screen_width_);
  cursor_column_ = value_column_;
}

// A value after a move on a terminal too narrow for it to stand in one row cannot be
// rewritten in place: it is held, and shown only when no other value replaces it, before the
// next item or at the line's end.
bool Console::DeferValue(std::string_view value) {
  if (!OnScreen() || !after_move_ || screen_width_ >= settings_.width ||
      cursor_column_ + static_cast<int64_t>(value.size()) - 1 <= screen_width_) {
    return false;
  }
  deferred_ = value;
  after_move_ = false;
  return true;
}

// Shows the value held by DeferValue, unless `replaced` (the item to come follows a move).
void Console::ShowDeferred(bool replaced) {
  if (deferred_.empty()) return;
  std::string value = std::move(deferred_);
  deferred_.clear();
  if (!replaced) PutItem(value);
}

void Console::RingBell() {
  pending_ += kBell;
  FlushIfDue();
}

void Console::Flush() {
  if (OnScreen() && TakeRedrawRequest()) Relayout(MeasureScreen().width);
  if (OnScreen() && settings_.cursor_moves && row_shown_) {
    // Leave the terminal's cursor where the next character would go.
    if (cursor_column_ <= screen_width_) MoveTerminalTo(cursor_column_);
  }
  if (OnScreen()) last_flush_ns_ = NowNs();
  if (pending_.empty()) return;
  sink_.Write(pending_);
  pending_.clear();
}

void Console::WriteRaw(std::string_view bytes) {
  ShowHeldRow();
  Flush();
  sink_.Write(bytes);
  if (OnScreen()) ForgetRow();
}

void Console::ShowPrompt(std::string_view text) {
  Flush();
  if (!OnScreen()) {
    sink_.Write(text);
    return;
  }
  ForgetRow();
  prompt_ = text;
  DrawPrompt();
  Flush();
}

// The prompt from column 1 of the row the cursor is on, over what that row showed, its words
// wrapped in the terminal's width. The row model does not hold it: nothing else redraws it.
void Console::DrawPrompt() {
  const std::string prompt = prompt_;
  pending_ += '\r';
  if (settings_.cursor_moves) pending_ += kClearToEnd;
  row_.assign(row_.size(), kUnknownCell);
  row_shown_ = true;
  cursor_column_ = 1;
  terminal_column_ = 1;
  PutScreenText(prompt);
  if (!settings_.cursor_moves) {
    ShowHeldRow();
  } else if (cursor_column_ <= screen_width_) {
    MoveTerminalTo(cursor_column_);
  }
  ForgetRow();
  prompt_ = prompt;
}

void Console::EndPrompt() {
  if (OnScreen() && settings_.cursor_moves) {
    LineEnd();
  } else {
    pending_ += kLineEnd;
  }
  if (OnScreen()) ForgetRow();
  Flush();
}

// The screen no longer shows what the row model holds: a redraw leaves the row alone.
void Console::ForgetRow() {
  row_shown_ = false;
  prompt_.clear();
  row_.assign(row_.size(), kUnknownCell);
  text_end_ = -1;
  name_end_ = 0;
  value_column_ = 0;
  value_own_row_ = false;
}

// The terminal was continued or resized: what it shows of the current row may have been
// overwritten (keys echoed, another program) or reflowed. The row is laid out again in the
// terminal's width: its text first, then the value where it now stands, the cursor where it
// was within it.
void Console::Relayout(int width) {
  if (!OnScreen()) return;
  const int64_t old_width = screen_width_;
  screen_width_ = std::max(width, 1);
  if (!row_shown_) {
    row_.assign(static_cast<size_t>(screen_width_), kUnknownCell);
    if (!prompt_.empty()) DrawPrompt();
    return;
  }
  auto cell = [this](int64_t column) {
    char32_t code = row_[static_cast<size_t>(column - 1)];
    return code == kUnknownCell ? U' ' : code;
  };
  const int64_t text_length = text_end_ >= 0 ? text_end_ : std::min(cursor_column_ - 1, old_width);
  std::u32string text;
  for (int64_t column = 1; column <= text_length; ++column) text += cell(column);
  std::u32string value;
  int64_t value_cursor = 0;
  if (text_end_ >= 0 && value_column_ > 0) {
    for (int64_t column = value_column_; column < value_end_ && column <= old_width; ++column) {
      value += cell(column);
    }
    value_cursor = cursor_column_ - value_column_;
  }
  const int64_t name_length = name_end_ - 1;
  const int64_t asked = value_asked_;
  const bool had_value = text_end_ >= 0;
  const bool own_row = value_own_row_;

  if (settings_.cursor_moves) pending_ += '\r';
  if (settings_.cursor_moves) pending_ += kClearToEnd;
  row_.assign(static_cast<size_t>(screen_width_), kUnknownCell);
  cursor_column_ = 1;
  terminal_column_ = 1;
  text_end_ = -1;
  name_end_ = 0;
  value_column_ = 0;
  value_own_row_ = own_row;
  for (size_t i = 0; i < text.size(); ++i) {
    PutScreenCell(text[i]);
    if (static_cast<int64_t>(i) + 1 == name_length) name_end_ = cursor_column_;
  }
  if (!had_value) return;
  PlaceValue(asked);
  const int64_t start = value_column_;
  for (char32_t code : value) PutScreenCell(code);
  if (value_column_ == start && cursor_column_ > start) {
    cursor_column_ = std::min(start + value_cursor, cursor_column_);
  }
}

// A terminal without cursor moves is shown each row whole, once: the row held so far.
void Console::ShowHeldRow() {
  if (!OnScreen() || settings_.cursor_moves || !row_shown_) return;
  size_t last = row_.size();
  while (last > 0 && row_[last - 1] == kUnknownCell) --last;
  for (size_t i = 0; i < last; ++i) {
    char32_t code = row_[i] == kUnknownCell ? U' ' : row_[i];
    AppendShown(code);
  }
  row_.assign(row_.size(), kUnknownCell);
}

// The bytes that show `code` on the terminal: UTF-8, or the bytes of the terminal's own
// encoding, and "?" where it has none; never a control.
void Console::AppendShown(char32_t code) {
  if (settings_.utf8) {
    AppendUtf8(pending_, code);
    return;
  }
  if (code >= 0x20 && code < 0x7F) {
    pending_ += static_cast<char>(code);
    return;
  }
  std::string bytes = settings_.local_bytes != nullptr ? settings_.local_bytes(code) : "";
  const bool shown = !bytes.empty() && std::none_of(bytes.begin(), bytes.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  pending_ += shown ? std::string_view(bytes) : std::string_view(&kUnknownShown, 1);
}

int64_t Console::Fill() const {
  if (OnScreen()) return cursor_column_ - 1;
  return static_cast<uint8_t>(stream_column_ - 1);
}

void Console::PutItem(std::string_view item) {
  ShowDeferred(after_move_);
  after_move_ = false;
  int64_t fill = Fill();
  int64_t width = OnScreen() ? screen_width_ : settings_.width;
  if (fill >= 1 && fill + static_cast<int64_t>(item.size()) > width) LineEnd();
  if (OnScreen()) {
    PutScreenText(item);
    if (text_end_ < 0 && name_end_ > 0) name_end_ = cursor_column_;
    return;
  }
  PutBytes(item);
}

void Console::PutBytes(std::string_view bytes) {
  if (!OnScreen()) {
    pending_ += bytes;
    stream_column_ = static_cast<uint8_t>(stream_column_ + bytes.size());
    return;
  }
  for (char byte : bytes) PutScreenCell(Cp437Cell(byte));
}

// A text longer than the rest of the row goes on at its last blank that fits, so that words
// stay whole; a word longer than a row is cut at the row's end.
void Console::PutScreenText(std::string_view text) {
  while (true) {
    const int64_t room = std::max<int64_t>(0, screen_width_ - (cursor_column_ - 1));
    if (static_cast<int64_t>(text.size()) <= room) break;
    size_t blank = text.substr(0, static_cast<size_t>(room) + 1).rfind(' ');
    if (blank == std::string_view::npos || (blank == 0 && cursor_column_ == 1)) break;
    PutBytes(text.substr(0, blank));
    LineEnd();
    text.remove_prefix(blank + 1);
  }
  PutBytes(text);
}

void Console::PutScreenCells(const std::u32string& cells) {
  for (char32_t code : cells) PutScreenCell(code);
}

void Console::PutScreenCell(char32_t code) {
  if (cursor_column_ > screen_width_) LineEnd();
  char32_t& cell = row_[static_cast<size_t>(cursor_column_ - 1)];
  if (cell != code) {
    cell = code;
    if (settings_.cursor_moves) {
      MoveTerminalTo(cursor_column_);
      AppendShown(code);
      terminal_column_ = cursor_column_ + 1;
    }
  }
  ++cursor_column_;
  if (value_column_ != 0) value_end_ = std::max(value_end_, cursor_column_);
}

void Console::LineEnd() {
  ShowDeferred(false);
  if (OnScreen()) ShowHeldRow();
  pending_ += kLineEnd;
  if (!OnScreen()) {
    stream_column_ = 1;
    stream_field_on_line_ = false;
    return;
  }
  cursor_column_ = 1;
  terminal_column_ = 1;
  row_shown_ = true;
  prompt_.clear();
  row_.assign(row_.size(), kUnknownCell);
  text_end_ = -1;
  name_end_ = 0;
  value_column_ = 0;
  value_own_row_ = false;
}

// Puts the terminal's cursor in `column` (1 to W) of the current row with a CHA sequence.
void Console::MoveTerminalTo(int64_t column) {
  if (terminal_column_ == column) return;
  char buffer[24];
  char* end = buffer + sizeof buffer;
  *--end = 'G';
  char* start = Digits(column, end);
  *--start = '[';
  *--start = '\x1b';
  pending_.append(start, static_cast<size_t>(buffer + sizeof buffer - start));
  terminal_column_ = column;
}

void Console::FlushIfDue() {
  if (OnScreen()) {
    // Also with nothing new to show: a redraw may be due.
    if (pending_.size() >= kBufferLimit || NowNs() - last_flush_ns_ >= kScreenFlushNs) Flush();
    return;
  }
  if (pending_.size() >= kBufferLimit) Flush();
}

ConsoleSettings ConsoleSettingsFor(bool stdout_is_console) {
  ConsoleSettings settings;
  if (!stdout_is_console) return settings;
  ScreenSize screen = MeasureScreen();
  settings.destination = Destination::kScreen;
  settings.width = screen.width >= kNarrowestScreen ? screen.width : kDefaultWidth;
  settings.screen_width = screen.width;
  settings.utf8 = screen.utf8;
  if (!screen.utf8) settings.local_bytes = TerminalBytes;
  settings.cursor_moves = screen.controls;
  return settings;
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) AppendUtf8(text, static_cast<unsigned char>(c) < 0x80 ? static_cast<unsigned char>(c) : Cp437Cell(c));
  return text;
}

std::u32string NameCells(std::string_view name) {
  std::u32string cells;
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && DecodeUtf8(name, cells) && std::all_of(cells.begin(), cells.end(), OneColumn)) {
    return cells;
  }
  cells.clear();
  for (char byte : name) cells += Cp437Cell(byte);
  return cells;
}

}  // namespace quorvane
