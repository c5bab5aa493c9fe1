/*
 * Checks when a record of replacements counts as storable, using real files in a scratch
 * directory. The table test writes a case's bytes, turns its short places into Replacement values
 * and asks RecordWouldStore through a file system that invents record locks and counts the
 * questions about them. It goes through the table once for each way a host can report a lock and
 * expects the same answer both times. A second test makes a read fail instead.
 */
#include "run/store_check.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_handle.h"
#include "testing/fault_file_system.h"
#include "testing/test_support.h"

namespace quorvane {
namespace {

// The host's files, with record locks another program holds, told as a host tells them: each
// whole, or only whether some of the range asked about is locked.
class LockedFileSystem : public FaultFileSystem {
 public:
  LockedFileSystem(FileSystem& inner, std::vector<ByteRange> locks, bool names_whole)
      : FaultFileSystem(inner), locks_(std::move(locks)), names_whole_(names_whole) {}
  int FindLock(int /*fd*/, ByteRange range, ByteRange* lock) override {
    ++queries;
    for (const ByteRange& l : locks_) {
      // Both ranges are half-open, so ranges that only touch do not meet: a lock {6, 1} is clear
      // of the span {1, 5} that kChain's places make. The first match in list order is reported,
      // which need not be the lowest in the file.
      if (l.offset < range.offset + range.length && range.offset < l.offset + l.length) {
        *lock = names_whole_ ? l : ByteRange{std::max(l.offset, range.offset), 1};
        return 1;
      }
    }
    return 0;
  }
  bool NamesWholeLocks() const override { return names_whole_; }
  int queries = 0;

 private:
  std::vector<ByteRange> locks_;
  // When false, FindLock gives just the first locked byte inside the range asked about: a lock {0,
  // 2} asked over {1, 5} comes back as {1, 1}.
  bool names_whole_;
};

struct Place {
  int64_t offset;
  const char* expected;  // upper case; a place's length is this one's
};

// A record as a scan of "xPPPPPx" with the word PPP makes it, then one made out of order: the
// later place at 1 expects, at 3, the beep word of the earlier place at 3.
const std::vector<Place> kChain = {{1, "PPP"}, {2, "EPP"}, {3, "EPP"}};
const std::vector<Place> kBackwards = {{3, "PPP"}, {1, "PPB"}};

TEST(StoreCheckTest, EveryPlaceMustHoldWhatNoEarlierPlaceCovers) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<Place> record;
    std::vector<ByteRange> locks;
    bool holds;
  };
  // In kChain the second place expects an E at 2 where the file has a P. That still holds, because
  // the first place covers 1 to 3 and covered bytes are not compared. A Q at 3 fails all the same:
  // the first place expects a P there and nothing earlier covers it.
  const Case cases[] = {
      {"as scanned", "xPPPPPx", kChain, {}, true},
      {"in another case", "xpPpPpx", kChain, {}, true},
      {"a byte under no earlier place changed", "xPPPPQx", kChain, {}, false},
      {"the first place's byte that later ones cover changed", "xPPQPPx", kChain, {}, false},
      {"out of order, as scanned", "xPPPPPx", kBackwards, {}, true},
      {"out of order: a byte the later place covers changed", "xPPQPPx", kBackwards, {}, false},
      {"out of order: a byte only the later place has changed", "xQPPPPx", kBackwards, {}, false},
      {"a lock on the last place", "xPPPPPx", kChain, {{5, 1}}, false},
      {"a lock on the first byte", "xPPPPPx", kChain, {{0, 2}}, false},
      {"locks beside the places", "xPPPPPx", kChain, {{6, 1}, {0, 1}}, true},
      {"a lock between two places", "xPPPyPPPx", {{1, "PPP"}, {5, "PPP"}}, {{4, 1}}, true},
      {"a lock between two places and one on the second", "xPPPyPPPx",
       {{1, "PPP"}, {5, "PPP"}}, {{4, 1}, {7, 3}}, false},
  };
  std::unique_ptr<FileSystem> host = MakeHostFileSystem();
  for (const Case& c : cases) {
    // A lock between two places meets the span but neither place. With whole locks the check
    // compares their ranges with the places; otherwise it has to ask again place by place.
    for (bool names_whole : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (names_whole ? "" : ", locks told by a byte"));
      ScratchDirectory scratch;
      std::ofstream(scratch.Path("B"), std::ios::binary) << c.file;
      LockedFileSystem file_system(*host, c.locks, names_whole);
      FileHandle file(file_system, file_system.Open(scratch.Path("B"), O_RDONLY, 0));
      ASSERT_TRUE(file.is_open());
      std::vector<Replacement> record;
      for (const Place& p : c.record) {
        Replacement r;
        r.offset = p.offset;
        r.length = static_cast<int64_t>(std::char_traits<char>::length(p.expected));
        r.expected = p.expected;
        // The check does not read this text; it skips covered bytes instead of comparing them with
        // it.
        r.text = "BEP";
        record.push_back(r);
      }
      EXPECT_EQ(RecordWouldStore(file_system, file.fd(), record), c.holds);
      if (c.locks.empty()) {
        EXPECT_EQ(file_system.queries, 1) << "one question, over the span";
      }
      (void)file.Close();
    }
  }
}

TEST(StoreCheckTest, AReadThatFailsAnswersNo) {
  std::unique_ptr<FileSystem> host = MakeHostFileSystem();
  ScratchDirectory scratch;
  std::ofstream(scratch.Path("B"), std::ios::binary) << "xPPPPPx";
  FaultFileSystem file_system(*host);
  FileHandle file(file_system, file_system.Open(scratch.Path("B"), O_RDONLY, 0));
  ASSERT_TRUE(file.is_open());
  file_system.FailCall(Call::kRead, 1, EIO);
  Replacement r;
  r.offset = 1;
  r.length = 3;
  r.expected = "PPP";
  r.text = "BEP";
  EXPECT_FALSE(RecordWouldStore(file_system, file.fd(), {&r, 1}));
  // The same call now answers yes, so the failed read alone, not the bytes or a lock, caused the
  // no before it.
  EXPECT_TRUE(RecordWouldStore(file_system, file.fd(), {&r, 1}));
  (void)file.Close();
}

}  // namespace
}  // namespace quorvane
