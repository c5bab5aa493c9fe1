#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/mapped_writer.h"
#include "platform/compare_and_store.h"

namespace quorvane {
namespace {

// Where a bus error in a store goes back to: set by the store running on this thread, for the
// bytes of its window only.
struct FaultJump {
  sigjmp_buf jump;
  const char* begin = nullptr;
  const char* end = nullptr;
};

thread_local FaultJump* volatile active_jump = nullptr;
struct sigaction previous_action;

void OnBusError(int signal, siginfo_t* info, void* context) {
  FaultJump* jump = active_jump;
  if (jump != nullptr && info->si_code == BUS_ADRERR) {
    const char* address = static_cast<const char*>(info->si_addr);
    if (address >= jump->begin && address < jump->end) {
      // The jump leaves the handler without the return that would put back the mask of the
      // fault, so it is put back here: a handler wrapped by another (a sanitizer's blocks every
      // signal while it runs) would otherwise leave bus errors blocked, and the next one fatal.
      pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t*>(context)->uc_sigmask, nullptr);
      siglongjmp(jump->jump, 1);
    }
  }
  // Not a fault of ours: the previous action meets it.
  if ((previous_action.sa_flags & SA_SIGINFO) != 0) {
    previous_action.sa_sigaction(signal, info, context);
  } else if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(signal);
  } else {
    // The faulting access runs again and the default action ends the process.
    ::signal(SIGBUS, SIG_DFL);
  }
}

// The handler serves every thread, so it is installed once and stays.
void InstallBusErrorHandler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action = {};
    action.sa_sigaction = &OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;  // the mask stays as it is after a jump
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previous_action);
  });
}

// Makes `jump` this thread's while it lives, however the store ends.
class ActiveJump {
 public:
  explicit ActiveJump(FaultJump& jump) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    active_jump = &jump;
  }
  ~ActiveJump() { active_jump = nullptr; }
  ActiveJump(const ActiveJump&) = delete;
  ActiveJump& operator=(const ActiveJump&) = delete;
};

int64_t PageSize() {
  static const int64_t page = sysconf(_SC_PAGESIZE);
  return page;
}

}  // namespace

MappedWriter::MappedWriter(int fd, int64_t file_length, int64_t window_bytes, FileReach reach)
    : fd_(fd), file_length_(file_length), window_bytes_(window_bytes), reach_(reach) {
  InstallBusErrorHandler();
}

MappedWriter::~MappedWriter() { (void)Close(); }  // unmapping, which cannot be reported here

bool MappedWriter::MoveInReach(int64_t offset, int64_t length) {
  if (reach_map_ == nullptr) return false;
  const WindowSpan span = WindowFor(offset, file_length_, window_bytes_, PageSize());
  const int64_t start = std::max(span.offset, reach_offset_);
  const int64_t end = std::min(span.offset + span.length, reach_offset_ + reach_length_);
  if (offset < start || offset + length > end) return false;
  // The pages of the window left go back to the page cache, written or not; a page that fails
  // to go is only memory held a little longer.
  if (window_ != nullptr) {
    (void)madvise(window_, static_cast<size_t>(window_length_), MADV_DONTNEED);
  }
  window_ = reach_map_ + (start - reach_offset_);
  window_offset_ = start;
  window_length_ = end - start;
  return true;
}

int MappedWriter::MapReach() {
  const int64_t begin = std::max<int64_t>(reach_.begin, 0) / PageSize() * PageSize();
  const int64_t end = std::min(reach_.end, file_length_);
  void* map = mmap(nullptr, static_cast<size_t>(end - begin), PROT_READ | PROT_WRITE, MAP_SHARED,
                   fd_, static_cast<off_t>(begin));
  if (map == MAP_FAILED) return errno;
  reach_map_ = static_cast<char*>(map);
  reach_offset_ = begin;
  reach_length_ = end - begin;
  ++windows_mapped_;
  return 0;
}

// Maps the window that holds [offset, offset + length).
int MappedWriter::MapWindow(int64_t offset, int64_t length) {
  if (MoveInReach(offset, length)) return 0;
  int closed = Close();
  if (closed != 0) return closed;
  if (offset >= reach_.begin && offset + length <= std::min(reach_.end, file_length_)) {
    // No room for the whole reach (a small address space): a window at a time from now on.
    if (MapReach() != 0) reach_ = {};
    if (MoveInReach(offset, length)) return 0;
  }
  const WindowSpan span = WindowFor(offset, file_length_, window_bytes_, PageSize());
  const int64_t start = span.offset;
  const int64_t window_length = span.length;
  if (offset + length > start + window_length) return EINVAL;
  void* window = mmap(nullptr, static_cast<size_t>(window_length), PROT_READ | PROT_WRITE,
                      MAP_SHARED, fd_, static_cast<off_t>(start));
  if (window == MAP_FAILED) return errno;
  window_ = static_cast<char*>(window);
  window_offset_ = start;
  window_length_ = window_length;
  ++windows_mapped_;
  return 0;
}

StoreResult MappedWriter::Store(std::span<Replacement> replacements) {
  StoreResult result;
  volatile size_t handled = 0;
  FaultJump jump;
  jump.begin = window_;
  jump.end = window_ + window_length_;
  ActiveJump active(jump);
  if (sigsetjmp(jump.jump, 0) != 0) {
    result.handled = handled;
    result.faulted = true;
    return result;
  }
  for (Replacement& r : replacements) {
    if (r.state != PlaceState::kPending) {
      handled = handled + 1;
      continue;
    }
    if (r.offset < window_offset_ || r.offset + r.length > window_offset_ + window_length_) {
      int error = MapWindow(r.offset, r.length);
      if (error != 0) {
        result.map_error = error;
        break;
      }
      jump.begin = window_;
      jump.end = window_ + window_length_;
      std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    // The window starts at a page, so each aligned word holding a byte of the place is mapped.
    char* place = window_ + (r.offset - window_offset_);
    r.state = StoreIfHolds(place, r.text, r.expected, r.length) ? PlaceState::kStored
                                                                : PlaceState::kChanged;
    handled = handled + 1;
  }
  result.handled = handled;
  return result;
}

int MappedWriter::Close() {
  char* const map = reach_map_ != nullptr ? reach_map_ : window_;
  const int64_t length = reach_map_ != nullptr ? reach_length_ : window_length_;
  window_ = reach_map_ = nullptr;
  window_offset_ = window_length_ = reach_offset_ = reach_length_ = 0;
  if (map == nullptr) return 0;
  return munmap(map, static_cast<size_t>(length)) == 0 ? 0 : errno;
}

}  // namespace quorvane
