#include "run/record_locks.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace quorvane {
namespace {

// True for a pending replacement whose place begins in `window`.
bool Asked(const Replacement& r, ByteRange window) {
  return r.state == PlaceState::kPending && r.offset >= window.offset &&
         r.offset - window.offset < window.length;
}

void MarkOverlapping(std::span<Replacement> replacements, ByteRange window, int64_t begin,
                     int64_t end) {
  for (Replacement& r : replacements) {
    if (Asked(r, window) && r.offset < end && r.offset + r.length > begin) {
      r.state = PlaceState::kLocked;
    }
  }
}

}  // namespace

void MarkLocked(FileSystem& file_system, int fd, std::span<Replacement> replacements) {
  MarkLocked(file_system, fd, replacements, {0, INT64_MAX});
}

void MarkLocked(FileSystem& file_system, int fd, std::span<Replacement> replacements,
                ByteRange window) {
  int64_t begin = INT64_MAX, end = 0;
  for (const Replacement& r : replacements) {
    if (!Asked(r, window)) continue;
    begin = std::min(begin, r.offset);
    end = std::max(end, r.offset + r.length);
  }
  // The ranges still to ask about, each of at least one byte.
  std::vector<ByteRange> unasked;
  if (begin < end) unasked.push_back({begin, end - begin});
  while (!unasked.empty()) {
    const ByteRange range = unasked.back();
    unasked.pop_back();
    const int64_t range_end = range.offset + range.length;
    ByteRange lock;
    const int found = file_system.FindLock(fd, range, &lock);
    if (found == 0) continue;
    int64_t lock_begin = range.offset, lock_end = range_end;  // a failed query: all of it
    if (found > 0) {
      lock_begin = std::max(range.offset, lock.offset);
      lock_end = lock.length == 0 ? range_end : std::min(range_end, lock.offset + lock.length);
      // An answer outside the range asked about is no answer: taken as a lock over all of it.
      if (lock_begin >= lock_end) {
        lock_begin = range.offset;
        lock_end = range_end;
      }
    }
    MarkOverlapping(replacements, window, lock_begin, lock_end);
    if (range.offset < lock_begin) unasked.push_back({range.offset, lock_begin - range.offset});
    if (lock_end < range_end) unasked.push_back({lock_end, range_end - lock_end});
  }
}

}  // namespace quorvane
