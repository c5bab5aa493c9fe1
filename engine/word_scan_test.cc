#include "engine/word_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/letter_case.h"
#include "engine/scan_tables.h"

namespace quorvane {
namespace {

// Every start of every word, found by comparing the word at each start.
std::vector<std::vector<int64_t>> EveryStart(const std::string& text, int64_t base,
                                             const std::vector<std::string>& words,
                                             int64_t from, int64_t to) {
  std::vector<std::vector<int64_t>> hits(words.size());
  for (int64_t s = from; s < to; ++s) {
    for (size_t j = 0; j < words.size(); ++j) {
      const std::string& word = words[j];
      if (s + static_cast<int64_t>(word.size()) > static_cast<int64_t>(text.size())) continue;
      bool stands = true;
      for (size_t i = 0; i < word.size(); ++i) {
        stands = stands && Folded(static_cast<unsigned char>(text[s + i])) ==
                               static_cast<unsigned char>(word[i]);
      }
      if (stands) hits[j].push_back(base + s);
    }
  }
  return hits;
}

// The vector sweeps of this processor and the portable one, on random text over the words'
// letters in both cases and a few bytes with the high bit set, with a few words or many (so
// that the buckets hold several words each, or many sharing their first bytes), ranges that
// start and end anywhere, and the slack after the text filled with the words' letters.
TEST(WordScan, EachMethodFindsEveryStartAndStopsAtTheSameGroup) {
  std::mt19937 random(1512);
  const std::string letters = "aAbBcCdDeE\x82\xe1\xff.";
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> words(1 + random() % (round % 4 == 0 ? 1000 : 70));
    for (auto& word : words) {
      // Every fifth list has words of up to 12 bytes, past the first eight looked at at once.
      word.resize(3 + random() % (round % 5 == 0 ? 10 : 4));
      // A third of the lists have no byte past 127, which some sweeps treat apart.
      for (char& c : word) c = static_cast<char>("ABCDE\x82\xe1"[random() % (round % 3 ? 7 : 5)]);
    }
    // Every seventh text runs over many groups of starts, the others over a few.
    std::string text(random() % (round % 7 == 0 ? 3000 : 300), '\0');
    for (char& c : text) c = letters[random() % letters.size()];
    // Words planted in random case, some with one byte changed (often one of the last), so
    // that long words stand and nearly stand.
    for (int planted = 0; planted < 6 && !text.empty(); ++planted) {
      std::string word = words[random() % words.size()];
      for (char& c : word) {
        if (c >= 'A' && c <= 'Z' && random() % 2 != 0) c = static_cast<char>(c + 32);
      }
      if (planted % 2 != 0) {
        const size_t at = random() % 2 != 0 ? word.size() - 1 : random() % word.size();
        word[at] = word[at] == 'E' || word[at] == 'e' ? 'A' : 'E';
      }
      const size_t at = random() % text.size();
      const size_t fits = std::min(word.size(), text.size() - at);
      text.replace(at, fits, word, 0, fits);
    }
    auto size = static_cast<int64_t>(text.size());
    // Exactly the slack past the text, so that a sanitized build catches a read beyond it.
    std::vector<char> buffer;
    buffer.reserve(text.size() + kScanSlack);
    buffer.assign(text.begin(), text.end());
    buffer.resize(text.size() + kScanSlack, 'A');
    int64_t from = size == 0 ? 0 : static_cast<int64_t>(random() % (size + 1));
    int64_t to = from + static_cast<int64_t>(random() % (size - from + 1));
    const int64_t base = 1000;
    auto expected = EveryStart(text, base, words, from, to);
    size_t limit = random() % 4 == 0 ? 1 + random() % 8 : SIZE_MAX;
    // The portable sweep last: the others are held to it.
    const ScanMethod methods[] = {ScanMethod::kFastest, ScanMethod::kNarrowVector,
                                  ScanMethod::kPortable};
    int64_t stops[3];
    std::vector<std::vector<int64_t>> found[3];
    for (int m = 0; m < 3; ++m) {
      WordScan scan(words, methods[m]);
      found[m].assign(words.size(), {});
      stops[m] = scan.Scan(buffer.data(), base, size, from, to, limit, found[m]);
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << " text " << text << " from "
                                      << from << " to " << to << " limit " << limit);
    for (int m = 0; m < 2; ++m) {
      EXPECT_EQ(stops[m], stops[2]) << "method " << m;
      EXPECT_EQ(found[m], found[2]) << "method " << m;
    }
    if (limit == SIZE_MAX) {
      EXPECT_EQ(stops[1], to);
      EXPECT_EQ(found[1], expected);
    } else {
      // Stopped early: every start before the stop was checked, none after it.
      EXPECT_EQ(found[1], EveryStart(text, base, words, from, stops[1]));
      EXPECT_TRUE((stops[1] - from) % 32 == 0 || stops[1] == to) << stops[1];
      size_t total = 0;
      for (const auto& hits : found[1]) total += hits.size();
      EXPECT_TRUE(stops[1] == to || total >= limit) << total;
    }
  }
}

// Every sweep of long lists this processor runs, whichever the tables would choose, over lists
// of the shapes that make their sifts pass few starts or nearly all: random words over a few
// letters or all 26, many words of 3, long words, words sharing their first bytes, and
// thousands of them (with and without words of 3 and code page 437 bytes). The text holds the words in either case beside bytes that agree with
// their letters in the bits the sifts key on (@, `, [, high bytes), and ends anywhere.
TEST(WordScan, EverySweepOfLongListsFindsEveryStartAndStopsAtTheSameGroup) {
  std::mt19937 random(2027);
  struct Shape {
    const char* name;
    std::string letters;
    size_t words;
    size_t shortest, longest;
    const char* prefix;  // every word begins with it
  };
  const std::vector<Shape> shapes = {
      {"few letters", "ABCDE", 200, 3, 6, ""},
      {"all letters", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 200, 4, 9, ""},
      {"many of 3", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 400, 3, 3, ""},
      {"long words", "ABCDEFGHIJKLMNOPQRSTUVWXYZ\x80\x9a", 100, 20, 40, ""},
      {"shared prefix", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 150, 4, 8, "UN"},
      {"thousands", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 3000, 3, 9, ""},
      // Lists whose pairs pass most starts while their triples pass few.
      {"thousands of 4 or more", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 2000, 4, 9, ""},
      {"thousands with code page bytes",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ\x80\x84\x94\x9a\xa0\xa4\xe1", 2000, 4, 9, ""},
  };
  const std::vector<ScanFunction> scans = HashedScans();
  for (const Shape& shape : shapes) {
    std::vector<std::string> words(shape.words);
    for (auto& word : words) {
      word = shape.prefix;
      const size_t length = shape.shortest + random() % (shape.longest - shape.shortest + 1);
      while (word.size() < length) word += shape.letters[random() % shape.letters.size()];
    }
    const ScanTables tables = MakeScanTables(words);
    for (int round = 0; round < 60; ++round) {
      std::string text(1 + random() % 700, ' ');
      const std::string noise = shape.letters + "@`[{ \xc1\xe1\x9a";
      for (char& c : text) c = noise[random() % noise.size()];
      for (int planted = 0; planted < 12; ++planted) {
        std::string word = words[random() % words.size()];
        if (word.size() > text.size()) continue;
        for (char& c : word) {
          if (c >= 'A' && c <= 'Z' && random() % 2 != 0) c = static_cast<char>(c + 32);
        }
        text.replace(random() % (text.size() - word.size() + 1), word.size(), word);
      }
      const auto size = static_cast<int64_t>(text.size());
      // Exactly the slack past the text (a sanitized build catches a read beyond it), holding
      // letters, so that a sweep that checked a start past `to` would find words there.
      std::vector<char> buffer;
      buffer.reserve(text.size() + kScanSlack);
      buffer.assign(text.begin(), text.end());
      buffer.resize(text.size() + kScanSlack, shape.letters[0]);
      const int64_t from = static_cast<int64_t>(random() % (size + 1));
      const int64_t to = from + static_cast<int64_t>(random() % (size - from + 1));
      const size_t limit = round % 3 == 0 ? 1 + random() % 6 : SIZE_MAX;
      const int64_t base = 77;
      for (size_t k = 0; k < scans.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << shape.name << ", round " << round << ", sweep "
                                          << k << " of " << scans.size() << ", from " << from
                                          << " to " << to << ", limit " << limit);
        std::vector<std::vector<int64_t>> found(words.size());
        const int64_t stop = scans[k](tables, buffer.data(), base, size, from, to, limit, found);
        if (limit == SIZE_MAX) {
          EXPECT_EQ(stop, to);
        } else {
          EXPECT_TRUE(stop == to || (stop - from) % 32 == 0) << stop;
          size_t total = 0;
          for (const auto& hits : found) total += hits.size();
          EXPECT_TRUE(stop == to || total >= limit) << total;
          // And at the first boundary where it could: the group before held too few.
          size_t before = 0;
          if (stop - from >= 32) {
            for (const auto& hits : EveryStart(text, base, words, from, stop - 32)) {
              before += hits.size();
            }
          }
          EXPECT_LT(before, limit) << stop;
        }
        EXPECT_EQ(found, EveryStart(text, base, words, from, stop));
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
