// Console output: text items, number items, the "###%" field, column moves and the bell, with
// the line model the progress display rests on. Output goes to the screen (stdout is a
// terminal) or to a stream (stdout redirected); both keep their own column bookkeeping.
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
  int width = 80;    // W: columns per line
  bool utf8 = true;  // screen only: show code page 437 as UTF-8 (else printable ASCII, "?")
};

/// The narrowest terminal the screen's layout fits: the board column 27 and a field.
inline constexpr int kNarrowestScreen = 31;

/// Screen output sized from the terminal when stdout is the console and the terminal takes
/// control sequences and is at least kNarrowestScreen columns wide; stream output, 80 x 25,
/// otherwise, as to a file.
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
  /// A listed file name as a text item, staying on the line: on the screen its control bytes
  /// show as glyphs, as in every text; to a stream each byte below 32 is written as "?".
  void PrintName(std::string_view name);
  /// A number item: sign position (blank or "-"), digits, one blank; the fit rule first.
  void PrintNumber(int64_t value);
  /// The formatted field "###%" (the only format): three right-aligned positions and "%", or
  /// "%", the digits and "%" when the value needs four or more. No fit rule, no line end.
  void PrintField(std::string_view format, int64_t value);
  /// Moves to `column` of the current row (1 to W); any other column fails with
  /// 5 "Illegal function call" before anything moves. Stream output writes nothing. On a
  /// terminal made narrower since the start, a column past its room for a field is taken as
  /// the last that leaves it (its width - 3).
  void MoveToColumn(int64_t column, const Where& where = Where::current());
  /// The bell byte 0x07, outside the column bookkeeping.
  void RingBell();

  /// Everything printed so far reaches the sink. On the screen, after the program was
  /// continued or the terminal resized, the current line is first shown again whole, in the
  /// terminal's new width; a terminal now narrower than kNarrowestScreen gets stream output
  /// from here on.
  void Flush();
  /// Bytes straight to the sink after a flush, outside the column bookkeeping (the failure
  /// report and the keypress prompt).
  void WriteRaw(std::string_view bytes);

  /// The fill of the current line used by the fit rule.
  int64_t Fill() const;
  const ConsoleSettings& settings() const { return settings_; }

 private:
  void PutItem(std::string_view item);
  void PutBytes(std::string_view bytes);
  void PutScreenByte(unsigned char byte);
  void LineEnd();
  void MoveTerminalTo(int64_t column);
  void FlushIfDue();
  void Redraw();
  void Rewrite();
  void SwitchToStream();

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
  // Screen: the columns the terminal has now, at most W (fit rule and wrap).
  int64_t screen_width_ = 0;
  int64_t cursor_column_ = 1;  // screen: 1 to screen_width_+1, the last being the pending wrap
  uint8_t stream_column_ = 1;  // stream: 1 + bytes since the last line end, in 8 bits
  // Screen: the program byte each cell of the current row shows (kUnknownCell until written
  // on this row), so unchanged repaints are skipped, and where the terminal's own cursor is,
  // which can lag behind cursor_column_.
  std::vector<int16_t> row_;
  int64_t terminal_column_ = 1;
  int64_t last_flush_ns_ = 0;
};

/// `bytes` of code page 437 as UTF-8: ASCII as it is, the upper half as its glyphs.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace quorvane
