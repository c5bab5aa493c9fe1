#include "platform/compare_and_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

// The beep word of `length` bytes.
std::string Beep(int64_t length) {
  return "B" + std::string(static_cast<size_t>(length - 2), 'E') + "P";
}

// `length` letters in mixed case, none of them B, E or P in either case.
std::string Occurrence(int64_t length) {
  static const char kLetters[] = "dArNsHiT";
  std::string bytes;
  for (int64_t i = 0; i < length; ++i) bytes += kLetters[i % 8];
  return bytes;
}

std::string Upper(std::string bytes) {
  for (char& c : bytes) c = static_cast<char>(Folded(static_cast<unsigned char>(c)));
  return bytes;
}

TEST(CompareAndStoreTest, StoresAWholePlaceOrLeavesItAsItWas) {
  struct Case {
    int64_t offset;
    int64_t length;
    int64_t changed;  // a byte of the place another program wrote before, or -1
  };
  const Case cases[] = {
      {1, 3, -1},   {4, 4, -1},   {6, 4, -1},  {0, 24, -1}, {5, 21, -1}, {3, 40, -1},
      {7, 300, -1},  // more words than are kept on the stack
      {1, 3, 0},    {6, 4, 3},    {5, 21, 20},  // the last word's part: the others go back
      {5, 21, 9},   {3, 40, 0},   {7, 300, 299},
  };
  for (const Case& c : cases) {
    alignas(8) char buffer[384];
    std::string before(sizeof buffer, '.');
    std::string occurrence = Occurrence(c.length);
    const std::string expected = Upper(occurrence);
    if (c.changed >= 0) occurrence[static_cast<size_t>(c.changed)] = 'x';
    before.replace(static_cast<size_t>(c.offset), occurrence.size(), occurrence);
    before.copy(buffer, sizeof buffer);
    const std::string beep = Beep(c.length);
    bool stored = StoreIfHolds(buffer + c.offset, beep.data(), expected.data(), c.length);
    std::string after = before;
    if (c.changed < 0) after.replace(static_cast<size_t>(c.offset), beep.size(), beep);
    EXPECT_EQ(stored, c.changed < 0) << c.offset << " " << c.length << " " << c.changed;
    EXPECT_EQ(std::string(buffer, sizeof buffer), after)
        << c.offset << " " << c.length << " " << c.changed;
  }
}

// Every short place at every offset in its word, holding what it expects in either case (and
// bytes at the edges of the case rule), or with any one byte another: stored only where every
// byte holds. What it expects lies at the end of its own allocation, so that a read past it
// shows under the address sanitizer.
TEST(CompareAndStoreTest, ComparesEveryByteOfAPlaceAndNoOther) {
  const std::string kBytes = "dArNzZ@[`{\xC1\xE1";
  // For each byte, one that differs from it once upper-cased (in the top bit alone for the
  // upper-half ones).
  auto other = [](char c) {
    switch (c) {
      case '\xC1': return 'A';
      case '\xE1': return 'a';
      case 'd': return 'e';
      default: return static_cast<char>(c ^ 0x01);
    }
  };
  for (int64_t length = 1; length <= 12; ++length) {
    for (int64_t offset = 0; offset < 8; ++offset) {
      for (int64_t changed = -1; changed < length; ++changed) {
        std::string occurrence;
        for (int64_t i = 0; i < length; ++i) {
          occurrence += kBytes[static_cast<size_t>(i * 5 + offset + length) % kBytes.size()];
        }
        const std::string upper = Upper(occurrence);
        const std::vector<char> expected(upper.begin(), upper.end());
        if (changed >= 0) {
          char& c = occurrence[static_cast<size_t>(changed)];
          c = other(c);
        }
        alignas(8) char buffer[32];
        std::string before(sizeof buffer, '.');
        before.replace(static_cast<size_t>(offset), occurrence.size(), occurrence);
        before.copy(buffer, sizeof buffer);
        const std::string beep = Beep(std::max<int64_t>(length, 2)).substr(0, length);
        const bool stored = StoreIfHolds(buffer + offset, beep.data(), expected.data(), length);
        std::string after = before;
        if (changed < 0) after.replace(static_cast<size_t>(offset), beep.size(), beep);
        EXPECT_EQ(stored, changed < 0) << length << " " << offset << " " << changed;
        EXPECT_EQ(std::string(buffer, sizeof buffer), after)
            << length << " " << offset << " " << changed;
      }
    }
  }
}

// Places of many lengths, crossing words, in a buffer that another thread writes while they
// are stored: it writes only '#' and '%', which no place expects and no beep word holds.
TEST(CompareAndStoreTest, NeverOverwritesAByteAnotherThreadWritesMeanwhile) {
  struct Place {
    int64_t offset;
    int64_t length;
  };
  constexpr int64_t kBuffer = 2048;
  std::vector<Place> places;
  const int64_t lengths[] = {3, 4, 5, 7, 9, 17, 21, 30};
  for (int64_t at = 1, i = 0; at + 30 < kBuffer; ++i) {
    const int64_t length = lengths[i % 8];
    places.push_back({at, length});
    at += length + 1 + i % 3;
  }
  std::vector<int64_t> targets;  // the places' bytes and those right beside them
  for (const Place& p : places) {
    for (int64_t i = p.offset - 1; i <= p.offset + p.length; ++i) targets.push_back(i);
  }
  std::string before(kBuffer, '.');
  for (const Place& p : places) {
    before.replace(static_cast<size_t>(p.offset), static_cast<size_t>(p.length),
                   Occurrence(p.length));
  }
  int64_t crossed = 0;  // places the other thread wrote into that were stored nonetheless
  for (int round = 0; round < 500; ++round) {
    alignas(8) static char buffer[kBuffer];
    before.copy(buffer, kBuffer);
    std::vector<int> last(kBuffer, -1);  // what the other thread wrote last at each byte
    std::atomic<bool> started{false}, stop{false};
    std::thread writer([&] {
      std::mt19937 random(static_cast<unsigned>(round));
      std::uniform_int_distribution<size_t> pick(0, targets.size() - 1);
      for (int n = 0; !stop.load(std::memory_order_relaxed); ++n) {
        const int64_t at = targets[pick(random)];
        const char byte = n % 2 == 0 ? '#' : '%';
        __atomic_store_n(&buffer[at], byte, __ATOMIC_RELAXED);
        last[static_cast<size_t>(at)] = byte;
        if (n == 16) started.store(true);
      }
    });
    while (!started.load()) {
    }
    std::vector<bool> stored;
    for (const Place& p : places) {
      const std::string beep = Beep(p.length);
      const std::string expected = Upper(Occurrence(p.length));
      stored.push_back(StoreIfHolds(buffer + p.offset, beep.data(), expected.data(), p.length));
    }
    stop.store(true);
    writer.join();
    for (int64_t i = 0; i < kBuffer; ++i) {
      if (last[static_cast<size_t>(i)] >= 0) {
        ASSERT_EQ(buffer[i], last[static_cast<size_t>(i)]) << "round " << round << " byte " << i;
      }
    }
    for (size_t k = 0; k < places.size(); ++k) {
      const Place& p = places[k];
      // Every byte the other thread left alone is ours if the place was stored, else as before.
      const std::string mine = stored[k] ? Beep(p.length) : Occurrence(p.length);
      bool written_into = false;
      for (int64_t i = 0; i < p.length; ++i) {
        const size_t at = static_cast<size_t>(p.offset + i);
        if (last[at] >= 0) {
          written_into = true;
          continue;
        }
        ASSERT_EQ(buffer[at], mine[static_cast<size_t>(i)])
            << "round " << round << " place " << p.offset << " byte " << i;
      }
      if (stored[k] && written_into) ++crossed;
    }
  }
  // The other thread wrote into some places after they were stored: the two did cross.
  EXPECT_GT(crossed, 0);
}

}  // namespace
}  // namespace quorvane
