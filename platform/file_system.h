// The seam under the file services: one small interface over the system calls they make.
// PosixFileSystem makes the calls; FaultFileSystem (tests) fails a chosen call with a chosen
// errno, so that every failure of the file services can be reached without special hardware.
#pragma once

#include <errno.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

enum class FileKind { kMissing, kRegular, kDirectory, kOther };

struct FileStatus {
  FileKind kind = FileKind::kMissing;
  int64_t size = 0;
  // Which file it is: two names of one file (links) have the same pair; 0, 0 when unknown.
  uint64_t device = 0;
  uint64_t inode = 0;
  // Who may change it: its owner and group, its permission bits (07777), and how many names
  // it has. A host without owners and bits (Windows) leaves owner 0 and no bits; there the
  // names are told by Status of an open file, and StatusOf a path that is no link says one.
  uint32_t owner = 0;
  uint32_t group = 0;
  uint32_t permissions = 0;
  uint64_t links = 1;
};

/// An Open flag of the program's own, beside O_RDONLY, O_RDWR and the others: the file must be
/// an existing regular file whose name is no symbolic link (one in the directories on the way
/// is followed), and the open never waits on what it finds there. A symbolic link (on Windows
/// any reparse point) is -ELOOP; a FIFO, a device, a socket or a directory is -ENXIO, closed
/// again at once. The descriptor given blocks as any other.
inline constexpr int kOpenRegularOnly = 1 << 30;

/// A directory in which a name was looked up on the way to a path, and its status.
struct PathStep {
  std::string directory;
  FileStatus status;
};

/// Bytes [offset, offset + length) of a file; length 0 reaches to the file's end, however far.
struct ByteRange {
  int64_t offset = 0;
  int64_t length = 0;
};

struct DirectoryEntry {
  std::string name;
  FileKind kind = FileKind::kOther;
};

/// Every call returns what the system call returns, or -errno when it fails. Calls interrupted
/// by a signal are retried inside; short counts are returned as they come.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// `flags` are O_ flags, and kOpenRegularOnly.
  virtual int Open(const std::string& path, int flags, mode_t mode) = 0;
  /// Opens the file `below` the directory `base` as Open does with kOpenRegularOnly: `below`
  /// is a relative path of '/'-separated names, none empty, "." or "..". `base` is taken as it
  /// is spelt, but no symbolic link among the names of `below` is followed (-ELOOP): the file
  /// opened lies in the tree below `base`.
  virtual int OpenRegularBelow(const std::string& base, const std::string& below, int flags);
  /// Whether `c` separates the components of a path as the host spells it.
  virtual bool IsSeparator(char c) const { return c == '/'; }
  virtual int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) = 0;
  virtual int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) = 0;
  /// The status of an open file: its kind and its size now.
  virtual int Status(int fd, FileStatus* status) = 0;
  /// The status of a path (symbolic links followed); a missing path is -ENOENT.
  virtual int StatusOf(const std::string& path, FileStatus* status) = 0;
  [[nodiscard]] virtual int Close(int fd) = 0;
  virtual int Unlink(const std::string& path) = 0;
  /// The entries of a directory in the order the directory gives them, without "." and "..".
  /// An entry's kind is its own: a symbolic link (on Windows any reparse point, a junction
  /// too) is kOther, whatever it leads to.
  virtual int ListDirectory(const std::string& path, std::vector<DirectoryEntry>* entries) = 0;
  /// Whether another program holds a lock on some of bytes `range` of `fd` that a write there
  /// would meet: 1 with `*lock` set to the first such lock, 0 when none does, or -errno. Never
  /// waits. A file system without locks says 0.
  virtual int FindLock(int /*fd*/, ByteRange /*range*/, ByteRange* /*lock*/) { return 0; }
  /// Whether FindLock names a lock whole. Where the host tells only whether some of a range is
  /// locked (Windows), it names the first locked byte alone: a range that is locked all
  /// through would take a query a byte to walk, so a caller asks about each place instead.
  virtual bool NamesWholeLocks() const { return true; }
  /// The directories in which each name of the absolute `path` is looked up, in turn, as the
  /// host resolves it, symbolic links followed (a link's own directory, then those of what it
  /// leads to): those that decide where `path` leads. -ENOSYS where the host cannot tell.
  virtual int DirectoriesOnTheWay(const std::string& path, std::vector<PathStep>* steps) {
    (void)path;
    steps->clear();
    return -ENOSYS;
  }
  /// The current working directory, or "" when it cannot be told.
  virtual std::string CurrentDirectory() = 0;
  /// Makes `path` the current working directory of the process.
  virtual int ChangeDirectory(const std::string& path) {
    (void)path;
    return -ENOSYS;
  }
  /// Has the data written to `fd` (not necessarily its times) reach the disk: fdatasync.
  [[nodiscard]] virtual int SyncData(int fd) {
    (void)fd;
    return -ENOSYS;
  }
  /// Sets disk room aside for bytes [offset, offset + length) of `fd` without changing its
  /// length, so that the writes that fill it later find their room taken already: 0, or
  /// -errno (-EOPNOTSUPP where the host cannot). GiveBackRoom frees what is left past the end.
  virtual int ReserveRoom(int fd, int64_t offset, int64_t length) {
    (void)fd;
    (void)offset;
    (void)length;
    return -EOPNOTSUPP;
  }
  /// Has the host start putting bytes [offset, offset + length) written to `fd` on the disk,
  /// without waiting for them, so that a later SyncData finds less to do: 0, or -errno.
  virtual int StartWriteback(int fd, int64_t offset, int64_t length) {
    (void)fd;
    (void)offset;
    (void)length;
    return 0;
  }
  /// Frees the room set aside past the end of `fd` (ReserveRoom), its length and bytes left
  /// as they are: 0, or -errno.
  virtual int GiveBackRoom(int fd) {
    (void)fd;
    return 0;
  }
  /// True when the files it opens are the host's own, so that they can be mapped and written
  /// through the mapping (MappedWriter) without passing this interface. A file system that
  /// watches or fails the writes says false, and every write passes WriteAt.
  virtual bool MapsFiles() const { return false; }
  /// `path` (a path of the program's tree, as the calls take them) spelt as the host's own
  /// tools spell it, for messages and the journal; the calls take that spelling back.
  virtual std::string ShownPath(const std::string& path) const { return path; }
  /// True when its calls may be made from several threads at once.
  virtual bool ServesThreads() const { return false; }
};

/// The file system of a POSIX host.
std::unique_ptr<FileSystem> MakePosixFileSystem();

/// The file system of the host built for: the POSIX one, or on Windows the Win32 one.
std::unique_ptr<FileSystem> MakeHostFileSystem();

}  // namespace quorvane
