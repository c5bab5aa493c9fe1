/*
 * Turns the host's one-lock-at-a-time answers into kLocked marks on pending places. MarkLocked
 * spans all of them with one range, while WindowLocks::Mark keeps the last window's locks between
 * calls, so going back to an earlier window asks again. Both rely on LocksIn to split a range
 * around each lock, except that Mark bypasses it where whole locks are not named.
 */
#include "run/record_locks.h"

#include <algorithm>
#include <climits>

namespace quorvane {
namespace {

bool Meets(const Replacement& r, const ByteRange& lock) {
  // Ends are exclusive: a place at 10 does not meet a lock over 6 to 10. A length of 0 would not
  // reach the file's end here, so LocksIn resolves it first.
  return r.offset < lock.offset + lock.length && r.offset + r.length > lock.offset;
}

void MarkAgainst(std::span<Replacement> replacements, const std::vector<ByteRange>& locks) {
  for (Replacement& r : replacements) {
    if (r.state != PlaceState::kPending) continue;
    if (std::any_of(locks.begin(), locks.end(), [&](const ByteRange& l) { return Meets(r, l); })) {
      r.state = PlaceState::kLocked;
    }
  }
}

}  // namespace

std::vector<ByteRange> LocksIn(FileSystem& file_system, int fd, ByteRange range) {
  std::vector<ByteRange> locks;
  // The ranges still to ask about, each of at least one byte.
  std::vector<ByteRange> unasked;
  if (range.length > 0) unasked.push_back(range);
  while (!unasked.empty()) {
    const ByteRange asked = unasked.back();
    unasked.pop_back();
    const int64_t asked_end = asked.offset + asked.length;
    ByteRange lock;
    const int found = file_system.FindLock(fd, asked, &lock);
    if (found == 0) continue;
    int64_t lock_begin = asked.offset, lock_end = asked_end;  // a failed query: all of it
    if (found > 0) {
      lock_begin = std::max(asked.offset, lock.offset);
      lock_end = lock.length == 0 ? asked_end : std::min(asked_end, lock.offset + lock.length);
      // An answer outside the range asked about is no answer: taken as a lock over all of it.
      if (lock_begin >= lock_end) {
        lock_begin = asked.offset;
        lock_end = asked_end;
      }
    }
    locks.push_back({lock_begin, lock_end - lock_begin});
    // Both remainders leave out the non-empty stretch just recorded, so the loop ends. Asked 10 to
    // 462 with a lock at 256 to 320, it goes on with 10 to 256 and 320 to 462.
    if (asked.offset < lock_begin) unasked.push_back({asked.offset, lock_begin - asked.offset});
    if (lock_end < asked_end) unasked.push_back({lock_end, asked_end - lock_end});
  }
  return locks;
}

void MarkLocked(FileSystem& file_system, int fd, std::span<Replacement> replacements) {
  int64_t begin = INT64_MAX, end = 0;
  for (const Replacement& r : replacements) {
    if (r.state != PlaceState::kPending) continue;
    begin = std::min(begin, r.offset);
    end = std::max(end, r.offset + r.length);
  }
  // With nothing pending, begin is still INT64_MAX and no query is made.
  if (begin >= end) return;
  MarkAgainst(replacements, LocksIn(file_system, fd, {begin, end - begin}));
}

void WindowLocks::Mark(std::span<Replacement> batch) {
  for (Replacement& r : batch) {
    if (r.state != PlaceState::kPending) continue;
    // The last test sends a place that begins in the overlap to its own window, though its bytes
    // were already asked about.
    const bool within = r.offset >= asked_.offset &&
                        r.offset + r.length <= asked_.offset + asked_.length &&
                        r.offset - asked_.offset < kWindowBytes;
    if (!within) {
      const int64_t start = r.offset - r.offset % kWindowBytes;
      // A place longer than the overlap allows stretches the range, so its last byte is covered
      // too.
      asked_ = {start, std::max(kWindowBytes + kWindowOverlap, r.offset + r.length - start)};
      if (names_whole_locks_) {
        locks_ = LocksIn(file_system_, fd_, asked_);
      } else {
        // Only whether some of the window is locked: if it is, each place is asked about.
        ByteRange lock;
        locks_.clear();
        // A lock and a failure both list the whole window, which sends each pending place in it to
        // its own query below.
        if (file_system_.FindLock(fd_, asked_, &lock) != 0) locks_.push_back(asked_);
      }
      ++queries_;
    }
    bool met = std::any_of(locks_.begin(), locks_.end(),
                           [&](const ByteRange& l) { return Meets(r, l); });
    if (met && !names_whole_locks_) {
      ByteRange lock;
      met = file_system_.FindLock(fd_, {r.offset, r.length}, &lock) != 0;  // a failure: locked
    }
    if (met) r.state = PlaceState::kLocked;
  }
}

}  // namespace quorvane
