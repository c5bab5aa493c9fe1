#include "run/word_list.h"

#include "run/early_end.h"
#include "run/texts.h"
#include "runtime/text.h"

namespace quorvane {

Outcome LoadWordList(Run& run) {
  Files& files = run.files;
  bool created = files.OpenBinary(texts::kWordListName, kWordListFile);
  if (files.FileLength(kWordListFile) <= 2) {
    return EndEarly(run, {texts::kWordListName, kWordListFile, created}, {texts::kNoContents},
                    texts::kAbandonShip);
  }
  files.CloseFile(kWordListFile);

  files.OpenForLines(texts::kWordListName, kWordListFile);
  std::vector<std::string>& words = run.word_list.words;
  while (words.size() < kMaxWords && !files.AtEndOfFile(kWordListFile)) {
    std::string word = UpperCase(files.ReadLine(kWordListFile));
    if (word.size() <= 2) break;
    words.push_back(std::move(word));
  }
  files.CloseFile(kWordListFile);
  return Outcome::kSummary;
}

}  // namespace quorvane
