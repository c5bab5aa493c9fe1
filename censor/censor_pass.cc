/*
 * Censors an open message file in place, one pass per listed word: each pass reads overlapping
 * blocks, searches an upper-cased copy and overwrites the matches in the file. A later pass reads
 * what earlier ones wrote, so the list's order matters. One progress numerator runs through all
 * passes.
 */
#include "censor/censor_pass.h"

#include "censor/texts.h"
#include "services/arithmetic.h"
#include "services/text.h"

namespace quorvane {

// Keeps the word's length, so that overwriting moves no other byte; the length must be at least 1.
std::string BeepWord(size_t length) {
  std::string beep(length, 'E');
  beep.front() = 'B';
  beep.back() = 'P';
  return beep;
}

int32_t Percentage(int64_t numerator, int64_t file_length, int64_t word_count,
                   const Where& where) {
  double quotient = Quotient(static_cast<double>(numerator) * 100.0,
                             static_cast<double>(file_length) * static_cast<double>(word_count),
                             where);
  return RoundToInt32(quotient, where);
}

void CensorPass(Run& run, size_t word_index, int64_t progress_column,
                int64_t& progress_numerator, int64_t block_size) {
  Files& files = run.files;
  const std::string& word = run.word_list.words[word_index];
  const auto length = static_cast<int64_t>(word.size());
  const auto word_count = static_cast<int64_t>(run.word_list.words.size());
  const std::string beep = BeepWord(word.size());

  const int64_t file_length = files.FileLength(kMessageFile);
  int64_t remaining = file_length;
  int64_t base = 0;
  while (length < remaining) {
    std::string block = UpperCase(files.ReadBytes(kMessageFile, block_size));
    progress_numerator += static_cast<int64_t>(block.size());
    int32_t percentage =
        Percentage(progress_numerator, files.FileLength(kMessageFile), word_count);
    run.console.MoveToColumn(progress_column);
    run.console.PrintField(texts::kPercentFormat, percentage);

    // The copy stays unchanged and the search moves on by one byte, so overlapping matches within
    // a block are each written and counted.
    for (int64_t p = FindText(1, block, word); p > 0; p = FindText(p + 1, block, word)) {
      files.WriteAt(kMessageFile, base + p, beep);
      ++run.totals.words_replaced;
    }
    // A block shorter than the word can hold no occurrence, and the next block would not
    // move forward: the word is longer than a block and the pass ends here.
    if (static_cast<int64_t>(block.size()) < length) break;
    // Reads the last length - 1 bytes again to catch a word across the boundary: for 3 letters and
    // a 10-byte block, base becomes 8 and reading resumes at position 9, counted from 1.
    base += static_cast<int64_t>(block.size()) + 1 - length;
    files.SetPosition(kMessageFile, base + 1);
    remaining = file_length - base;
  }
  // The next pass reads on from the current position, so this one must leave it at the first byte.
  files.SetPosition(kMessageFile, 1);
}

void CensorFile(Run& run, int64_t progress_column) {
  int64_t progress_numerator = 0;
  for (size_t i = 0; i < run.word_list.words.size(); ++i) {
    CensorPass(run, i, progress_column, progress_numerator);
  }
}

}  // namespace quorvane
