#include "runtime/files.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "runtime/text.h"

namespace quorvane {
namespace {

constexpr int kFirstNumber = 1;
constexpr int kLastNumber = 255;
constexpr size_t kLineBufferSize = 512;
constexpr size_t kMaxLineLength = 32766;
constexpr int64_t kMaxReadCount = 32767;
constexpr mode_t kCreateMode = 0666;
constexpr char kEndOfFileByte = 26;  // Ctrl-Z
constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;

// The failure that a system error means, by the kind of operation that met it.
enum Operation { kOpen, kCreate, kRead, kWrite, kClose, kFind, kUnlink, kList, kOperations };

constexpr int kAnyOther = 0;

struct ErrorRow {
  int error;
  std::array<FailureCode, kOperations> failure;
};

// clang-format off
constexpr ErrorRow kErrorTable[] = {
    //              open create read write close find unlink list
    {EIO,          {57,  57,    57,  57,   57,   57,  57,    57}},
    {ENOENT,       {76,  76,    75,  75,   75,   53,  53,    76}},
    {ENOTDIR,      {76,  76,    75,  75,   75,   53,  53,    76}},
    {EACCES,       {75,  75,    75,  75,   75,   53,  75,    75}},
    {EPERM,        {75,  75,    75,  75,   75,   53,  75,    75}},
    {EROFS,        {75,  75,    75,  70,   75,   53,  75,    75}},
    {EISDIR,       {75,  75,    75,  75,   75,   53,  75,    75}},
    {EBUSY,        {70,  70,    70,  70,   75,   53,  53,    70}},
    {ETXTBSY,      {70,  70,    70,  70,   75,   53,  53,    70}},
    {EAGAIN,       {70,  70,    70,  70,   75,   53,  53,    70}},
    {ENOSPC,       {75,  67,    75,  61,   61,   53,  53,    75}},
    {EDQUOT,       {75,  67,    75,  61,   61,   53,  53,    75}},
    {EFBIG,        {75,  75,    75,  61,   75,   53,  53,    75}},
    {EBADF,        {75,  75,    75,  75,   75,   53,  53,    75}},
    {EMFILE,       {75,  75,    75,  75,   75,   53,  53,    75}},
    {ENFILE,       {75,  75,    75,  75,   75,   53,  53,    75}},
    {kAnyOther,    {75,  75,    75,  75,   75,   53,  53,    75}},
};
// clang-format on

FailureCode FailureFor(Operation operation, int error) {
  for (const ErrorRow& row : kErrorTable) {
    if (row.error == error || row.error == kAnyOther) return row.failure[operation];
  }
  return kPathFileAccessError;
}

/// Errors on which an open tries the next access: denied access and sharing or lock violations.
bool IsDenied(int error) {
  for (int denied : {EACCES, EPERM, EROFS, EISDIR, EBUSY, ETXTBSY, EAGAIN}) {
    if (error == denied) return true;
  }
  return false;
}

/// The directory that holds `path`.
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Files::Files(FileSystem& file_system, Environment environment)
    : file_system_(file_system), environment_(std::move(environment)) {}

Files::~Files() {
  for (auto& [number, file] : open_) file_system_.Close(file->fd);
}

OpenFile& Files::Entry(int number, const Where& where) {
  auto found = open_.find(number);
  if (found == open_.end()) Raise(kBadFileNameOrNumber, where);
  return *found->second;
}

OpenFile& Files::Binary(int number, const Where& where) {
  OpenFile& file = Entry(number, where);
  if (file.access == Access::kLines) Raise(kBadFileMode, where);
  return file;
}

std::string Files::CheckedName(std::string_view name, int number, NameUse use, const Where& where) {
  if (name.empty()) Raise(kBadFileNameOrNumber, where);
  std::string path = ResolveName(name, use, file_system_, environment_, where);
  if (number < kFirstNumber || number > kLastNumber) Raise(kBadFileNameOrNumber, where);
  if (open_.contains(number)) Raise(kFileAlreadyOpen, where);
  return path;
}

// Refuses a descriptor that names a directory (Linux opens one for reading): closes it, 75.
void Files::CheckRegular(int fd, const Where& where) {
  FileStatus status;
  int result = file_system_.Status(fd, &status);
  if (result == 0 && status.kind != FileKind::kDirectory) return;
  file_system_.Close(fd);
  Raise(result < 0 ? FailureFor(kRead, -result) : kPathFileAccessError, where);
}

int Files::OpenWithFallback(const std::string& path, Access* access) {
  constexpr std::array<std::pair<int, Access>, 3> kTries = {{
      {O_RDWR, Access::kReadWrite},
      {O_WRONLY, Access::kWriteOnly},
      {O_RDONLY, Access::kReadOnly},
  }};
  int result = -EACCES;
  for (auto [flags, granted] : kTries) {
    result = file_system_.Open(path, flags, 0);
    if (result >= 0) *access = granted;
    if (!(result < 0 && IsDenied(-result))) break;
  }
  return result;
}

bool Files::OpenBinary(std::string_view name, int number, const Where& where) {
  std::string path = CheckedName(name, number, NameUse::kOpen, where);
  Access access = Access::kReadWrite;
  int fd = OpenWithFallback(path, &access);
  bool created = false;
  if (fd == -ENOENT) {
    int made = file_system_.Open(path, O_WRONLY | O_CREAT | O_EXCL, kCreateMode);
    if (made < 0 && made != -EEXIST) Raise(FailureFor(kCreate, -made), where);
    if (made >= 0) {
      file_system_.Close(made);
      created = true;
    }
    fd = OpenWithFallback(path, &access);
    if (fd == -ENOENT) Raise(kFileNotFound, where);
  }
  if (fd < 0) Raise(FailureFor(kOpen, -fd), where);
  CheckRegular(fd, where);
  auto file = std::make_unique<OpenFile>();
  file->access = access;
  file->fd = fd;
  file->path = std::move(path);
  open_[number] = std::move(file);
  return created;
}

void Files::OpenForLines(std::string_view name, int number, const Where& where) {
  std::string path = CheckedName(name, number, NameUse::kOpen, where);
  int fd = file_system_.Open(path, O_RDONLY, 0);
  if (fd == -ENOENT) {
    FileStatus parent;
    bool in_directory =
        file_system_.StatusOf(ParentOf(path), &parent) == 0 && parent.kind == FileKind::kDirectory;
    Raise(in_directory ? kFileNotFound : kPathNotFound, where);
  }
  if (fd < 0) Raise(FailureFor(kOpen, -fd), where);
  CheckRegular(fd, where);
  auto file = std::make_unique<OpenFile>();
  file->access = Access::kLines;
  file->fd = fd;
  file->path = std::move(path);
  file->buffer.reserve(kLineBufferSize);
  open_[number] = std::move(file);
}

int64_t Files::FileLength(int number, const Where& where) {
  OpenFile& file = Entry(number, where);
  FileStatus status;
  int result = file_system_.Status(file.fd, &status);
  if (result < 0) RaiseReadError(-result, where);
  return status.size;
}

bool Files::FetchByte(OpenFile& file, char* byte, const Where& where) {
  if (file.at_end) return false;
  if (file.buffer_next >= file.buffer.size()) {
    file.buffer.resize(kLineBufferSize);
    int64_t got =
        file_system_.ReadAt(file.fd, file.buffer.data(), kLineBufferSize, file.read_offset);
    file.buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
    file.buffer_next = 0;
    if (got < 0) RaiseReadError(static_cast<int>(-got), where);
    file.read_offset += got;
    if (got == 0) {
      file.at_end = true;
      return false;
    }
  }
  if (file.buffer[file.buffer_next] == kEndOfFileByte) {  // left in place: nothing passes it
    file.at_end = true;
    return false;
  }
  *byte = file.buffer[file.buffer_next++];
  return true;
}

bool Files::AtEndOfFile(int number, const Where& where) {
  OpenFile& file = Entry(number, where);
  if (file.access != Access::kLines) Raise(kBadFileMode, where);
  char byte;
  if (!FetchByte(file, &byte, where)) return true;
  --file.buffer_next;
  return false;
}

std::string Files::ReadLine(int number, const Where& where) {
  OpenFile& file = Entry(number, where);
  if (file.access != Access::kLines) Raise(kBadFileMode, where);
  char byte;
  if (!FetchByte(file, &byte, where)) Raise(kInputPastEndOfFile, where);
  std::string line;
  do {
    if (byte == kCarriageReturn) {
      char next;
      if (FetchByte(file, &next, where) && next != kLineFeed) --file.buffer_next;
      break;
    }
    if (byte == kLineFeed) break;
    if (byte == '\0') continue;
    if (line.size() == kMaxLineLength) Raise(kIllegalFunctionCall, where);
    line += byte;
  } while (FetchByte(file, &byte, where));
  return line;
}

std::string Files::ReadBytes(int number, int64_t count, const Where& where) {
  OpenFile& file = Binary(number, where);
  if (count < 0 || count > kMaxReadCount) Raise(kIllegalFunctionCall, where);
  if (count == 0) return "";
  std::string bytes(static_cast<size_t>(count), '\0');
  // A read the system cuts short before the end of the file goes on where it stopped: fewer
  // bytes than asked for mean the end of the file, and nothing else.
  size_t done = 0;
  while (done < bytes.size()) {
    int64_t got = file_system_.ReadAt(file.fd, bytes.data() + done, bytes.size() - done,
                                      file.position + static_cast<int64_t>(done));
    if (got < 0) RaiseReadError(static_cast<int>(-got), where);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  file.position += static_cast<int64_t>(done);
  return bytes;
}

void Files::WriteAt(int number, int64_t position, std::string_view text, const Where& where) {
  if (position <= 0) Raise(kBadRecordNumber, where);
  OpenFile& file = Binary(number, where);
  if (text.empty()) return;
  file.position = position - 1;
  // The bytes being replaced, so that a write the system completes only in part can be taken
  // back: a file never keeps half a replacement.
  std::string before(text.size(), '\0');
  int64_t got = file_system_.ReadAt(file.fd, before.data(), before.size(), file.position);
  before.resize(got > 0 ? static_cast<size_t>(got) : 0);
  Store(file, text, before, where);
}

bool Files::WriteAtIfHolds(int number, int64_t position, std::string_view text,
                           std::string_view expected, const Where& where) {
  if (position <= 0) Raise(kBadRecordNumber, where);
  OpenFile& file = Binary(number, where);
  if (text.empty()) return true;
  file.position = position - 1;
  std::string before(text.size(), '\0');
  size_t done = 0;
  while (done < before.size()) {
    int64_t got = file_system_.ReadAt(file.fd, before.data() + done, before.size() - done,
                                      file.position + static_cast<int64_t>(done));
    if (got < 0) RaiseReadError(static_cast<int>(-got), where);
    if (got == 0) return false;  // cut short meanwhile
    done += static_cast<size_t>(got);
  }
  if (UpperCase(before) != expected) return false;
  Store(file, text, before, where);
  return true;
}

// Writes `text` at the file's position, where the file holds `before`: all of it, or, when the
// system completes the write only in part, none of it.
void Files::Store(OpenFile& file, std::string_view text, const std::string& before,
                  const Where& where) {
  size_t done = 0;
  int64_t written = 0;
  while (done < text.size()) {
    written = file_system_.WriteAt(file.fd, text.data() + done, text.size() - done,
                                   file.position + static_cast<int64_t>(done));
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  if (done == text.size()) {
    file.position += static_cast<int64_t>(done);
    return;
  }
  if (done > 0) {
    file_system_.WriteAt(file.fd, before.data(), std::min(done, before.size()), file.position);
  }
  if (written < 0) RaiseWriteError(static_cast<int>(-written), where);
  Raise(kDiskFull, where);
}

int64_t Files::CurrentPosition(int number, const Where& where) {
  return Binary(number, where).position + 1;
}

void Files::SetPosition(int number, int64_t position, const Where& where) {
  OpenFile& file = Binary(number, where);
  if (position <= 0) Raise(kBadRecordNumber, where);
  file.position = position - 1;
}

void Files::CloseFile(int number, const Where& where) {
  auto found = open_.find(number);
  if (found == open_.end()) return;
  int fd = found->second->fd;
  open_.erase(found);
  int result = file_system_.Close(fd);
  if (result < 0) Raise(FailureFor(kClose, -result), where);
}

void Files::CloseAll(const Where& where) {
  while (!open_.empty()) CloseFile(open_.begin()->first, where);
}

void Files::EraseFile(std::string_view name, const Where& where) {
  std::string path = ResolveName(name, NameUse::kErase, file_system_, environment_, where);
  FileStatus status;
  int found = file_system_.StatusOf(path, &status);
  if (found < 0) Raise(FailureFor(kFind, -found), where);
  if (status.kind != FileKind::kRegular) Raise(kFileNotFound, where);
  for (const auto& [number, file] : open_) {
    if (file->path == path) Raise(kFileAlreadyOpen, where);
  }
  int result = file_system_.Unlink(path);
  if (result < 0) Raise(FailureFor(kUnlink, -result), where);
}

void Files::WriteNewFile(std::string_view name, std::string_view contents, const Where& where) {
  std::string path = ResolveName(name, NameUse::kOpen, file_system_, environment_, where);
  int fd = file_system_.Open(path, O_WRONLY | O_CREAT | O_TRUNC, kCreateMode);
  if (fd < 0) Raise(FailureFor(kCreate, -fd), where);
  CheckRegular(fd, where);
  for (size_t done = 0; done < contents.size();) {
    int64_t written = file_system_.WriteAt(fd, contents.data() + done, contents.size() - done,
                                           static_cast<int64_t>(done));
    if (written <= 0) {
      file_system_.Close(fd);
      if (written < 0) RaiseWriteError(static_cast<int>(-written), where);
      Raise(kDiskFull, where);
    }
    done += static_cast<size_t>(written);
  }
  int result = file_system_.Close(fd);
  if (result < 0) Raise(FailureFor(kClose, -result), where);
}

std::vector<DirectoryEntry> Files::ListDirectory(std::string_view name, const Where& where) {
  std::string path = ResolveName(name, NameUse::kDirectory, file_system_, environment_, where);
  std::vector<DirectoryEntry> entries;
  int result = file_system_.ListDirectory(path, &entries);
  if (result < 0) Raise(FailureFor(kList, -result), where);
  return entries;
}

void Files::RaiseWriteError(int error, const Where& where) {
  Raise(FailureFor(kWrite, error), where);
}

void Files::RaiseReadError(int error, const Where& where) {
  Raise(FailureFor(kRead, error), where);
}

}  // namespace quorvane
