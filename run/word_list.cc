#include "run/word_list.h"

#include <initializer_list>
#include <string_view>

#include "run/early_end.h"
#include "run/texts.h"
#include "run/word_encoding.h"
#include "runtime/text.h"

namespace quorvane {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The lines after the list's end, counted for a warning only: a line that cannot be read ends
// the count and fails nothing.
struct LinesAfter {
  int64_t words = 0;      // lines of 3 or more characters before the first shorter one
  int64_t non_empty = 0;  // lines that hold anything
};

LinesAfter CountLinesAfter(Files& files) {
  LinesAfter after;
  bool in_words = true;
  try {
    while (!files.AtEndOfFile(kWordListFile)) {
      std::string line = files.ReadLine(kWordListFile);
      in_words = in_words && line.size() > 2;
      if (in_words) ++after.words;
      if (!line.empty()) ++after.non_empty;
    }
  } catch (const Failure&) {
  }
  return after;
}

// The parts one after another. The texts stay whole in the program, as its own lines (a
// compiler that builds them in place splits them into pieces that read as misspellings).
[[gnu::noinline]] std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}

// Says what of the file the list left out: lines after a short line that ended it (empty
// lines at the end do not count), or words past the 20th.
void WarnOfLinesLeftOut(RunServices& run, size_t count, size_t max_words, bool ended_short) {
  if (ended_short) {
    LinesAfter after = CountLinesAfter(run.files);
    if (after.non_empty == 0) return;
    run.diagnostics.Warn(Joined({"QUORVANE.TXT: the list ended at line ", std::to_string(count + 1),
                                 ", a line shorter than 3 characters, while ",
                                 std::to_string(after.non_empty), " more lines follow"}));
  } else if (count == max_words) {
    LinesAfter after = CountLinesAfter(run.files);
    if (after.words == 0) return;
    run.diagnostics.Warn(Joined({"QUORVANE.TXT: only the first ", std::to_string(count),
                                 " words are used; ", std::to_string(after.words),
                                 " more are not"}));
  }
}

// A word saved as UTF-8 matches only those bytes on a board of code page 437: said, or with
// --utf8-words the word taken as code page 437. False when it has a character code page 437
// lacks, which is explained.
// The first few such lines of a list are named; the rest are counted (FinishUtf8Warnings).
struct Utf8Lines {
  static constexpr size_t kNamed = 5;
  size_t count = 0;
};

bool TakeEncoding(RunServices& run, bool utf8, std::string_view list_name, size_t line,
                  std::string& word, Utf8Lines& utf8_lines) {
  if (!IsUtf8BeyondAscii(word)) return true;
  const std::string where = std::string(list_name) + ": line " + std::to_string(line);
  if (!utf8) {
    if (++utf8_lines.count > Utf8Lines::kNamed) return true;
    run.diagnostics.Warn(where + " \"" + word + "\" is UTF-8, but the boards are code page 437: "
                         "it matches only these bytes (--utf8-words reads it as code page 437)");
    return true;
  }
  std::string converted, missing;
  if (!Utf8ToCp437(word, &converted, &missing)) {
    run.diagnostics.Warn(where + " \"" + word + "\" has " + missing +
                         ", which code page 437 does not have");
    return false;
  }
  word = std::move(converted);
  return true;
}

void FinishUtf8Warnings(RunServices& run, std::string_view list_name, const Utf8Lines& utf8_lines) {
  if (utf8_lines.count <= Utf8Lines::kNamed) return;
  run.diagnostics.Warn(std::string(list_name) + ": " +
                       std::to_string(utf8_lines.count - Utf8Lines::kNamed) +
                       " more lines are UTF-8 as well");
}

constexpr std::string_view kNotCodePage437 = "a word has a character that code page 437 lacks";

}  // namespace

Outcome LoadWordList(RunServices& run, const WordListOptions& options, WordList& list) {
  Files& files = run.files;
  bool exists = files.OpenExistingBinary(texts::kWordListName, kWordListFile);
  // The screen says only that the list has no contents; say where it was looked for.
  if (!exists) {
    FileSystem& file_system = files.file_system();
    run.diagnostics.Warn(std::string(texts::kWordListName) + " not found in " +
                         Shown(file_system.ShownPath(file_system.CurrentDirectory())));
  }
  if (!exists || files.FileLength(kWordListFile) <= 2) {
    return EndEarly(run, kWordListFile, {texts::kNoContents}, texts::kAbandonShip);
  }
  files.CloseFile(kWordListFile);

  files.OpenForLines(texts::kWordListName, kWordListFile);
  std::vector<std::string>& words = list.words;
  bool ended_short = false;
  Utf8Lines utf8_lines;
  while (words.size() < options.max_words && !files.AtEndOfFile(kWordListFile)) {
    std::string word = UpperCase(files.ReadLine(kWordListFile));
    // A byte-order mark, as some editors save it, belongs to no word.
    if (words.empty() && word.starts_with(kByteOrderMark)) word.erase(0, kByteOrderMark.size());
    if (word.size() <= 2) {
      ended_short = true;
      break;
    }
    if (!TakeEncoding(run, options.utf8, texts::kWordListName, words.size() + 1, word,
                      utf8_lines)) {
      words.clear();
      return EndEarly(run, kWordListFile,
                      {std::string(texts::kWordListName) + ": " + std::string(kNotCodePage437)},
                      texts::kAbandonShip);
    }
    words.push_back(std::move(word));
  }
  FinishUtf8Warnings(run, texts::kWordListName, utf8_lines);
  WarnOfLinesLeftOut(run, words.size(), options.max_words, ended_short);
  files.CloseFile(kWordListFile);
  return Outcome::kSummary;
}

Outcome LoadExceptions(RunServices& run, const WordListOptions& options, PlaceFilter& filter) {
  if (!options.except) return Outcome::kSummary;
  const std::string& name = *options.except;
  Files& files = run.files;
  files.OpenForLines(name, kWordListFile);
  std::vector<std::string>& exceptions = filter.exceptions;
  Utf8Lines utf8_lines;
  for (size_t line = 1; !files.AtEndOfFile(kWordListFile); ++line) {
    std::string word = UpperCase(files.ReadLine(kWordListFile));
    if (line == 1 && word.starts_with(kByteOrderMark)) word.erase(0, kByteOrderMark.size());
    if (word.size() <= 2) {
      if (CountLinesAfter(files).non_empty > 0) {
        run.diagnostics.Warn(name + ": the list ended at line " + std::to_string(line) +
                             ", a line shorter than 3 characters; the lines after it are not "
                             "used");
      }
      break;
    }
    if (!TakeEncoding(run, options.utf8, name, line, word, utf8_lines)) {
      exceptions.clear();
      return EndEarly(run, kWordListFile, {name + ": " + std::string(kNotCodePage437)},
                      texts::kAbandonShip);
    }
    exceptions.push_back(std::move(word));
  }
  FinishUtf8Warnings(run, name, utf8_lines);
  files.CloseFile(kWordListFile);
  return Outcome::kSummary;
}

}  // namespace quorvane
