// A test double over another FileSystem: counts and records every call, and fails a chosen
// call with a chosen errno or cuts a read or write short, so tests reach every failure path.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace quorvane {

enum class Call { kOpen, kRead, kWrite, kStatus, kStatusOf, kClose, kUnlink, kList, kSync };

/// One call as it reached the double: its kind, the path or descriptor, and what it returned.
struct CallRecord {
  Call call;
  std::string path;  // path calls only
  int fd = -1;       // descriptor calls only
  int flags = 0;     // Open only
  int64_t offset = 0;  // ReadAt and WriteAt only
  size_t count = 0;    // ReadAt and WriteAt only: the bytes asked for
  int64_t result = 0;
  // The order of the calls' starts and ends among all starts and ends, from 1.
  uint64_t started = 0;
  uint64_t finished = 0;
};

class FaultFileSystem : public FileSystem {
 public:
  explicit FaultFileSystem(FileSystem& inner) : inner_(inner) {}

  /// Fails the `nth` call (1-based) of kind `call` with -`error`, without passing it on; with
  /// `from_then_on` every later call of that kind fails too.
  void FailCall(Call call, int nth, int error, bool from_then_on = false);
  /// As above, counting calls of every kind together.
  void FailAnyCall(int nth, int error, bool from_then_on = false);
  /// The `nth` read or write passes on at most `count` bytes and returns what the inner one did.
  void ShortenCall(Call call, int nth, size_t count);
  /// CurrentDirectory gives `directory` ("" for one that cannot be told) instead of the host's.
  void SetCurrentDirectory(std::string directory) { current_directory_ = std::move(directory); }

  /// Lets calls be made from several threads at once, as the inner one does (each recorded
  /// with the order of its start and end); the rules then count calls in the order they start.
  void ServeThreads() { serves_threads_ = inner_.ServesThreads(); }
  bool ServesThreads() const override { return serves_threads_; }
  /// Every sync that succeeds first waits `delay`, as a slow disk's would.
  void DelaySyncs(std::chrono::microseconds delay) { sync_delay_ = delay; }
  /// Every write of at least `bytes` that succeeds first waits `delay` (a journal's blocks
  /// reaching a slow disk, while the small writes of places go on as before).
  void DelayWritesOf(size_t bytes, std::chrono::microseconds delay) {
    slow_write_bytes_ = bytes;
    write_delay_ = delay;
  }

  /// Every call: once the calls from other threads are over.
  const std::vector<CallRecord>& calls() const { return calls_; }
  int CountOf(Call call) const;

  int Open(const std::string& path, int flags, mode_t mode) override;
  // A kOpen call too, recorded with the whole path.
  int OpenRegularBelow(const std::string& base, const std::string& below, int flags) override;
  bool IsSeparator(char c) const override { return inner_.IsSeparator(c); }
  int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) override;
  int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override;
  int Status(int fd, FileStatus* status) override;
  int StatusOf(const std::string& path, FileStatus* status) override;
  int Close(int fd) override;
  int Unlink(const std::string& path) override;
  int ListDirectory(const std::string& path, std::vector<DirectoryEntry>* entries) override;
  std::string CurrentDirectory() override;
  int SyncData(int fd) override;
  int DirectoriesOnTheWay(const std::string& path, std::vector<PathStep>* steps) override {
    return inner_.DirectoriesOnTheWay(path, steps);
  }
  std::string ShownPath(const std::string& path) const override { return inner_.ShownPath(path); }
  int FindLock(int fd, ByteRange range, ByteRange* lock) override {
    return inner_.FindLock(fd, range, lock);
  }
  bool NamesWholeLocks() const override { return inner_.NamesWholeLocks(); }
  // Passed on unrecorded, so that the calls counted are those of a file system without them.
  int ReserveRoom(int fd, int64_t offset, int64_t length) override {
    return refused_room_ != 0 ? -refused_room_ : inner_.ReserveRoom(fd, offset, length);
  }
  int GiveBackRoom(int fd) override { return inner_.GiveBackRoom(fd); }
  int StartWriteback(int fd, int64_t offset, int64_t length) override {
    return inner_.StartWriteback(fd, offset, length);
  }
  /// Every ReserveRoom fails with -`error` from now on.
  void RefuseRoom(int error) { refused_room_ = error; }

 private:
  struct Rule {
    std::optional<Call> call;  // none: calls of every kind count
    int nth;
    bool from_then_on;
    int error;  // 0 for a shortened call
    size_t short_count;
  };

  /// Records the call; returns the rule that applies to it, if any.
  const Rule* Begin(CallRecord record);
  int64_t Finish(int64_t result);

  FileSystem& inner_;
  std::vector<Rule> rules_;
  std::vector<CallRecord> calls_;
  bool serves_threads_ = false;
  std::chrono::microseconds sync_delay_{0};
  size_t slow_write_bytes_ = 0;
  std::chrono::microseconds write_delay_{0};
  int refused_room_ = 0;
  std::mutex mutex_;  // over calls_ and sequence_
  uint64_t sequence_ = 0;
  std::optional<std::string> current_directory_;
};

}  // namespace quorvane
