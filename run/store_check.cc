#include "run/store_check.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "engine/letter_case.h"
#include "run/read_exactly.h"
#include "run/record_locks.h"

namespace quorvane {
namespace {

// One read takes in the places that follow one another with gaps at most this short, up to
// kReadBytes: a place far from the others is read alone. Copying the bytes between places
// costs about what a call of its own for each place would.
constexpr int64_t kGapBytes = int64_t{64} << 10;
constexpr int64_t kReadBytes = int64_t{1} << 20;

bool Meets(const Replacement& r, const ByteRange& lock) {
  return r.offset < lock.offset + lock.length && r.offset + r.length > lock.offset;
}

bool NoneLocked(FileSystem& file_system, int fd, std::span<const Replacement> record,
                ByteRange span) {
  ByteRange lock;
  if (file_system.FindLock(fd, span, &lock) == 0) return true;
  if (file_system.NamesWholeLocks()) {
    const std::vector<ByteRange> locks = LocksIn(file_system, fd, span);
    return std::none_of(record.begin(), record.end(), [&](const Replacement& r) {
      return std::any_of(locks.begin(), locks.end(),
                         [&](const ByteRange& l) { return Meets(r, l); });
    });
  }
  // The host tells only whether some of a range is locked.
  for (const Replacement& r : record) {
    if (file_system.FindLock(fd, {r.offset, r.length}, &lock) != 0) return false;
  }
  return true;
}

// The places are taken in order of offset (ties in record order), so that the file is read
// forward and the places before a place in the record that overlap it are its neighbours.
bool BytesHold(FileSystem& file_system, int fd, std::span<const Replacement> record,
               int64_t longest) {
  std::vector<size_t> order(record.size());
  std::iota(order.begin(), order.end(), size_t{0});
  const auto before = [&](size_t a, size_t b) {
    return record[a].offset < record[b].offset || (record[a].offset == record[b].offset && a < b);
  };
  if (!std::is_sorted(order.begin(), order.end(), before)) {
    std::sort(order.begin(), order.end(), before);
  }
  std::string bytes;  // the file's bytes from `bytes_at`
  int64_t bytes_at = 0;
  std::vector<char> covered;
  for (size_t p = 0; p < order.size(); ++p) {
    const size_t i = order[p];
    const Replacement& r = record[i];
    const int64_t end = r.offset + r.length;
    if (r.offset < bytes_at || end > bytes_at + static_cast<int64_t>(bytes.size())) {
      int64_t read_end = end;
      for (size_t q = p + 1; q < order.size(); ++q) {
        const Replacement& next = record[order[q]];
        if (next.offset > read_end + kGapBytes || next.offset + next.length - r.offset > kReadBytes) {
          break;
        }
        read_end = std::max(read_end, next.offset + next.length);
      }
      bytes.resize(static_cast<size_t>(read_end - r.offset));
      if (!ReadExactly(file_system, fd, bytes.data(), bytes.size(), r.offset)) return false;
      bytes_at = r.offset;
    }
    const char* here = bytes.data() + (r.offset - bytes_at);
    // The places earlier in the record whose bytes this one shares: their beep words are there
    // once they are stored, and this one expects those.
    covered.clear();
    const auto cover = [&](const Replacement& earlier) {
      covered.resize(static_cast<size_t>(r.length), 0);
      const int64_t from = std::max(earlier.offset, r.offset);
      const int64_t to = std::min(earlier.offset + earlier.length, end);
      std::fill(covered.begin() + (from - r.offset), covered.begin() + (to - r.offset), 1);
    };
    for (size_t q = p; q-- > 0 && record[order[q]].offset > r.offset - longest;) {
      const Replacement& other = record[order[q]];
      if (order[q] < i && other.offset + other.length > r.offset) cover(other);
    }
    for (size_t q = p + 1; q < order.size() && record[order[q]].offset < end; ++q) {
      if (order[q] < i) cover(record[order[q]]);
    }
    if (covered.empty()) {
      if (!HoldsExpected(here, r.expected, r.length)) return false;
      continue;
    }
    for (int64_t k = 0; k < r.length; ++k) {
      if (!covered[static_cast<size_t>(k)] &&
          Folded(static_cast<unsigned char>(here[k])) != static_cast<unsigned char>(r.expected[k])) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool RecordWouldStore(FileSystem& file_system, int fd, std::span<const Replacement> record) {
  if (record.empty()) return true;
  int64_t begin = INT64_MAX, end = 0, longest = 0;
  for (const Replacement& r : record) {
    begin = std::min(begin, r.offset);
    end = std::max(end, r.offset + r.length);
    longest = std::max(longest, r.length);
  }
  return NoneLocked(file_system, fd, record, {begin, end - begin}) &&
         BytesHold(file_system, fd, record, longest);
}

}  // namespace quorvane
