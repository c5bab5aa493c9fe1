// An owned descriptor of a FileSystem: closed when its owner goes, however that happens.
#pragma once

#include <errno.h>

#include <utility>

#include "platform/file_system.h"

namespace quorvane {

/// Holds what FileSystem::Open returned: a descriptor it owns, or the -errno of an open that
/// failed. Move-only; the destructor closes the descriptor and never throws (the result of that
/// close is lost: call Close where it matters).
class FileHandle {
 public:
  FileHandle() = default;
  /// Takes `opened`, the result of `file_system.Open`.
  FileHandle(FileSystem& file_system, int opened) : file_system_(&file_system), fd_(opened) {}
  FileHandle(FileHandle&& other) noexcept
      : file_system_(other.file_system_), fd_(std::exchange(other.fd_, kNone)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      Discard();
      file_system_ = other.file_system_;
      fd_ = std::exchange(other.fd_, kNone);
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { Discard(); }

  bool is_open() const { return fd_ >= 0; }
  /// The descriptor; below 0 when none is held.
  int fd() const { return fd_; }
  /// The errno of the open that failed; 0 when a descriptor is held.
  int error() const { return fd_ >= 0 ? 0 : -fd_; }

  /// Closes the descriptor now: 0, or -errno when the close fails (the descriptor is released
  /// all the same). Holding none, does nothing and returns 0.
  [[nodiscard]] int Close() {
    if (fd_ < 0) return 0;
    return file_system_->Close(std::exchange(fd_, kNone));
  }

 private:
  static constexpr int kNone = -EBADF;

  void Discard() noexcept {
    if (fd_ >= 0) (void)file_system_->Close(std::exchange(fd_, kNone));  // see Close
  }

  FileSystem* file_system_ = nullptr;
  int fd_ = kNone;
};

}  // namespace quorvane
