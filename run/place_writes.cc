#include "run/place_writes.h"

#include <errno.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run/read_exactly.h"

namespace quorvane {

std::vector<char> SparseWindows(std::span<const Replacement> replacements, int64_t file_length,
                                int64_t window_bytes, int64_t per_page) {
  const auto windows = static_cast<size_t>(std::max<int64_t>(file_length, 1) - 1) /
                           static_cast<size_t>(window_bytes) +
                       1;
  std::vector<int64_t> places(windows), pages(windows);
  std::vector<int64_t> touched;  // the pages each place touches, told apart sorted
  touched.reserve(replacements.size());
  for (const Replacement& r : replacements) {
    if (r.length <= 0 || r.offset < 0 || r.offset >= file_length) continue;
    ++places[static_cast<size_t>(r.offset / window_bytes)];
    for (int64_t page = r.offset / kWritePageBytes;
         page <= (r.offset + r.length - 1) / kWritePageBytes; ++page) {
      touched.push_back(page);
    }
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  for (int64_t page : touched) {
    const auto window = static_cast<size_t>(page * kWritePageBytes / window_bytes);
    if (window < windows) ++pages[window];
  }
  std::vector<char> sparse(windows);
  for (size_t w = 0; w < windows; ++w) sparse[w] = places[w] < per_page * pages[w];
  return sparse;
}

namespace {

// Writes the `length` bytes of `text` at `offset` whole: 0 or an errno.
int WriteWhole(FileSystem& file_system, int fd, const char* text, int64_t length, int64_t offset) {
  int64_t done = 0;
  while (done < length) {
    const int64_t written =
        file_system.WriteAt(fd, text + done, static_cast<size_t>(length - done), offset + done);
    if (written <= 0) return written < 0 ? static_cast<int>(-written) : EIO;
    done += written;
  }
  return 0;
}

// Stores the run `run`, whose pending places lie in [begin, end), read as one.
WriteProblem StoreRun(FileSystem& file_system, int fd, std::span<Replacement> run, int64_t begin,
                      int64_t end, std::string& bytes) {
  bytes.resize(static_cast<size_t>(end - begin));
  Expected<> got = ReadExactly(file_system, fd, bytes.data(), bytes.size(), begin);
  if (!got) {
    if (got.problem().error != 0) return {got.problem().error, true};
    // The file ends within the run (cut short since it was scanned): each place on its own,
    // those the file no longer reaches left alone.
    if (run.size() == 1) {
      run.front().state = PlaceState::kChanged;
      return {};
    }
    for (size_t i = 0; i < run.size(); ++i) {
      Replacement& r = run[i];
      if (r.state != PlaceState::kPending) continue;
      WriteProblem problem =
          StoreRun(file_system, fd, run.subspan(i, 1), r.offset, r.offset + r.length, bytes);
      if (problem.error != 0) return problem;
    }
    return {};
  }
  for (Replacement& r : run) {
    if (r.state != PlaceState::kPending) continue;
    char* place = bytes.data() + (r.offset - begin);
    if (!HoldsExpected(place, r.expected, r.length)) {
      r.state = PlaceState::kChanged;
      continue;
    }
    if (int error = WriteWhole(file_system, fd, r.text, r.length, r.offset); error != 0) {
      return {error, false};
    }
    std::copy(r.text, r.text + r.length, place);  // a later place over it expects it there
    r.state = PlaceState::kStored;
  }
  return {};
}

}  // namespace

WriteProblem StoreByWrites(FileSystem& file_system, int fd, std::span<Replacement> replacements) {
  std::string bytes;
  size_t i = 0;
  while (i < replacements.size()) {
    if (replacements[i].state != PlaceState::kPending) {
      ++i;
      continue;
    }
    // The run: the places from this one on that begin at or after it and end within reach.
    const int64_t begin = replacements[i].offset;
    int64_t end = begin + replacements[i].length;
    size_t j = i + 1;
    for (; j < replacements.size(); ++j) {
      const Replacement& r = replacements[j];
      if (r.state != PlaceState::kPending) continue;
      if (r.offset < begin || r.offset + r.length > begin + kWriteRunBytes) break;
      end = std::max(end, r.offset + r.length);
    }
    WriteProblem problem =
        StoreRun(file_system, fd, replacements.subspan(i, j - i), begin, end, bytes);
    if (problem.error != 0) return problem;
    i = j;
  }
  return {};
}

}  // namespace quorvane
