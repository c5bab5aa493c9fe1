// Times the word scan's fastest sweep against its portable sweep over the same message-like text
// in one run, and prints their ratio (and the speed of the narrow vector sweep, which processors
// without the wider vectors take): under an emulator (qemu for an aarch64 build) the
// absolute times mean nothing, while the ratio still tells what the vector sweep gains. With a
// word list (one word a line, as QUORVANE.TXT) it sweeps for those words instead, and prints
// the speed of each sweep too.
//
//   scan_speed [MEBIBYTES] [ROUNDS] [WORD_LIST]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/word_scan.h"

namespace {

using quorvane::ScanMethod;
using quorvane::WordScan;

std::vector<std::string> kWords = {
    "ASS",  "DAMN", "HECK",  "CRUD",    "CRAP",  "BITCH", "JERK",    "DORK",     "SUCKS", "PISS",
    "BASTARD", "MORON", "IDIOT", "TURD", "FRICK", "DANG", "DUMBASS", "LOSER", "FREAKING", "DIPSTICK"};

const std::vector<std::string> kVocabulary = {
    "the", "board", "Message", "reply", "SYSOP", "modem", "baud", "file", "upload", "door",
    "game", "night", "caller", "node", "echo", "network", "mail", "zone", "time", "ansi",
    "thanks", "for", "you", "and", "this", "that", "with", "have", "from", "they",
    "caf\x82", "stra\xE1" "e", "\xC4\xC4\xC4\xC4", "telegard", "offline", "weekend"};

uint64_t state = 88172645463325252ull;
uint64_t Next() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// Lines of words, a forbidden word (in a random case) every 10 KiB or so.
std::string Text(size_t size) {
  std::string text;
  text.reserve(size + quorvane::kScanSlack + 64);
  while (text.size() < size) {
    if (Next() % 2000 == 0) {
      std::string word = kWords[Next() % kWords.size()];
      if (Next() % 2) std::transform(word.begin(), word.end(), word.begin(), ::tolower);
      text += word;
    } else {
      text += kVocabulary[Next() % kVocabulary.size()];
    }
    text += Next() % 12 == 0 ? "\r\n" : " ";
  }
  text.resize(size);
  text.append(quorvane::kScanSlack, '\0');
  return text;
}

// Seconds of the fastest of `rounds` sweeps over `text`, in blocks of 256 KiB as the engine
// reads them; the hits found go to `hits`.
double Time(const WordScan& scan, const std::string& text, int64_t size, int rounds,
            uint64_t& hits) {
  constexpr int64_t kBlock = 256 * 1024;
  std::vector<std::vector<int64_t>> found(kWords.size());
  double best = 1e30;
  for (int round = 0; round < rounds; ++round) {
    hits = 0;
    auto start = std::chrono::steady_clock::now();
    for (int64_t at = 0; at < size; at += kBlock) {
      for (auto& f : found) f.clear();
      int64_t length = std::min(kBlock, size - at);
      scan.Scan(text.data() + at, at, length, 0, length, SIZE_MAX, found);
      for (const auto& f : found) hits += f.size();
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t size = (argc > 1 ? std::atoll(argv[1]) : 64) << 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (size <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: scan_speed [MEBIBYTES] [ROUNDS]\n");
    return 2;
  }
  std::string text = Text(static_cast<size_t>(size));
  if (argc > 3) {
    std::ifstream list(argv[3], std::ios::binary);
    kWords.clear();
    for (std::string line; std::getline(list, line);) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      std::transform(line.begin(), line.end(), line.begin(), ::toupper);
      if (line.size() >= 3) kWords.push_back(line);
    }
  }
  uint64_t fastest_hits = 0, narrow_hits = 0, portable_hits = 0;
  double fastest = Time(WordScan(kWords, ScanMethod::kFastest), text, size, rounds, fastest_hits);
  double narrow =
      Time(WordScan(kWords, ScanMethod::kNarrowVector), text, size, rounds, narrow_hits);
  double portable =
      Time(WordScan(kWords, ScanMethod::kPortable), text, size, rounds, portable_hits);
  if (fastest_hits != portable_hits || narrow_hits != portable_hits) {
    std::fprintf(stderr, "the sweeps differ: %llu, %llu and %llu hits\n",
                 static_cast<unsigned long long>(fastest_hits),
                 static_cast<unsigned long long>(narrow_hits),
                 static_cast<unsigned long long>(portable_hits));
    return 1;
  }
  const auto mib = static_cast<double>(size >> 20);
  std::printf("%lld MiB, %zu words, %llu hits: the fastest sweep takes %.3f of the portable "
              "sweep's time (%.2fx as fast); %.0f and %.0f MiB/s; the narrow vector sweep "
              "%.0f MiB/s\n",
              static_cast<long long>(size >> 20), kWords.size(),
              static_cast<unsigned long long>(fastest_hits), fastest / portable,
              portable / fastest, mib / fastest, mib / portable, mib / narrow);
  return 0;
}
