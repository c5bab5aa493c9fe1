// The file system of a Windows host, through the wide-character file API.
//
// The rest of the program sees one tree of '/'-separated paths, as on a POSIX host: each drive
// is a directory of the root named for it ("/C:/TG/MSGS" is C:\TG\MSGS), and a network share
// sits below "/UNC" ("/UNC/server/share/TG" is \\server\share\TG). Files are opened as handles
// and handed out as C runtime descriptors, so that a descriptor leads back to its handle.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/file_system.h"
#include "platform/win32_host.h"

namespace quorvane {
namespace {

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

/// The attributes of `path`, or INVALID_FILE_ATTRIBUTES.
DWORD AttributesOf(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

bool IsDirectory(const std::wstring& path) {
  DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

DWORD CreationFor(int flags) {
  bool create = flags & O_CREAT, exclusive = flags & O_EXCL, truncate = flags & O_TRUNC;
  if (create && exclusive) return CREATE_NEW;
  if (create && truncate) return CREATE_ALWAYS;
  if (create) return OPEN_ALWAYS;
  return truncate ? TRUNCATE_EXISTING : OPEN_EXISTING;
}

DWORD AccessFor(int flags) {
  switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY:
      return GENERIC_WRITE;
    case O_RDWR:
      return GENERIC_READ | GENERIC_WRITE;
    default:
      return GENERIC_READ;
  }
}

FileStatus StatusFrom(const BY_HANDLE_FILE_INFORMATION& info) {
  bool directory = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  int64_t size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Which file it is: the volume's serial number and the file's index on it.
  const uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  FileStatus status{directory ? FileKind::kDirectory : FileKind::kRegular, directory ? 0 : size,
                    info.dwVolumeSerialNumber, index};
  status.links = info.nNumberOfLinks;  // hard links: the names of the file
  return status;
}

int StatusOfHandle(HANDLE handle, FileStatus* status) {
  DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return -ErrnoFrom(GetLastError());
    *status = {FileKind::kOther, 0};
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return -ErrnoFrom(GetLastError());
  *status = StatusFrom(info);
  return 0;
}

/// Opens what `path` leads to (links followed), for its attributes only.
HANDLE OpenForStatus(const std::wstring& path) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

/// Positioned transfers: one call moves at most this much, and the caller loops.
constexpr size_t kMaxTransfer = size_t{1} << 30;

OVERLAPPED At(int64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return at;
}

/// Whether another handle holds a lock on some of bytes [begin, end): 1, 0 or -errno.
int IsLocked(HANDLE handle, int64_t begin, int64_t end) {
  uint64_t length = static_cast<uint64_t>(end - begin);
  OVERLAPPED at = At(begin);
  DWORD low = static_cast<DWORD>(length), high = static_cast<DWORD>(length >> 32);
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, low, high, &at)) {
    UnlockFileEx(handle, 0, low, high, &at);
    return 0;
  }
  DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? 1 : -ErrnoFrom(error);
}

class Win32FileSystem : public FileSystem {
 public:
  bool MapsFiles() const override { return true; }
  std::string ShownPath(const std::string& path) const override { return ShownHostPath(path); }
  // Every read and write names its offset (OVERLAPPED), and the descriptor table is the C
  // runtime's, which guards itself: boards are scanned on workers as on POSIX.
  bool ServesThreads() const override { return true; }

  int Open(const std::string& path, int flags, mode_t) override {
    std::wstring host = HostPath(path);
    const bool regular_only = flags & kOpenRegularOnly;
    flags &= ~kOpenRegularOnly;
    DWORD access = AccessFor(flags);
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (regular_only) {
      DWORD found = AttributesOf(host);
      if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_REPARSE_POINT)) return -ELOOP;
      if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY)) return -ENXIO;
    }
    if (IsDirectory(host)) {
      // As on POSIX: a directory opens for reading only, and Status then tells what it is.
      if (access != GENERIC_READ) return -EISDIR;
      attributes = FILE_FLAG_BACKUP_SEMANTICS;
    }
    // A regular file's own name is opened, never what a reparse point stands for: a link
    // made between the look above and the open is refused from the handle.
    if (regular_only) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle =
        CreateFileW(host.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CreationFor(flags), attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -ErrnoFrom(GetLastError());
    if (regular_only) {
      BY_HANDLE_FILE_INFORMATION info;
      if (GetFileInformationByHandle(handle, &info) &&
          (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(handle);
        return -ELOOP;
      }
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                             (flags & (O_RDONLY | O_WRONLY | O_RDWR)) | _O_BINARY);
    if (fd < 0) {
      CloseHandle(handle);
      return -EMFILE;
    }
    if (regular_only && GetFileType(handle) != FILE_TYPE_DISK) {
      _close(fd);
      return -ENXIO;
    }
    return fd;
  }

  bool IsSeparator(char c) const override { return c == '/' || c == '\\'; }

  // Each component below `base` is looked at before the open: a reparse point (a symbolic
  // link or a junction) is refused. Another program could make one between the look and the
  // open; the POSIX host's walk leaves no such gap.
  int OpenRegularBelow(const std::string& base, const std::string& below, int flags) override {
    std::string path = base;
    for (size_t start = 0;;) {
      const size_t end = below.find('/', start);
      path += '/';
      path += below.substr(start, end == std::string::npos ? end : end - start);
      const DWORD attributes = AttributesOf(HostPath(path));
      if (attributes == INVALID_FILE_ATTRIBUTES) return -ErrnoFrom(GetLastError());
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return -ELOOP;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return Open(path, flags | kOpenRegularOnly, 0);
  }

  int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) override {
    HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -EBADF;
    OVERLAPPED at = At(offset);
    DWORD got = 0;
    if (!ReadFile(handle, buffer, static_cast<DWORD>(std::min(count, kMaxTransfer)), &got, &at)) {
      DWORD error = GetLastError();
      return error == ERROR_HANDLE_EOF ? 0 : -ErrnoFrom(error);
    }
    return got;
  }

  int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override {
    HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -EBADF;
    OVERLAPPED at = At(offset);
    DWORD put = 0;
    if (!WriteFile(handle, buffer, static_cast<DWORD>(std::min(count, kMaxTransfer)), &put, &at)) {
      return -ErrnoFrom(GetLastError());
    }
    return put;
  }

  int Status(int fd, FileStatus* status) override {
    HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -EBADF;
    return StatusOfHandle(handle, status);
  }

  int StatusOf(const std::string& path, FileStatus* status) override {
    *status = FileStatus{};
    std::wstring host = HostPath(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(host.c_str(), GetFileExInfoStandard, &data)) {
      return -ErrnoFrom(GetLastError());
    }
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      bool directory = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      int64_t size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      *status = {directory ? FileKind::kDirectory : FileKind::kRegular, directory ? 0 : size};
      return 0;
    }
    HANDLE handle = OpenForStatus(host);  // a link: what it leads to
    if (handle == INVALID_HANDLE_VALUE) return -ErrnoFrom(GetLastError());
    int result = StatusOfHandle(handle, status);
    CloseHandle(handle);
    return result;
  }

  int Close(int fd) override { return _close(fd) == 0 ? 0 : -errno; }

  int Unlink(const std::string& path) override {
    std::wstring host = HostPath(path);
    if (DeleteFileW(host.c_str())) return 0;
    DWORD error = GetLastError();
    return IsDirectory(host) ? -EISDIR : -ErrnoFrom(error);
  }

  int ListDirectory(const std::string& path, std::vector<DirectoryEntry>* entries) override;

  // Windows' byte-range locks are mandatory: a write into a locked range would fail. Taking a
  // lock over a range only tells whether some of it is locked, so the first locked byte is
  // found by halving, and reported as a lock of its own.
  int FindLock(int fd, ByteRange range, ByteRange* lock) override {
    HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -EBADF;
    constexpr int64_t kFar = int64_t{1} << 62;  // beyond any file's end
    int64_t low = range.offset;
    int64_t high = range.length == 0 ? kFar : range.offset + range.length;
    int locked = IsLocked(handle, low, high);
    if (locked <= 0) return locked;
    while (high - low > 1) {  // the first locked byte lies in [low, high)
      int64_t middle = low + (high - low) / 2;
      locked = IsLocked(handle, low, middle);
      if (locked < 0) return locked;
      if (locked) {
        high = middle;
      } else {
        low = middle;
      }
    }
    *lock = {low, 1};
    return 1;
  }
  bool NamesWholeLocks() const override { return false; }

  int SyncData(int fd) override {
    HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return -EBADF;
    return FlushFileBuffers(handle) ? 0 : -ErrnoFrom(GetLastError());
  }

  std::string CurrentDirectory() override {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
      if (length == 0) return "";
      if (length < buffer.size()) return TreePath(buffer.substr(0, length));
      buffer.resize(length);
    }
  }

  int ChangeDirectory(const std::string& path) override {
    std::wstring host = HostPath(path);
    if (SetCurrentDirectoryW(host.c_str())) return 0;
    DWORD error = GetLastError();
    DWORD attributes = AttributesOf(host);
    bool not_directory =
        attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    return not_directory ? -ENOTDIR : -ErrnoFrom(error);
  }

 private:
  // An entry's own kind, never what a link leads to, as on POSIX: a reparse point (a symbolic
  // link, a junction) is none of a regular file and a directory.
  static FileKind EntryKind(const WIN32_FIND_DATAW& found) {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::kOther;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::kDirectory;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return FileKind::kOther;
    return FileKind::kRegular;
  }
};

int Win32FileSystem::ListDirectory(const std::string& path, std::vector<DirectoryEntry>* entries) {
  entries->clear();
  std::wstring host = HostPath(path);
  std::wstring pattern = host + (host.empty() || host.back() == L'\\' ? L"*" : L"\\*");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND && IsDirectory(host)) return 0;  // a drive's empty root
    DWORD attributes = AttributesOf(host);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return -ENOTDIR;
    }
    return -ErrnoFrom(error);
  }
  int result = 0;
  do {
    std::string name = NarrowName(Utf16(found.cFileName));
    if (name == "." || name == "..") continue;
    entries->push_back({name, EntryKind(found)});
  } while (FindNextFileW(search, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) result = -ErrnoFrom(GetLastError());
  FindClose(search);
  return result;
}

}  // namespace

std::unique_ptr<FileSystem> MakeHostFileSystem() { return std::make_unique<Win32FileSystem>(); }

}  // namespace quorvane
