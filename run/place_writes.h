// Storing replacements by reads and writes of the file instead of through a mapping. A store
// through a mapping costs a write fault for every page it touches (and, in a process with
// several threads, a shootdown of every core's mapping when the window is unmapped); a write
// call costs about as much as a fault, whatever page it meets. Where places are few a page,
// the calls are cheaper.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/replacement.h"
#include "platform/file_system.h"

namespace quorvane {

/// The bytes of a page as the choice below counts them (the smallest page of the hosts served).
inline constexpr int64_t kWritePageBytes = 4096;

/// Which windows of `window_bytes` of a file hold places so sparse, fewer than `per_page` to a
/// page they touch on average, that writing each costs less than faulting its pages in through
/// a mapping: by window index, for every place in `replacements` (of a file of `file_length`).
std::vector<char> SparseWindows(std::span<const Replacement> replacements, int64_t file_length,
                                int64_t window_bytes, int64_t per_page);

/// A read or write the system failed: its errno (0: none), and whether it was a read.
struct WriteProblem {
  int error = 0;
  bool read = false;
};

/// Tries the pending replacements of `replacements` in order, as a mapping store would: the
/// places of a run lying within kWriteRunBytes of its first byte are read in one call, each
/// compared (upper-cased) with what it expects as the file stands after the writes before it,
/// and written with a call of its own where it holds (kStored); a place that no longer holds
/// what it expects, or that the file no longer reaches, is left alone (kChanged). Nothing is
/// written between places, so a byte another program wrote there meanwhile stays. Stops at the
/// first read or write the system fails and says which; the places tried before it keep their
/// states.
WriteProblem StoreByWrites(FileSystem& file_system, int fd, std::span<Replacement> replacements);

/// The bytes one read of a run of places covers at most.
inline constexpr int64_t kWriteRunBytes = 16 * 1024;

}  // namespace quorvane
