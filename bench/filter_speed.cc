// Times the censor engine in memory, without the file system's noise: one board file (a
// make_board file, or any) censored with a word list as is, with -w and with exceptions, and
// with the list grown to N words by made-up ones, in one run of the engine. Prints the
// fastest of a few runs of each and its ratio to the plain list.
//
//   filter_speed BOARD WORDLIST [RUNS] [EXCEPTIONS...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/censor_engine.h"
#include "engine/letter_case.h"
#include "engine/place_filter.h"

namespace quorvane {
namespace {

class MemoryFile : public EngineFile, public BlockObserver {
 public:
  explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}
  FileAnswer Read(int64_t offset, char* buffer, size_t count) override {
    bytes_.copy(buffer, count, static_cast<size_t>(offset));
    return FileAnswer::kGoOn;
  }
  FileAnswer Write(std::span<Replacement> replacements) override {
    for (Replacement& r : replacements) {
      bytes_.replace(static_cast<size_t>(r.offset), static_cast<size_t>(r.length), r.text,
                     static_cast<size_t>(r.length));
      r.state = PlaceState::kStored;
    }
    return FileAnswer::kGoOn;
  }
  void BlockRead(int64_t) override {}
  void BlocksRead(int64_t, int64_t, int64_t) override {}

 private:
  std::string bytes_;
};

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    for (char& c : line) c = static_cast<char>(Folded(static_cast<unsigned char>(c)));
    if (line.size() < 3) break;
    lines.push_back(line);
    at = text.find_first_not_of("\r\n", end);
    if (at == std::string::npos) break;
  }
  return lines;
}

// Seconds of the fastest of `runs` runs of every group of the list over `board`.
double Fastest(const std::string& board, const std::vector<std::string>& words,
               const PlaceFilter* filter, int runs, int64_t* replaced) {
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    MemoryFile file(board);
    EngineOptions options;
    options.filter = filter;
    int64_t numerator = 0;
    *replaced = 0;
    const auto start = std::chrono::steady_clock::now();
    *replaced = RunCensorEngine(words, static_cast<int64_t>(board.size()), file, file,
                                numerator, options).stored;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                        start).count());
  }
  return best;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  using namespace quorvane;
  if (argc < 3) {
    std::fprintf(stderr, "usage: filter_speed BOARD WORDLIST [RUNS] [EXCEPTIONS...]\n");
    return 2;
  }
  const std::string board = ReadAll(argv[1]);
  const std::vector<std::string> words = Lines(ReadAll(argv[2]));
  const int runs = argc > 3 ? std::atoi(argv[3]) : 7;
  PlaceFilter whole{true, {}};
  PlaceFilter except{false, {}};
  for (int i = 4; i < argc; ++i) except.exceptions.push_back(Lines(argv[i] + std::string("\n"))[0]);
  if (except.exceptions.empty()) except.exceptions = {"CLASSIC", "ASSUME", "PASSPORT", "HECKLE"};

  int64_t replaced = 0;
  const double plain = Fastest(board, words, nullptr, runs, &replaced);
  std::printf("%zu MiB, %zu words: %.4f s, %lld replaced\n", board.size() >> 20, words.size(),
              plain, static_cast<long long>(replaced));
  auto report = [&](const char* name, double seconds) {
    std::printf("%-12s %.4f s  %.2fx  %lld replaced\n", name, seconds, seconds / plain,
                static_cast<long long>(replaced));
  };
  report("-w", Fastest(board, words, &whole, runs, &replaced));
  report("--except", Fastest(board, words, &except, runs, &replaced));
  std::mt19937 random(27);
  for (size_t n : {size_t{200}, size_t{2000}}) {
    std::vector<std::string> more = words;
    while (more.size() < n) {
      std::string word(4 + random() % 6, 'A');
      for (char& c : word) c = static_cast<char>('A' + random() % 26);
      more.push_back(word);
    }
    const std::string name = std::to_string(n) + " words";
    report(name.c_str(), Fastest(board, more, nullptr, runs, &replaced));
  }
  return 0;
}
