#include "engine/folded_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Bytes that sit at the edges of the case rule: each letter's other case, the bytes just
// outside a to z and A to Z, and upper-half bytes whose low seven bits are letters.
const std::string kEdgeBytes = "aAzZmM@[`{\xC1\xE1\xDA\xFA";

TEST(FoldedBytes, TellsEveryDifferingByteOfTheWindowAndNoOther) {
  std::mt19937 random(2026);
  auto pick = [&](const std::string& from) { return from[random() % from.size()]; };
  for (int round = 0; round < 6000; ++round) {
    const int64_t length = 1 + static_cast<int64_t>(random() % 24);
    std::string word;
    for (int64_t i = 0; i < length; ++i) {
      word += static_cast<char>(Folded(static_cast<unsigned char>(pick(kEdgeBytes))));
    }
    const int64_t from = static_cast<int64_t>(random() % static_cast<unsigned>(length + 1));
    // The window at any alignment, with bytes around it that differ from the word and from
    // the padding, and the word in it in either case with a byte changed here and there.
    const size_t lead = random() % 16;
    std::string text(lead, '\x7f');
    for (int64_t i = 0; i < length; ++i) {
      char c = word[static_cast<size_t>(i)];
      if (c >= 'A' && c <= 'Z' && random() % 2 == 0) c = static_cast<char>(c + 32);
      if (random() % 5 == 0) c = pick(kEdgeBytes);
      text += c;
    }
    text += std::string(16, '\x7f');
    const std::string padded = PaddedWord(word);
    ASSERT_EQ(padded.size() % 8, 0u);
    ASSERT_EQ(padded.compare(0, word.size(), word), 0);

    std::vector<int64_t> expected;
    for (int64_t i = from; i < length; ++i) {
      if (Folded(static_cast<unsigned char>(text[lead + static_cast<size_t>(i)])) !=
          static_cast<unsigned char>(word[static_cast<size_t>(i)])) {
        expected.push_back(i);
      }
    }
    std::vector<int64_t> told;
    EXPECT_TRUE(ForEachDiffering(text.data() + lead, padded.data(), from, length, [&](int64_t i) {
      told.push_back(i);
      return true;
    }));
    EXPECT_EQ(told, expected) << "word " << word << " from " << from;
    EXPECT_EQ(HoldsFolded(text.data() + lead, padded.data(), from, length), expected.empty());

    // Told to stop at the first, it asks for no other.
    told.clear();
    EXPECT_EQ(ForEachDiffering(text.data() + lead, padded.data(), from, length,
                               [&](int64_t i) {
                                 told.push_back(i);
                                 return false;
                               }),
              expected.empty());
    expected.resize(std::min<size_t>(expected.size(), 1));
    EXPECT_EQ(told, expected);
  }
}

}  // namespace
}  // namespace quorvane
