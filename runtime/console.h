// Console output: text items, number items, the "###%" field, column moves and the bell, with
// the line model the progress display rests on. Output goes to the screen (stdout is a
// terminal) or to a stream (stdout is a file or a pipe); both keep their own column
// bookkeeping. The screen is laid out in the columns the terminal has at each update.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/failure.h"

namespace quorvane {

enum class Destination { kScreen, kStream };

struct ConsoleSettings {
  Destination destination = Destination::kStream;
  int width = 80;    // W: columns per line, the range of column moves
  bool utf8 = true;  // screen only: show code page 437 as UTF-8 (else as local_bytes says)
  // Screen only: the terminal moves its cursor to a column, so values are rewritten in place;
  // without, each row is shown once, when it is complete.
  bool cursor_moves = true;
  int screen_width = 0;  // screen only: the terminal's columns now; 0 means W
  // Screen only, without utf8: the bytes of a character in the terminal's encoding, empty
  // when it has none ("?" is shown); none given: printable ASCII alone.
  std::string (*local_bytes)(char32_t code) = nullptr;
};

/// The narrowest terminal whose width is taken as W: the board column 27 and a field. A
/// narrower one keeps W = 80, as a file has, and is laid out in the columns it has.
inline constexpr int kNarrowestScreen = 31;

/// Screen output in the terminal's encoding whenever stdout is the console, with W its width
/// (80 when narrower than kNarrowestScreen); stream output, W = 80, to a file or a pipe.
ConsoleSettings ConsoleSettingsFor(bool stdout_is_console);

/// Where the console's bytes go. A failed write is ignored: nothing is reported.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

/// Writes to a file descriptor, retrying interrupted and partial writes, dropping on error.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;

 private:
  int fd_;
};

class Console {
 public:
  Console(ConsoleSettings settings, ByteSink& sink);
  ~Console();  // flushes
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  /// A text item: the fit rule, the bytes, then a line end when `end_line`.
  void PrintText(std::string_view text, bool end_line);
  /// A file name as a text item, staying on the line. On the screen a name that is UTF-8 shows
  /// as such on a UTF-8 terminal, any other as code page 437, its control bytes as glyphs; a
  /// value printed after a column move on the name's row keeps one blank after the name, and
  /// starts the next row when the row has no room for a field there. To a stream a listed
  /// name has each byte below 32 written as "?"; a name from the command line
  /// (`listed` false) passes unchanged.
  void PrintName(std::string_view name, bool listed = true);
  /// A number item: sign position (blank or "-"), digits, one blank; the fit rule first.
  void PrintNumber(int64_t value);
  /// The formatted field "###%" (the only format): three right-aligned positions and "%", or
  /// "%", the digits and "%" when the value needs four or more. No fit rule, no line end. On
  /// a terminal narrower than W, a value after a move that cannot stand in the rest of the row
  /// (a number item too) is shown only if no value after another move replaces it.
  void PrintField(std::string_view format, int64_t value);
  /// The same field `count` times over, as `count` calls of PrintField: to a stream the
  /// fields are copied in as one run of bytes.
  void PrintFields(std::string_view format, int64_t value, int64_t count);
  /// Stream output only: with `repeats` false, a field whose value is the one of the last
  /// field on its line is left out (the first field of a line is always written). The screen
  /// rewrites its fields in place and is unchanged.
  void SetStreamFieldRepeats(bool repeats) { stream_field_repeats_ = repeats; }
  /// Moves to `column` of the current row (1 to W); any other column fails with
  /// 5 "Illegal function call" before anything moves. Stream output writes nothing. On a
  /// terminal narrower than W, a column past its room for a field is taken as the last that
  /// leaves it (its width - 3); after a name, see PrintName.
  void MoveToColumn(int64_t column, const Where& where = Where::current());
  /// The bell byte 0x07, outside the column bookkeeping.
  void RingBell();

  /// Everything printed so far reaches the sink. On the screen, after the program was
  /// continued or the terminal resized, the current row is first shown again whole, laid out
  /// in the terminal's new width (Relayout).
  void Flush();
  /// Bytes straight to the sink after a flush, outside the column bookkeeping (the failure
  /// report). The screen no longer shows the row it was on: nothing redraws it.
  void WriteRaw(std::string_view bytes);
  /// The keypress prompt, from column 1 of the row the cursor is at: a redraw shows it again
  /// there, and nothing else, until EndPrompt ends its line.
  void ShowPrompt(std::string_view text);
  void EndPrompt();

  /// The terminal now has `width` columns: the current row is shown again in that width, and
  /// the layout follows it from here on. Flush calls it after a resize or a continue.
  void Relayout(int width);

  /// The fill of the current line used by the fit rule.
  int64_t Fill() const;
  const ConsoleSettings& settings() const { return settings_; }

 private:
  bool OnScreen() const { return settings_.destination == Destination::kScreen; }
  void PutItem(std::string_view item);
  void PutBytes(std::string_view bytes);
  void PutScreenText(std::string_view text);
  void PutScreenCells(const std::u32string& cells);
  void PutScreenCell(char32_t cell);
  void PlaceValue(int64_t column);
  bool RepeatLeftOut(int64_t value);
  bool DeferValue(std::string_view value);
  void ShowDeferred(bool replaced);
  void LineEnd();
  void ShowHeldRow();
  void ForgetRow();
  void DrawPrompt();
  void AppendShown(char32_t code);
  void MoveTerminalTo(int64_t column);
  void FlushIfDue();

  ConsoleSettings settings_;
  ByteSink& sink_;
  // Bytes not yet handed to the sink: a plain buffer, so that appending a few bytes costs a
  // bounds check and a copy.
  class Pending {
   public:
    void reserve(size_t capacity);
    void append(const char* bytes, size_t count) {
      if (count > capacity_ - size_) Grow(count);
      std::memcpy(data_.get() + size_, bytes, count);
      size_ += count;
    }
    Pending& operator+=(std::string_view bytes) {
      append(bytes.data(), bytes.size());
      return *this;
    }
    Pending& operator+=(char byte) {
      append(&byte, 1);
      return *this;
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    operator std::string_view() const { return {data_.get(), size_}; }

   private:
    void Grow(size_t count);
    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
  };
  Pending pending_;
  // Screen: the columns the terminal has now (fit rule and wrap).
  int64_t screen_width_ = 0;
  int64_t cursor_column_ = 1;  // screen: 1 to screen_width_+1, the last being the pending wrap
  uint8_t stream_column_ = 1;  // stream: 1 + bytes since the last line end, in 8 bits
  bool stream_field_repeats_ = true;
  // Stream: whether a field was written on this line, and its value.
  bool stream_field_on_line_ = false;
  int64_t stream_field_value_ = 0;
  // Screen: the character each cell of the current row shows (kUnknownCell until written on
  // this row), so that unchanged repaints are skipped and the row can be laid out again, and
  // where the terminal's own cursor is, which can lag behind cursor_column_.
  std::u32string row_;
  int64_t terminal_column_ = 1;
  // Screen: how the current row is made, for a layout in another width: its text (the cells
  // before the first column move), the column after a name and the text that follows it
  // (0: no name on this row), and the value written after a move: where it was asked for,
  // where it stands (0: none yet) and how far it reaches.
  int64_t text_end_ = -1;  // -1: no move on this row yet
  int64_t name_end_ = 0;
  int64_t value_asked_ = 0;
  int64_t value_column_ = 0;
  int64_t value_end_ = 0;
  bool value_own_row_ = false;  // the value was moved off the name's row
  bool row_shown_ = true;       // the screen shows the row: a redraw may rewrite it
  std::string prompt_;          // the keypress prompt shown, drawn again by a redraw
  bool after_move_ = false;     // screen: the last call was a column move
  std::string deferred_;        // screen: a value held by DeferValue
  int64_t last_flush_ns_ = 0;
};

/// `bytes` of code page 437 as UTF-8: ASCII as it is, the upper half as its glyphs.
std::string Cp437ToUtf8(std::string_view bytes);

/// The characters a name shows on a UTF-8 screen: its own when it is UTF-8 of characters that
/// take one column each (no controls), else each byte's code page 437 glyph.
std::u32string NameCells(std::string_view name);

}  // namespace quorvane
