// The record locks of other programs over the places about to be written: DOSBox-X takes them
// for a DOS program's record locks, and a place under one is left alone.
#pragma once

#include <span>
#include <vector>

#include "engine/replacement.h"
#include "platform/file_system.h"

namespace quorvane {

/// Every lock another program holds over bytes `range` of `fd` that a write there would meet
/// (a write or a read lock), clipped to the range, however many there are and in whatever
/// order the system names them: the system tells of one such lock, not the lowest, so the
/// range is asked again below and above each lock found. A query that fails counts as a lock
/// over the whole range it asked about: a place is never written for want of an answer.
std::vector<ByteRange> LocksIn(FileSystem& file_system, int fd, ByteRange range);

/// Marks kLocked every pending replacement of `replacements` that a lock over its bytes meets,
/// asking about the span of them all.
void MarkLocked(FileSystem& file_system, int fd, std::span<Replacement> replacements);

/// The record locks of one file, asked about once a window of it, just before the first store
/// in that window: each batch of replacements is then marked against the locks already known.
class WindowLocks {
 public:
  static constexpr int64_t kWindowBytes = int64_t{2} << 20;
  /// Asked past a window's end, for places that begin in it and end beyond.
  static constexpr int64_t kWindowOverlap = int64_t{64} << 10;

  WindowLocks(FileSystem& file_system, int fd)
      : file_system_(file_system), fd_(fd), names_whole_locks_(file_system.NamesWholeLocks()) {}

  /// Marks kLocked the pending replacements of `batch` that a lock meets; asks about a new
  /// window when one of them begins outside the one asked about last. Where the host names only
  /// the first locked byte, a window with a lock in it has each of its places asked about.
  void Mark(std::span<Replacement> batch);

  int queries() const { return queries_; }

 private:
  FileSystem& file_system_;
  int fd_;
  bool names_whole_locks_;
  ByteRange asked_{0, 0};  // the last window asked about, its overlap included
  std::vector<ByteRange> locks_;
  int queries_ = 0;  // windows asked about
};

}  // namespace quorvane
