#include "runtime/console.h"

#include <algorithm>
#include <array>

#include "platform/process.h"
#include "platform/standard_streams.h"
#include "platform/terminal.h"

namespace quorvane {

namespace {

// How one program byte is shown on the screen: its UTF-8 (or ASCII) bytes.
struct Glyph {
  char bytes[3] = {};
  uint8_t size = 0;
};

constexpr std::string_view kLineEnd = "\r\n";
constexpr char kBell = '\x07';
constexpr char kUnknownShown = '?';
constexpr int16_t kUnknownCell = -1;
constexpr int64_t kDefaultWidth = 80;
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

constexpr Glyph Utf8(char32_t code) {
  Glyph glyph;
  auto put = [&glyph](unsigned value) { glyph.bytes[glyph.size++] = static_cast<char>(value); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
  return glyph;
}

constexpr std::array<Glyph, 256> Utf8Glyphs() {
  std::array<Glyph, 256> glyphs;
  for (unsigned byte = 0; byte < 256; ++byte) {
    char32_t code = byte;
    if (byte < 0x20) code = kLowGlyphs[byte];
    if (byte == 0x7F) code = kDeleteGlyph;
    if (byte >= 0x80) code = kHighGlyphs[byte - 0x80];
    glyphs[byte] = Utf8(code);
  }
  return glyphs;
}

constexpr std::array<Glyph, 256> AsciiGlyphs() {
  std::array<Glyph, 256> glyphs;
  for (unsigned byte = 0; byte < 256; ++byte) {
    bool printable = byte >= 0x20 && byte < 0x7F;
    glyphs[byte] = Utf8(printable ? byte : kUnknownShown);
  }
  return glyphs;
}

constexpr std::array<Glyph, 256> kUtf8Glyphs = Utf8Glyphs();
constexpr std::array<Glyph, 256> kAsciiGlyphs = AsciiGlyphs();

// The decimal digits of `value`'s magnitude, written backwards from `end`; returns the start.
char* Digits(int64_t value, char* end) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : value;
  do {
    *--end = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  return end;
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
  screen_width_ = settings_.width;
  if (settings_.destination == Destination::kScreen) {
    row_.assign(static_cast<size_t>(settings_.width), kUnknownCell);
    last_flush_ns_ = NowNs();
  }
}

Console::~Console() { Flush(); }

void Console::PrintText(std::string_view text, bool end_line) {
  PutItem(text);
  if (end_line) LineEnd();
  FlushIfDue();
}

void Console::PrintName(std::string_view name) {
  if (settings_.destination == Destination::kStream &&
      std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32; })) {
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
  PutItem(std::string_view(start, static_cast<size_t>(buffer + sizeof buffer - start)));
  FlushIfDue();
}

void Console::PrintField(std::string_view format, int64_t value) {
  if (settings_.destination == Destination::kStream && value >= 0 && value < 1000 &&
      format == "###%") {
    // The progress field to a stream, as below but without the general steps (it is printed
    // after every block): three positions and "%".
    const auto digits = static_cast<unsigned>(value);
    char field[4] = {' ', ' ', static_cast<char>('0' + digits % 10), '%'};
    if (digits >= 10) field[1] = static_cast<char>('0' + digits / 10 % 10);
    if (digits >= 100) field[0] = static_cast<char>('0' + digits / 100);
    pending_.append(field, sizeof field);
    stream_column_ = static_cast<uint8_t>(stream_column_ + sizeof field);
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

  PutBytes(format.substr(0, first));
  if (positions == 0) {
    // No digit positions: the format is printed as it stands.
  } else if (length <= positions) {
    while (length < positions) *--start = ' ', ++length;
    PutBytes(std::string_view(start, length));
  } else {
    PutBytes("%");
    PutBytes(std::string_view(start, length));
  }
  PutBytes(format.substr(last));
  FlushIfDue();
}

void Console::MoveToColumn(int64_t column, const Where& where) {
  if (column < 1 || column > settings_.width) {
    RaiseExplained(kIllegalFunctionCall,
                   "cannot move to column " + std::to_string(column) + ": a line has columns 1 to " +
                       std::to_string(settings_.width),
                   where);
  }
  if (settings_.destination != Destination::kScreen) return;
  // A progress field after a resize is laid out for the terminal's new width.
  if (TakeRedrawRequest()) {
    Redraw();
    if (settings_.destination != Destination::kScreen) return;
  }
  if (column > screen_width_ - 3 && screen_width_ < settings_.width) {
    column = std::max<int64_t>(1, screen_width_ - 3);
  }
  cursor_column_ = column;
}

void Console::RingBell() {
  pending_ += kBell;
  FlushIfDue();
}

void Console::Flush() {
  if (settings_.destination == Destination::kScreen && TakeRedrawRequest()) Redraw();
  if (settings_.destination == Destination::kScreen) {
    // Leave the terminal's cursor where the next character would go.
    if (cursor_column_ <= screen_width_) MoveTerminalTo(cursor_column_);
    last_flush_ns_ = NowNs();
  }
  if (pending_.empty()) return;
  sink_.Write(pending_);
  pending_.clear();
}

void Console::WriteRaw(std::string_view bytes) {
  Flush();
  sink_.Write(bytes);
}

// The terminal was continued or resized: take its width again and show the current line whole,
// since what it showed may have been overwritten (keys echoed, another program) or reflowed.
void Console::Redraw() {
  ScreenSize screen = MeasureScreen();
  if (screen.width < kNarrowestScreen || !screen.controls) {
    SwitchToStream();
    return;
  }
  screen_width_ = std::min<int64_t>(screen.width, settings_.width);
  cursor_column_ = std::min(cursor_column_, screen_width_ + 1);
  Rewrite();
}

// Shows every cell of the current row again, from column 1 and up to the last written.
void Console::Rewrite() {
  auto last = static_cast<size_t>(screen_width_);
  while (last > 0 && row_[last - 1] == kUnknownCell) --last;
  pending_ += '\r';
  for (size_t i = 0; i < last; ++i) {
    int16_t cell = row_[i];
    const Glyph& glyph = cell == kUnknownCell ? kAsciiGlyphs[' ']
                         : settings_.utf8    ? kUtf8Glyphs[static_cast<unsigned char>(cell)]
                                             : kAsciiGlyphs[static_cast<unsigned char>(cell)];
    pending_.append(glyph.bytes, glyph.size);
  }
  for (size_t i = last; i < row_.size(); ++i) row_[i] = kUnknownCell;
  pending_ += "\x1b[K";  // the rest of the row blank
  terminal_column_ = static_cast<int64_t>(last) + 1;
}

// From here on, bytes appended as to a file, the line's fill kept.
void Console::SwitchToStream() {
  if (cursor_column_ <= screen_width_) MoveTerminalTo(cursor_column_);
  settings_.destination = Destination::kStream;
  stream_column_ = static_cast<uint8_t>(cursor_column_);
}

int64_t Console::Fill() const {
  if (settings_.destination == Destination::kScreen) return cursor_column_ - 1;
  return static_cast<uint8_t>(stream_column_ - 1);
}

void Console::PutItem(std::string_view item) {
  int64_t fill = Fill();
  int64_t width = settings_.destination == Destination::kScreen ? screen_width_ : settings_.width;
  if (fill >= 1 && fill + static_cast<int64_t>(item.size()) > width) LineEnd();
  PutBytes(item);
}

void Console::PutBytes(std::string_view bytes) {
  if (settings_.destination == Destination::kStream) {
    pending_ += bytes;
    stream_column_ = static_cast<uint8_t>(stream_column_ + bytes.size());
    return;
  }
  for (char byte : bytes) PutScreenByte(static_cast<unsigned char>(byte));
}

void Console::PutScreenByte(unsigned char byte) {
  if (cursor_column_ > screen_width_) LineEnd();
  int16_t& cell = row_[static_cast<size_t>(cursor_column_ - 1)];
  if (cell != byte) {
    MoveTerminalTo(cursor_column_);
    const Glyph& glyph = settings_.utf8 ? kUtf8Glyphs[byte] : kAsciiGlyphs[byte];
    pending_.append(glyph.bytes, glyph.size);
    cell = byte;
    terminal_column_ = cursor_column_ + 1;
  }
  ++cursor_column_;
}

void Console::LineEnd() {
  pending_ += kLineEnd;
  if (settings_.destination == Destination::kStream) {
    stream_column_ = 1;
    return;
  }
  cursor_column_ = 1;
  terminal_column_ = 1;
  row_.assign(row_.size(), kUnknownCell);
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
  if (settings_.destination == Destination::kScreen) {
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
  if (!screen.controls || screen.width < kNarrowestScreen) return settings;
  settings.destination = Destination::kScreen;
  settings.width = screen.width;
  settings.utf8 = screen.utf8;
  return settings;
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text.append(kUtf8Glyphs[byte].bytes, kUtf8Glyphs[byte].size);
    }
  }
  return text;
}

}  // namespace quorvane
