// The file system of a POSIX host: each system call wrapped once, retried when a signal
// interrupts it, its errno handed back as a negative result.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/file_system.h"

namespace quorvane {
namespace {

/// Runs `call` until it is not interrupted; gives its result, or -errno when it fails.
template <typename Call>
auto Retry(Call call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (result >= 0) return result;
    if (errno != EINTR) return -errno;
  }
}

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  return FileKind::kOther;
}

FileStatus StatusFrom(const struct stat& info) {
  FileStatus status{KindOf(info.st_mode), static_cast<int64_t>(info.st_size),
                    static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  status.owner = static_cast<uint32_t>(info.st_uid);
  status.group = static_cast<uint32_t>(info.st_gid);
  status.permissions = static_cast<uint32_t>(info.st_mode & 07777);
  status.links = static_cast<uint64_t>(info.st_nlink);
  return status;
}

// An open as kOpenRegularOnly asks: no link followed in its name, no wait on a FIFO or a
// device (nor one made the controlling terminal), nothing made.
constexpr int kRegularOnlyFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kMakingFlags = O_CREAT | O_EXCL | O_TRUNC;

/// `fd`, just opened with kRegularOnlyFlags (or -errno): kept when it is a regular file, and
/// made to block again; else closed, and -ENXIO.
int KeptIfRegular(int fd) {
  if (fd < 0) return fd;
  struct stat info {};
  int result = Retry([&] { return ::fstat(fd, &info); });
  if (result == 0 && !S_ISREG(info.st_mode)) result = -ENXIO;
  int status_flags = result == 0 ? Retry([&] { return ::fcntl(fd, F_GETFL); }) : result;
  if (status_flags < 0) result = status_flags;
  if (result == 0) {
    result = Retry([&] { return ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK); });
  }
  if (result < 0) {
    ::close(fd);
    return result;
  }
  return fd;
}

/// Opens `path` as kOpenRegularOnly asks, then a regular file or nothing.
int OpenRegular(const std::string& path, int flags) {
  return KeptIfRegular(
      Retry([&] { return ::open(path.c_str(), flags | kRegularOnlyFlags, 0); }));
}

class PosixFileSystem : public FileSystem {
 public:
  bool MapsFiles() const override { return true; }
  bool ServesThreads() const override { return true; }

  int Open(const std::string& path, int flags, mode_t mode) override {
    if (flags & kOpenRegularOnly) return OpenRegular(path, flags & ~kOpenRegularOnly);
    return Retry([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  }

  int OpenRegularBelow(const std::string& base, const std::string& below, int flags) override;

  int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) override {
    return Retry([&] { return static_cast<int64_t>(::pread(fd, buffer, count, offset)); });
  }

  int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override {
    return Retry([&] { return static_cast<int64_t>(::pwrite(fd, buffer, count, offset)); });
  }

  int Status(int fd, FileStatus* status) override {
    struct stat info {};
    int result = Retry([&] { return ::fstat(fd, &info); });
    if (result == 0) *status = StatusFrom(info);
    return result;
  }

  int StatusOf(const std::string& path, FileStatus* status) override {
    struct stat info {};
    int result = Retry([&] { return ::stat(path.c_str(), &info); });
    *status = result == 0 ? StatusFrom(info) : FileStatus{};
    return result;
  }

  int Close(int fd) override {
    // A close interrupted by a signal has released the descriptor all the same on Linux;
    // calling it again could close a descriptor opened meanwhile.
    return ::close(fd) == 0 ? 0 : (errno == EINTR ? 0 : -errno);
  }

  int Unlink(const std::string& path) override {
    return Retry([&] { return ::unlink(path.c_str()); });
  }

  int ListDirectory(const std::string& path, std::vector<DirectoryEntry>* entries) override;

  int FindLock(int fd, ByteRange range, ByteRange* lock) override;

  std::string CurrentDirectory() override {
    std::string buffer(256, '\0');
    for (;;) {
      if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.c_str();
      if (errno != ERANGE) return "";
      buffer.resize(buffer.size() * 2);
    }
  }

  int ChangeDirectory(const std::string& path) override {
    return Retry([&] { return ::chdir(path.c_str()); });
  }

  int SyncData(int fd) override { return Retry([&] { return ::fdatasync(fd); }); }

  int ReserveRoom(int fd, int64_t offset, int64_t length) override {
#ifdef __linux__
    return Retry([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length); });
#else
    (void)fd;
    (void)offset;
    (void)length;
    return -EOPNOTSUPP;
#endif
  }

  int StartWriteback(int fd, int64_t offset, int64_t length) override {
#ifdef __linux__
    return Retry([&] { return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE); });
#else
    (void)fd;
    (void)offset;
    (void)length;
    return 0;
#endif
  }

  int GiveBackRoom(int fd) override {
    // A file cut to its own length keeps its bytes and loses the blocks past its end.
    struct stat info;
    if (const int result = Retry([&] { return ::fstat(fd, &info); }); result != 0) return result;
    return Retry([&] { return ::ftruncate(fd, info.st_size); });
  }

  int DirectoriesOnTheWay(const std::string& path, std::vector<PathStep>* steps) override;

 private:

  FileKind EntryKind(const std::string& directory, const dirent& entry) {
    if (entry.d_type == DT_REG) return FileKind::kRegular;
    if (entry.d_type == DT_DIR) return FileKind::kDirectory;
    if (entry.d_type != DT_UNKNOWN) return FileKind::kOther;  // a link among them
    // A file system that does not say: ask for the entry itself, never what a link leads to.
    struct stat info {};
    const std::string path = directory + "/" + entry.d_name;
    if (Retry([&] { return ::lstat(path.c_str(), &info); }) != 0) return FileKind::kOther;
    return KindOf(info.st_mode);
  }
};

int PosixFileSystem::OpenRegularBelow(const std::string& base, const std::string& below,
                                      int flags) {
  int directory = Retry([&] { return ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  for (size_t start = 0; directory >= 0;) {
    const size_t end = below.find('/', start);
    const std::string name = below.substr(start, end == std::string::npos ? end : end - start);
    int next = 0;
    if (end == std::string::npos) {
      next = KeptIfRegular(Retry([&] {
        return ::openat(directory, name.c_str(),
                        (flags & ~(kOpenRegularOnly | kMakingFlags)) | kRegularOnlyFlags, 0);
      }));
    } else {
      next = Retry([&] {
        return ::openat(directory, name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      });
      // A link where a directory is asked for, not followed, is refused as one.
      if (next == -ENOTDIR) {
        struct stat info {};
        if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode)) {
          next = -ELOOP;
        }
      }
    }
    ::close(directory);
    if (end == std::string::npos || next < 0) return next;
    directory = next;
    start = end + 1;
  }
  return directory;
}

int PosixFileSystem::ListDirectory(const std::string& path, std::vector<DirectoryEntry>* entries) {
  DIR* directory = nullptr;
  for (;;) {
    directory = ::opendir(path.c_str());
    if (directory != nullptr) break;
    if (errno != EINTR) return -errno;
  }
  entries->clear();
  int result = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) {
      if (errno != 0) result = -errno;
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries->push_back({name, EntryKind(path, *entry)});
  }
  ::closedir(directory);
  return result;
}

namespace {

constexpr int kMaxLinksOnTheWay = 40;  // as the kernel's own limit

/// The names of `path` between its slashes, pushed to the front of `names` in their order.
void PushNames(const std::string& path, std::deque<std::string>& names) {
  std::deque<std::string> these;
  for (size_t at = 0; at < path.size();) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) these.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  names.insert(names.begin(), these.begin(), these.end());
}

std::string ParentOf(const std::string& directory) {
  size_t slash = directory.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : directory.substr(0, slash);
}

}  // namespace

int PosixFileSystem::DirectoriesOnTheWay(const std::string& path, std::vector<PathStep>* steps) {
  steps->clear();
  if (!path.starts_with('/')) return -EINVAL;
  std::deque<std::string> names;
  PushNames(path, names);
  std::string reached = "/";
  for (int links = 0; !names.empty();) {
    const std::string name = std::move(names.front());
    names.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      reached = ParentOf(reached);  // of the directory reached, links resolved
      continue;
    }
    PathStep step{reached, {}};
    if (int result = StatusOf(reached, &step.status); result < 0) return result;
    steps->push_back(step);
    std::string next = reached;
    if (!next.ends_with('/')) next += '/';
    next += name;
    struct stat info {};
    if (Retry([&] { return ::lstat(next.c_str(), &info); }) < 0) return -errno;
    if (!S_ISLNK(info.st_mode)) {
      reached = next;
      continue;
    }
    if (++links > kMaxLinksOnTheWay) return -ELOOP;
    std::string target(static_cast<size_t>(info.st_size) + 256, '\0');
    ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
    if (length < 0) return -errno;
    target.resize(static_cast<size_t>(length));
    if (target.starts_with('/')) reached.assign(1, '/');
    PushNames(target, names);
  }
  return 0;
}

// Asks for the first lock that a write lock over the range would meet: the record locks of
// other processes (DOSBox-X takes them for a DOS program's record locks) and the locks of other
// open file descriptions. Kernels without open file description locks answer the first.
int PosixFileSystem::FindLock(int fd, ByteRange range, ByteRange* lock) {
  struct flock query {};
  int result = -EINVAL;
  for (int command : {F_OFD_GETLK, F_GETLK}) {
    query = {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    query.l_start = static_cast<off_t>(range.offset);
    query.l_len = static_cast<off_t>(range.length);
    result = Retry([&] { return ::fcntl(fd, command, &query); });
    if (result != -EINVAL) break;
  }
  if (result < 0) return result;
  if (query.l_type == F_UNLCK) return 0;
  *lock = {static_cast<int64_t>(query.l_start), static_cast<int64_t>(query.l_len)};
  return 1;
}

}  // namespace

std::unique_ptr<FileSystem> MakePosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

std::unique_ptr<FileSystem> MakeHostFileSystem() { return MakePosixFileSystem(); }

}  // namespace quorvane
