/*
 * Wraps another file system so that chosen calls fail or are cut short. A recorded operation runs
 * in steps: Begin logs it and looks for a matching rule, the operation returns the rule's error
 * negated or calls the inner file system, and Finish stores the result and the end order. The
 * mutex is held only inside Begin and Finish, so inner calls from several threads can overlap.
 * Rules must be in place before those threads start, since a call holds its rule by pointer.
 */
#include "testing/fault_file_system.h"

#include <algorithm>
#include <thread>

namespace quorvane {

// `error` must not be 0: that marks a shortening rule, and a read or write would then pass on 0
// bytes.
void FaultFileSystem::FailCall(Call call, int nth, int error, bool from_then_on) {
  rules_.push_back({call, nth, from_then_on, error, 0});
}

void FaultFileSystem::FailAnyCall(int nth, int error, bool from_then_on) {
  rules_.push_back({std::nullopt, nth, from_then_on, error, 0});
}

// Only ReadAt and WriteAt use `count`; a rule for another kind matches but lets its call through
// unchanged.
void FaultFileSystem::ShortenCall(Call call, int nth, size_t count) {
  rules_.push_back({call, nth, false, 0, count});
}

int FaultFileSystem::CountOf(Call call) const {
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [&](const CallRecord& r) { return r.call == call; }));
}

namespace {
// The record of the call this thread is making.
thread_local size_t current_call = 0;
}  // namespace

const FaultFileSystem::Rule* FaultFileSystem::Begin(CallRecord record) {
  std::lock_guard lock(mutex_);
  record.started = ++sequence_;
  calls_.push_back(std::move(record));
  // An index, not a pointer, because another thread's Begin may grow calls_ before this call
  // finishes.
  current_call = calls_.size() - 1;
  int all = static_cast<int>(calls_.size());
  int of_kind = CountOf(calls_.back().call);
  // The first match in the order added wins. After an open and a read, a second read is call 3 to
  // FailAnyCall but read 2 to FailCall.
  for (const Rule& rule : rules_) {
    if (rule.call && *rule.call != calls_.back().call) continue;
    int count = rule.call ? of_kind : all;
    if (count == rule.nth || (rule.from_then_on && count > rule.nth)) return &rule;
  }
  return nullptr;
}

int64_t FaultFileSystem::Finish(int64_t result) {
  std::lock_guard lock(mutex_);
  calls_[current_call].result = result;
  calls_[current_call].finished = ++sequence_;
  return result;
}

int FaultFileSystem::Open(const std::string& path, int flags, mode_t mode) {
  const Rule* rule = Begin({Call::kOpen, path, -1, flags});
  if (rule && rule->error) return static_cast<int>(Finish(-rule->error));
  return static_cast<int>(Finish(inner_.Open(path, flags, mode)));
}

int FaultFileSystem::OpenRegularBelow(const std::string& base, const std::string& below,
                                      int flags) {
  const Rule* rule = Begin({Call::kOpen, base + "/" + below, -1, flags});
  if (rule && rule->error) return static_cast<int>(Finish(-rule->error));
  return static_cast<int>(Finish(inner_.OpenRegularBelow(base, below, flags)));
}

int FaultFileSystem::SyncData(int fd) {
  const Rule* rule = Begin({Call::kSync, "", fd});
  if (rule && rule->error) return static_cast<int>(Finish(-rule->error));
  const int result = inner_.SyncData(fd);
  // Sleeping before Finish puts the delay inside the call's recorded span.
  if (result == 0 && sync_delay_.count() > 0) std::this_thread::sleep_for(sync_delay_);
  return static_cast<int>(Finish(result));
}

int64_t FaultFileSystem::ReadAt(int fd, void* buffer, size_t count, int64_t offset) {
  const Rule* rule = Begin({Call::kRead, "", fd, 0, offset, count});
  if (rule && rule->error) return Finish(-rule->error);
  // A rule that gets here has error 0. With a short_count of 100, a read of 4096 passes on 100,
  // while its record keeps 4096.
  if (rule) count = std::min(count, rule->short_count);
  return Finish(inner_.ReadAt(fd, buffer, count, offset));
}

int64_t FaultFileSystem::WriteAt(int fd, const void* buffer, size_t count, int64_t offset) {
  const Rule* rule = Begin({Call::kWrite, "", fd, 0, offset, count});
  if (rule && rule->error) return Finish(-rule->error);
  if (rule) count = std::min(count, rule->short_count);
  const int64_t written = inner_.WriteAt(fd, buffer, count, offset);
  // `count` may be shortened by now: a write of 8192 cut to 100 is not delayed when the threshold
  // is 4096.
  if (written > 0 && write_delay_.count() > 0 && count >= slow_write_bytes_) {
    std::this_thread::sleep_for(write_delay_);
  }
  return Finish(written);
}

int FaultFileSystem::Status(int fd, FileStatus* status) {
  const Rule* rule = Begin({Call::kStatus, "", fd});
  if (rule && rule->error) return static_cast<int>(Finish(-rule->error));
  return static_cast<int>(Finish(inner_.Status(fd, status)));
}

int FaultFileSystem::StatusOf(const std::string& path, FileStatus* status) {
  const Rule* rule = Begin({Call::kStatusOf, path});
  // Unlike Status, an injected error here also clears the output, so the caller finds no earlier
  // values in it.
  if (rule && rule->error) {
    *status = FileStatus{};
    return static_cast<int>(Finish(-rule->error));
  }
  return static_cast<int>(Finish(inner_.StatusOf(path, status)));
}

int FaultFileSystem::Close(int fd) {
  const Rule* rule = Begin({Call::kClose, "", fd});
  if (rule && rule->error) {
    (void)inner_.Close(fd);  // a failed close still releases the descriptor, as on Linux
    return static_cast<int>(Finish(-rule->error));
  }
  return static_cast<int>(Finish(inner_.Close(fd)));
}

int FaultFileSystem::Unlink(const std::string& path) {
  const Rule* rule = Begin({Call::kUnlink, path});
  if (rule && rule->error) return static_cast<int>(Finish(-rule->error));
  return static_cast<int>(Finish(inner_.Unlink(path)));
}

int FaultFileSystem::ListDirectory(const std::string& path, std::vector<DirectoryEntry>* entries) {
  const Rule* rule = Begin({Call::kList, path});
  if (rule && rule->error) return static_cast<int>(Finish(-rule->error));
  return static_cast<int>(Finish(inner_.ListDirectory(path, entries)));
}

std::string FaultFileSystem::CurrentDirectory() {
  // A directory set to "" still counts as set and is returned. This call is not recorded, so it
  // never shifts the rules' counts.
  return current_directory_ ? *current_directory_ : inner_.CurrentDirectory();
}

}  // namespace quorvane
