// The file system of a dry run: it answers every call as the real file system would after the
// run's own changes, but keeps those changes in memory. Files are opened as asked (so that a
// file the run could only read fails at its first write, as in a real run), yet nothing is
// ever created, written, truncated or erased on the host. It serves threads when the host's
// file system does: the boards scanned ahead on workers read through it.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/file_system.h"

namespace quorvane {

class DryRunFileSystem : public FileSystem {
 public:
  explicit DryRunFileSystem(FileSystem& inner) : inner_(inner) {}

  int Open(const std::string& path, int flags, mode_t mode) override;
  int OpenRegularBelow(const std::string& base, const std::string& below, int flags) override;
  bool IsSeparator(char c) const override { return inner_.IsSeparator(c); }
  int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) override;
  int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override;
  int Status(int fd, FileStatus* status) override;
  int StatusOf(const std::string& path, FileStatus* status) override;
  int Close(int fd) override;
  int Unlink(const std::string& path) override;
  int ListDirectory(const std::string& path, std::vector<DirectoryEntry>* entries) override;
  std::string CurrentDirectory() override { return inner_.CurrentDirectory(); }
  int ChangeDirectory(const std::string& path) override { return inner_.ChangeDirectory(path); }
  int SyncData(int) override { return 0; }
  int DirectoriesOnTheWay(const std::string& path, std::vector<PathStep>* steps) override {
    return inner_.DirectoriesOnTheWay(path, steps);
  }
  std::string ShownPath(const std::string& path) const override { return inner_.ShownPath(path); }
  // Every write must pass WriteAt to be kept here.
  bool MapsFiles() const override { return false; }
  bool ServesThreads() const override { return inner_.ServesThreads(); }

 private:
  /// What the run has made of one path.
  struct Shadow {
    bool replaced = false;  // made or emptied by the run: `contents` is the whole file
    std::string contents;
    std::map<int64_t, std::string> writes;  // else: bytes written over the host's file
  };
  struct Handle {
    std::string path;
    bool writable = false;
  };

  int64_t ReadShadow(const Shadow& shadow, char* buffer, size_t count, int64_t offset);
  static void Patch(const Shadow& shadow, char* buffer, size_t count, int64_t offset);
  static void Store(Shadow& shadow, const char* bytes, size_t count, int64_t offset);
  bool ParentIsDirectory(const std::string& path);

  FileSystem& inner_;
  // Guards what follows; the host's reads are made outside it.
  std::mutex mutex_;
  std::map<std::string, Shadow> shadows_;
  std::set<std::string> erased_;
  std::map<int, Handle> handles_;
};

}  // namespace quorvane
