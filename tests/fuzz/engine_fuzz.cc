// The censor engine in memory, with small blocks, chunks and steps so that short inputs reach
// every edge, against a plain model of the passes: the same bytes, the same count, and the
// same block lengths reported in the same order.
//
// Input: a byte of options (scan method, block size 12 to 75), a byte of chunk size, a byte of
// step size, a byte giving the word count (1 to 4; with its high bit set, the list then grows
// to 64 to 127 words by rotations of those, so that the sweep of long lists runs), per word a
// length byte (3 to 18) and its bytes; with bit 6 of the count byte set, a filter byte (bit 0:
// whole words; bits 1 and 2: 0 to 3 exception words, each a length byte, 3 to 18, and its
// bytes); then the file's contents.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/censor_engine.h"
#include "runtime/text.h"
#include "tests/fuzz/fuzz_support.h"

using namespace quorvane;

namespace {

class MemoryFile : public EngineFile {
 public:
  explicit MemoryFile(std::string& data) : data_(data) {}
  FileAnswer Read(int64_t offset, char* buffer, size_t count) override {
    fuzz::Check(offset >= 0 && offset + static_cast<int64_t>(count) <=
                                   static_cast<int64_t>(data_.size()),
                "reads within the file");
    memcpy(buffer, data_.data() + offset, count);
    return FileAnswer::kGoOn;
  }
  FileAnswer Write(std::span<Replacement> replacements) override {
    for (Replacement& r : replacements) {
      fuzz::Check(r.offset >= 0 && r.offset + r.length <= static_cast<int64_t>(data_.size()),
                  "writes within the file");
      fuzz::Check(HoldsExpected(data_.data() + r.offset, r.expected, r.length),
                  "the place holds what the replacement expects");
      r.state = PlaceState::kStored;
      data_.replace(static_cast<size_t>(r.offset), static_cast<size_t>(r.length), r.text,
                    static_cast<size_t>(r.length));
    }
    return FileAnswer::kGoOn;
  }

 private:
  std::string& data_;
};

class Numerators : public BlockObserver {
 public:
  void BlockRead(int64_t numerator) override { seen.push_back(numerator); }
  std::vector<int64_t> seen;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  EngineOptions options;
  options.method = data[0] & 1 ? ScanMethod::kPortable : ScanMethod::kFastest;
  options.block_size = 12 + (data[0] >> 1) % 64;
  options.chunk = 1 + data[1];
  options.step = 1 + data[2];
  options.step_hits = 1 + data[2] % 7;
  size_t at = 4;
  std::vector<std::string> words;
  for (int i = 0; i < 1 + data[3] % 4; ++i) {
    if (at >= size) return 0;
    size_t length = 3 + data[at++] % 16;
    if (at + length > size) return 0;
    words.push_back(UpperCase(std::string_view(bytes + at, length)));
    at += length;
  }
  if (data[3] & 0x80) {
    const size_t given = words.size();
    const size_t count = 64 + (data[3] & 0x3f);
    for (size_t k = given; words.size() < count; ++k) {
      std::string word = words[k % given];
      std::rotate(word.begin(), word.begin() + static_cast<ptrdiff_t>(k / given % word.size()),
                  word.end());
      words.push_back(word);
    }
  }
  PlaceFilter filter;
  if (data[3] & 0x40) {
    if (at >= size) return 0;
    const uint8_t rules = data[at++];
    filter.whole_words = rules & 1;
    for (int i = 0; i < (rules >> 1) % 4; ++i) {
      if (at >= size) return 0;
      size_t length = 3 + data[at++] % 16;
      if (at + length > size) return 0;
      filter.exceptions.push_back(UpperCase(std::string_view(bytes + at, length)));
      at += length;
    }
    if (filter.active()) options.filter = &filter;
  }
  // The plain pass needs a block longer than the word.
  size_t longest = 0;
  for (const std::string& word : words) longest = std::max(longest, word.size());
  options.block_size = std::max<int64_t>(options.block_size, static_cast<int64_t>(longest) + 1);

  std::string file(bytes + at, size - at);
  const PassesOutcome plain =
      PlainPasses(file, words, options.block_size, {}, nullptr, options.filter);
  MemoryFile memory(file);
  Numerators numerators;
  int64_t numerator = 0;
  const EngineRun run = RunCensorEngine(words, static_cast<int64_t>(file.size()), memory,
                                        numerators, numerator, options);
  const int64_t replaced = run.stored;
  fuzz::Check(!run.stopped, "the run not stopped");
  fuzz::Check(file == plain.file, "the model's bytes");
  fuzz::Check(replaced == plain.replaced, "the model's count");
  fuzz::Check(numerators.seen == plain.numerators, "the model's blocks");
  fuzz::Check(numerator == (plain.numerators.empty() ? 0 : plain.numerators.back()),
              "the numerator carried on");
  return 0;
}
