// The censor run over one file against a plain model of the passes: for any words and any
// contents, the same bytes in the file and the same count of replacements.
//
// Input: a byte giving the word count (1 to 4), then per word a length byte (3 to 18) and its
// bytes, then the file's contents.
#include <cstdio>

#include "run/censor_pass.h"
#include "runtime/text.h"
#include "tests/fuzz/fuzz_support.h"

using namespace quorvane;

namespace {

constexpr size_t kBlock = 10000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  if (size < 1) return 0;
  size_t at = 1;
  std::vector<std::string> words;
  for (int i = 0; i < 1 + data[0] % 4; ++i) {
    if (at >= size) return 0;
    size_t length = 3 + data[at++] % 16;
    if (at + length > size) return 0;
    words.push_back(UpperCase(std::string_view(bytes + at, length)));
    at += length;
  }
  std::string contents(bytes + at, size - at);
  fuzz::Services::Scratch().Write("BOARD.BRD", contents);

  fuzz::Services services;
  RunServices run{services.files(), services.console(), services.diagnostics()};
  services.files().OpenBinary("board.brd", 1);
  const BoardOutcome outcome =
      CensorFile(run, RunSettings{}, WordList{words}, "BOARD.BRD",
                 static_cast<int64_t>(contents.size()), 27, BoardPlan::kEngine);
  services.files().CloseFile(1);

  const PassesOutcome plain = PlainPasses(contents, words, static_cast<int64_t>(kBlock));
  fuzz::Check(fuzz::Services::Scratch().Read("BOARD.BRD") == plain.file, "the model's bytes");
  fuzz::Check(outcome.replaced == plain.replaced, "the model's count");
  return 0;
}
