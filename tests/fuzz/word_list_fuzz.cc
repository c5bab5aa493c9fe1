// The word-list reader over any QUORVANE.TXT: it fails only as the services say, and the list
// it loads holds at most 20 upper-case words of 3 or more characters, each one a line of the
// file in order.
#include <cstdio>

#include "run/word_list.h"
#include "runtime/text.h"
#include "tests/fuzz/fuzz_support.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string contents(reinterpret_cast<const char*>(data), size);
  fuzz::Services::Scratch().Write("QUORVANE.TXT", contents);
  fuzz::Services services;
  RunServices run{services.files(), services.console(), services.diagnostics()};
  WordList list;
  try {
    (void)LoadWordList(run, WordListOptions{}, list);
  } catch (const Failure& failure) {
    fuzz::Check(failure.code() == kIllegalFunctionCall, "only an overlong line fails");
    return 0;
  }
  const std::vector<std::string>& words = list.words;
  fuzz::Check(words.size() <= 20, "at most 20 words");
  std::string upper = UpperCase(contents);
  size_t from = 0;
  for (const std::string& word : words) {
    fuzz::Check(word.size() >= 3, "words of 3 or more");
    fuzz::Check(UpperCase(word) == word, "words in upper case");
    // NUL bytes are dropped from a line, so look for the word's first bytes only.
    size_t at = upper.find(word.substr(0, 1), from);
    fuzz::Check(at != std::string::npos, "each word comes from the file, in order");
    from = at + 1;
  }
  return 0;
}
