#include "run/store_check.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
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
constexpr int64_t kReadBytes = int64_t{256} << 10;  // a thread holds this much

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
  struct Span {
    int64_t offset;
    int64_t end;
    size_t index;  // in the record
    bool operator<(const Span& other) const {
      return offset < other.offset || (offset == other.offset && index < other.index);
    }
  };
  std::vector<Span> order;
  order.reserve(record.size());
  for (size_t i = 0; i < record.size(); ++i) {
    order.push_back({record[i].offset, record[i].offset + record[i].length, i});
  }
  if (!std::is_sorted(order.begin(), order.end())) std::sort(order.begin(), order.end());
  // The file's bytes from `bytes_at`. Kept by the thread from one record to the next: a buffer
  // this big is mapped for each allocation, and each unmapping interrupts every core running a
  // thread of the process.
  thread_local std::string bytes;
  bytes.clear();
  int64_t bytes_at = 0;
  std::vector<char> covered;
  for (size_t p = 0; p < order.size(); ++p) {
    const Span& place = order[p];
    const Replacement& r = record[place.index];
    if (place.offset < bytes_at || place.end > bytes_at + static_cast<int64_t>(bytes.size())) {
      int64_t read_end = place.end;
      for (size_t q = p + 1; q < order.size(); ++q) {
        if (order[q].offset > read_end + kGapBytes || order[q].end - place.offset > kReadBytes) {
          break;
        }
        read_end = std::max(read_end, order[q].end);
      }
      bytes.resize(static_cast<size_t>(read_end - place.offset));
      if (!ReadExactly(file_system, fd, bytes.data(), bytes.size(), place.offset)) return false;
      bytes_at = place.offset;
    }
    const char* here = bytes.data() + (place.offset - bytes_at);
    // The places earlier in the record whose bytes this one shares: their beep words are there
    // once they are stored, and this one expects those.
    covered.clear();
    const auto cover = [&](const Span& earlier) {
      covered.resize(static_cast<size_t>(r.length), 0);
      const int64_t from = std::max(earlier.offset, place.offset);
      const int64_t to = std::min(earlier.end, place.end);
      std::fill(covered.begin() + (from - place.offset), covered.begin() + (to - place.offset), 1);
    };
    for (size_t q = p; q-- > 0 && order[q].offset > place.offset - longest;) {
      if (order[q].index < place.index && order[q].end > place.offset) cover(order[q]);
    }
    for (size_t q = p + 1; q < order.size() && order[q].offset < place.end; ++q) {
      if (order[q].index < place.index) cover(order[q]);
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
