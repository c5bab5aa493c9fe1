// --list: a line per place replaced, in file order, instead of the display; then the summary.
//
//   GENERAL.BRD:1234: damn -> BEEP
//
// The name as the run shows it, the 0-based byte offset, the bytes as they stood before, the
// beep word. Control bytes of the name and the bytes show as "?"; to a terminal that takes
// UTF-8 the bytes of code page 437 show as their glyphs, as everywhere on the screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/console.h"

namespace quorvane {

/// What the console writes while the list stands in for the display: nothing, until opened.
class GateSink : public ByteSink {
 public:
  explicit GateSink(ByteSink& out) : out_(out) {}
  void Write(std::string_view bytes) override {
    if (open_) out_.Write(bytes);
  }
  void Open() { open_ = true; }

 private:
  ByteSink& out_;
  bool open_ = false;
};

class PlaceList {
 public:
  /// Lines go to `out`; with `utf8`, code page 437 as UTF-8.
  PlaceList(ByteSink& out, bool utf8) : out_(out), display_(out), utf8_(utf8) {}

  /// The sink for the console: the display is dropped until Reveal.
  ByteSink& display() { return display_; }

  /// A place of the file being censored was replaced: `before` (the bytes it held) by `after`.
  void Add(int64_t offset, std::string before, std::string_view after);

  /// Writes the lines of the places of the file named `name`, in file order (places at one
  /// offset in the order they were made), and forgets them.
  void EndFile(const std::string& name);

  /// From here on the console's output is shown: what it held back until now is dropped.
  void Reveal(Console& console);

 private:
  struct Place {
    int64_t offset;
    std::string before;
    std::string after;
  };
  std::string Shown(std::string_view bytes) const;

  ByteSink& out_;
  GateSink display_;
  bool utf8_;
  std::vector<Place> places_;
};

/// Ends the file's list when the censoring of the file ends, also by a failure: the places
/// written before it are listed too.
class PlaceListFile {
 public:
  PlaceListFile(PlaceList* list, const std::string& name) : list_(list), name_(name) {}
  ~PlaceListFile() {
    if (list_ != nullptr) list_->EndFile(name_);
  }
  PlaceListFile(const PlaceListFile&) = delete;
  PlaceListFile& operator=(const PlaceListFile&) = delete;

 private:
  PlaceList* list_;
  const std::string& name_;
};

}  // namespace quorvane
