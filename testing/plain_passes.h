// The censor passes written as plainly as they can be, for the tests and fuzz targets to hold
// the engine and the run against.
#pragma once

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/letter_case.h"
#include "engine/place_filter.h"

namespace quorvane {

/// What the plain passes leave: the file, the count and the numerator after every block.
struct PassesOutcome {
  std::string file;
  int64_t replaced = 0;
  std::vector<int64_t> numerators;
  bool operator==(const PassesOutcome&) const = default;
};

inline void PrintTo(const PassesOutcome& outcome, std::ostream* out) {
  *out << "file \"" << outcome.file << "\", " << outcome.replaced << " replaced, numerators";
  for (int64_t n : outcome.numerators) *out << ' ' << n;
}

inline std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(Folded(static_cast<unsigned char>(c)));
  return text;
}

/// Another program's writes: at each of these offsets, just before the censor's first write
/// of an occurrence that stands there, it writes '#' over the occurrence.
using Meddling = std::set<int64_t>;

/// Stands for the other program at `offset`, where the file holds `expected` (upper-cased).
inline void Meddle(std::string& file, Meddling& meddling, int64_t offset,
                   const std::string& expected) {
  std::string place = file.substr(offset, expected.size());
  if (Upper(place) == expected && meddling.erase(offset) > 0) {
    file.replace(offset, expected.size(), std::string(expected.size(), '#'));
  }
}

/// A replacement the plain passes tried: its pass (0 for the first word), its place, what it
/// expected there (the word, or the word with the beep words of its own pass written over it
/// since), and how many blocks had been read (of all passes) when it was found.
struct PlainWrite {
  size_t pass;
  int64_t offset;
  std::string expected;
  size_t blocks_read;
};

/// The filter's rules written out plainly: `text` is the whole file as the place's block read
/// it, upper-cased; the place of `length` bytes is at `offset`.
inline bool PlainAllows(const PlaceFilter& filter, const std::string& text, int64_t offset,
                        int64_t length) {
  const auto size = static_cast<int64_t>(text.size());
  auto word_byte = [&](int64_t at) {
    return at >= 0 && at < size && IsWordByte(static_cast<unsigned char>(text[at]));
  };
  if (filter.whole_words && (word_byte(offset - 1) || word_byte(offset + length))) return false;
  for (const std::string& exception : filter.exceptions) {
    const auto m = static_cast<int64_t>(exception.size());
    for (int64_t e = offset + length - m; e <= offset; ++e) {
      if (e >= 0 && e + m <= size && text.compare(e, m, exception) == 0) return false;
    }
  }
  return true;
}

/// The plain algorithm: per word, blocks of `block` bytes upper-cased as read, consecutive
/// blocks sharing length - 1 bytes, every occurrence in the block as read written over in the
/// file, where the file still holds it (with the beep words this pass wrote since). With
/// `writes`, every replacement tried is appended to it in turn. With `filter`, only the places
/// it allows, in the file as the block read it, are replaced.
inline PassesOutcome PlainPasses(std::string file, const std::vector<std::string>& words,
                           int64_t block, Meddling meddling = {},
                           std::vector<PlainWrite>* writes = nullptr,
                           const PlaceFilter* filter = nullptr) {
  PassesOutcome outcome;
  int64_t numerator = 0;
  const auto length = static_cast<int64_t>(file.size());
  for (const std::string& word : words) {
    const auto l = static_cast<int64_t>(word.size());
    std::string beep(word.size(), 'E');
    beep.front() = 'B';
    beep.back() = 'P';
    for (int64_t base = 0; l <= length - base;) {
      std::string text = Upper(file.substr(base, block));
      const std::string as_read = Upper(file);
      std::string now = text;
      numerator += static_cast<int64_t>(text.size());
      outcome.numerators.push_back(numerator);
      for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) {
        const int64_t offset = base + static_cast<int64_t>(p);
        if (filter != nullptr && !PlainAllows(*filter, as_read, offset, l)) continue;
        if (writes != nullptr) {
          writes->push_back({static_cast<size_t>(&word - words.data()), offset,
                             now.substr(p, word.size()), outcome.numerators.size()});
        }
        Meddle(file, meddling, offset, now.substr(p, word.size()));
        if (Upper(file.substr(offset, word.size())) != now.substr(p, word.size())) continue;
        file.replace(offset, word.size(), beep);
        now.replace(p, word.size(), beep);
        ++outcome.replaced;
      }
      if (static_cast<int64_t>(text.size()) < l) break;
      base += static_cast<int64_t>(text.size()) + 1 - l;
    }
  }
  outcome.file = file;
  return outcome;
}

}  // namespace quorvane
