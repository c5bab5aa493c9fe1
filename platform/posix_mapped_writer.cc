#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "platform/mapped_writer.h"

namespace quorvane {
namespace {

// The window is bounded, so that the pages it holds stay few whatever the file's size.
constexpr int64_t kWindowBytes = int64_t{8} << 20;

// The program has one thread: while a store runs this says where a fault goes back to.
sigjmp_buf* volatile active_jump = nullptr;
struct sigaction previous_action;

void OnBusError(int, siginfo_t*, void*) {
  if (active_jump != nullptr) siglongjmp(*active_jump, 1);
  // Not a fault of ours: the previous action meets it when the faulting access runs again.
  sigaction(SIGBUS, &previous_action, nullptr);
}

int64_t PageSize() {
  static const int64_t page = sysconf(_SC_PAGESIZE);
  return page;
}

}  // namespace

MappedWriter::MappedWriter(int fd, int64_t file_length) : fd_(fd), file_length_(file_length) {
  struct sigaction action = {};
  action.sa_sigaction = &OnBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;  // the mask stays as it is after a jump
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previous_action);
}

MappedWriter::~MappedWriter() {
  Close();
  sigaction(SIGBUS, &previous_action, nullptr);
}

int MappedWriter::MapWindow(int64_t offset) {
  int closed = Close();
  if (closed != 0) return -closed;
  int64_t start = offset / PageSize() * PageSize();
  int64_t length = std::min(kWindowBytes, file_length_ - start);
  void* window = mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED,
                      fd_, static_cast<off_t>(start));
  if (window == MAP_FAILED) return errno;
  window_ = static_cast<char*>(window);
  window_offset_ = start;
  window_length_ = length;
  return 0;
}

StoreResult MappedWriter::Store(std::span<Replacement> replacements) {
  StoreResult result;
  volatile size_t handled = 0;
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) {
    active_jump = nullptr;
    result.handled = handled;
    result.faulted = true;
    return result;
  }
  active_jump = &jump;
  for (Replacement& r : replacements) {
    if (r.state != PlaceState::kPending) {
      handled = handled + 1;
      continue;
    }
    if (r.offset < window_offset_ || r.offset + r.length > window_offset_ + window_length_) {
      int error = MapWindow(r.offset);
      if (error != 0) {
        result.map_error = error;
        break;
      }
    }
    char* place = window_ + (r.offset - window_offset_);
    if (HoldsExpected(place, r.expected, r.length)) {
      memcpy(place, r.text, static_cast<size_t>(r.length));
      r.state = PlaceState::kStored;
    } else {
      r.state = PlaceState::kChanged;
    }
    handled = handled + 1;
  }
  active_jump = nullptr;
  result.handled = handled;
  return result;
}

int MappedWriter::Close() {
  if (window_ == nullptr) return 0;
  int result = munmap(window_, static_cast<size_t>(window_length_));
  window_ = nullptr;
  window_offset_ = window_length_ = 0;
  return result == 0 ? 0 : -errno;
}

}  // namespace quorvane
