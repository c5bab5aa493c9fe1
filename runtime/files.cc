/*
 * Keeps the run's open files in a table from number to OpenFile and raises the system's refusals
 * as failures with an explanation. An open checks its arguments, asks the system for the file,
 * examines what it got and only then enters it in the table, so a failed open leaves no entry.
 * Later calls find the entry by number: binary files work at a stored 0-based offset, line files
 * through a buffer filled by FetchByte, which both AtEndOfFile and ReadLine use. Calls on
 * file_system_ answer with a negative errno on failure, which is negated before it is raised.
 */
#include "runtime/files.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "runtime/system_errors.h"
#include "runtime/text.h"

namespace quorvane {
namespace {

constexpr int kFirstNumber = 1;
constexpr int kLastNumber = 255;
constexpr size_t kLineBufferSize = 512;
// ReadLine's message for a longer line spells this number out, so the two must change together.
constexpr size_t kMaxLineLength = 32766;
constexpr int64_t kMaxReadCount = 32767;
constexpr mode_t kCreateMode = 0666;
constexpr char kEndOfFileByte = 26;  // Ctrl-Z
constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;

using enum FileOperation;

/// Errors on which an open tries the next access: denied access and sharing or lock violations.
bool IsDenied(int error) {
  // An error outside this list, such as ENOENT, ends the tries in OpenWithFallback at once.
  for (int denied : {EACCES, EPERM, EROFS, EISDIR, EBUSY, ETXTBSY, EAGAIN}) {
    if (error == denied) return true;
  }
  return false;
}

/// What the run was doing when the system refused, by operation.
std::string_view Doing(FileOperation operation) {
  // Indexed by the value of the operation, so the texts must stand in the order of the
  // FileOperation enumerators. An enumerator added without a text here would yield an empty one,
  // not a compile error.
  constexpr std::array<std::string_view, kFileOperations> kDoing = {
      "cannot open",  "cannot create", "cannot read",  "cannot write",
      "cannot close", "cannot find",   "cannot erase", "cannot list directory"};
  return kDoing[static_cast<size_t>(operation)];
}

/// "cannot write MSGS\GENERAL.BRD (/srv/bbs/MSGS/general.brd): Permission denied"
std::string Explanation(std::string_view doing, std::string_view name, const std::string& path,
                        std::string_view reason) {
  std::string text(doing);
  text += ' ';
  text += name;
  text += " (";
  text += path;
  text += "): ";
  text += reason;
  return text;
}

/// Raises the failure that the system's `error` means for `operation` on `name` at `path` (as
/// the host spells it).
[[noreturn]] void RaiseSystem(FileOperation operation, int error, std::string_view name,
                              const std::string& path, const Where& where) {
  RaiseExplained(FailureFor(operation, error),
                 Explanation(Doing(operation), name, path, std::strerror(error)), where);
}

/// As RaiseSystem for a read or write of `name` at `path`. On a file opened for the other
/// direction only, the call says no more than that (EBADF on POSIX, access denied on Windows):
/// the reason given is then `denied`, why the open for both was refused, when it is not 0.
[[noreturn]] void RaiseTransfer(FileOperation operation, int error, std::string_view name,
                                const std::string& path, int denied, const Where& where) {
  // Only the text changes: the failure code still comes from `error`. If a write gives EBADF and
  // the open for both was refused with EACCES, the code is the one for EBADF and the line says
  // "Permission denied".
  const int reason = denied != 0 ? denied : error;
  RaiseExplained(FailureFor(operation, error),
                 Explanation(Doing(operation), name, path, std::strerror(reason)), where);
}

/// The directory that holds `path`.
std::string ParentOf(const std::string& path) {
  // "/srv/bbs/A" gives "/srv/bbs", "/A" gives "/", and "A" gives ".", so the result is never
  // empty.
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

/// One open file. Binary files keep no data buffer: every read and write goes to the file.
struct Files::OpenFile {
  Access access = Access::kReadWrite;
  FileHandle handle;
  std::string name;        // the name the run opened it by, for the explanation of a failure
  std::string path;        // the resolved host path
  std::string shown_path;  // `path` as the host spells it
  int denied = 0;          // why the open for reading and writing was refused, when it fell back
  int64_t position = 0;    // binary: 0-based offset of the next byte read or written
  // Line reading: a 512-byte buffer, its valid bytes, the next byte and the end flag.
  std::string buffer;
  size_t buffer_next = 0;
  // File offset of the next refill, not of the next byte handed out: after a first full refill it
  // is 512 while buffer_next is still 0.
  int64_t read_offset = 0;
  // Once set it stays set, so bytes appended to the file later are not seen until it is opened
  // again.
  bool at_end = false;

  int fd() const { return handle.fd(); }
  [[noreturn]] void RaiseTransfer(FileOperation operation, int error, const Where& where) const {
    // `denied` explains only the direction the file was not granted. A read that fails on a
    // read-only file keeps its own reason, even though `denied` is set there.
    const bool not_opened_for = (operation == kWrite && access == Access::kReadOnly) ||
                                (operation == kRead && access == Access::kWriteOnly);
    quorvane::RaiseTransfer(operation, error, name, shown_path, not_opened_for ? denied : 0, where);
  }
};

Files::Files(FileSystem& file_system, Environment environment)
    : file_system_(file_system), environment_(std::move(environment)) {}

// Defined here because destroying the table needs the complete OpenFile, which the header only
// declares.
Files::~Files() = default;

Files::OpenFile& Files::Entry(int number, const Where& where) {
  // The entry lives behind a unique_ptr, so the returned reference survives the opening and
  // closing of other files and ends when this number is closed.
  auto found = open_.find(number);
  if (found == open_.end()) Raise(kBadFileNameOrNumber, where);
  return *found->second;
}

Files::OpenFile& Files::BinaryEntry(int number, const Where& where) {
  OpenFile& file = Entry(number, where);
  if (file.access == Access::kLines) Raise(kBadFileMode, where);
  return file;
}

BinaryFile Files::Binary(int number, const Where& where) {
  const OpenFile& file = BinaryEntry(number, where);
  // The strings are references into the OpenFile, not copies; only the descriptor and the access
  // are values.
  return {file.fd(), file.access, file.name, file.path, file.shown_path};
}

std::string Files::CheckedName(std::string_view name, int number, NameUse use, const Where& where) {
  // The order decides which failure wins: an empty name, then whatever ResolveName raises, then
  // the number. A call with both a bad name and a number in use reports the name.
  if (name.empty()) Raise(kBadFileNameOrNumber, where);
  std::string path = ResolveName(name, use, file_system_, environment_, where);
  CheckNumber(number, where);
  return path;
}

void Files::CheckNumber(int number, const Where& where) {
  if (number < kFirstNumber || number > kLastNumber) Raise(kBadFileNameOrNumber, where);
  // Keep relies on this check: it assigns to the table without looking, and a number in use would
  // have its open file replaced and destroyed.
  if (open_.contains(number)) Raise(kFileAlreadyOpen, where);
}

std::string Files::HostPath(std::string_view name, NameUse use, const Where& where) {
  return ResolveName(name, use, file_system_, environment_, where);
}

void Files::Keep(int number, FileHandle handle, Access access, std::string_view name,
                 std::string path) {
  auto file = std::make_unique<OpenFile>();
  file->access = access;
  file->handle = std::move(handle);
  file->name = name;
  // Must come before the next line, which moves `path` away.
  file->shown_path = ShownPath(path);
  file->path = std::move(path);
  // Reserved once, so the resizes in FetchByte stay within this capacity.
  if (access == Access::kLines) file->buffer.reserve(kLineBufferSize);
  open_[number] = std::move(file);
}

// Refuses a descriptor that names a directory (Linux opens one for reading): 75, the
// descriptor closed as the handle goes.
void Files::CheckRegular(const FileHandle& handle, std::string_view name, const std::string& path,
                         const Where& where) {
  FileStatus status;
  int result = file_system_.Status(handle.fd(), &status);
  // Only a directory is refused here; other kinds, such as a device, pass.
  if (result == 0 && status.kind != FileKind::kDirectory) return;
  if (result < 0) RaiseSystem(kRead, -result, name, ShownPath(path), where);
  // The system reported no error, so EISDIR is supplied to get the failure and text of a refused
  // directory.
  RaiseSystem(kOpen, EISDIR, name, ShownPath(path), where);
}

// Tries the three accesses in turn and stops at the first success or at an error that IsDenied
// does not list. For a file with read permission only, read-write and write-only give EACCES and
// read-only opens: `access` is kReadOnly and `denied` is EACCES. If nothing opens, the handle
// returned holds the last error and `access` is unchanged.
FileHandle Files::OpenWithFallback(const std::string& path, Access* access, int* denied,
                                   int more_flags) {
  constexpr std::array<std::pair<int, Access>, 3> kTries = {{
      {O_RDWR, Access::kReadWrite},
      {O_WRONLY, Access::kWriteOnly},
      {O_RDONLY, Access::kReadOnly},
  }};
  // A placeholder that owns no descriptor; the first try replaces it.
  FileHandle handle(file_system_, -EACCES);
  *denied = 0;
  for (auto [flags, granted] : kTries) {
    handle = FileHandle(file_system_, file_system_.Open(path, flags | more_flags, 0));
    if (handle.is_open()) *access = granted;
    // Keeps the first refusal, the one for read-write, whatever the later tries answer.
    if (!handle.is_open() && *denied == 0) *denied = handle.error();
    if (!IsDenied(handle.error())) break;
  }
  return handle;
}

bool Files::OpenBinary(std::string_view name, int number, const Where& where) {
  std::string path = CheckedName(name, number, NameUse::kOpen, where);
  Access access = Access::kReadWrite;
  int denied = 0;
  FileHandle handle = OpenWithFallback(path, &access, &denied);
  bool created = false;
  if (handle.error() == ENOENT) {
    // O_EXCL lets only one process create the file, so `created` is true only for the run that
    // made it. EEXIST means that another got there first, and the open below takes that file.
    FileHandle made(file_system_,
                    file_system_.Open(path, O_WRONLY | O_CREAT | O_EXCL, kCreateMode));
    if (!made.is_open() && made.error() != EEXIST) {
      RaiseSystem(kCreate, made.error(), name, ShownPath(path), where);
    }
    created = made.is_open();
    (void)made.Close();  // an empty file just made: nothing of it to lose
    // The new file goes through the same fallback as an existing one, because the handle that made
    // it was write-only.
    handle = OpenWithFallback(path, &access, &denied);
    // The name can still be missing here when the file was removed in between, or when it is a
    // symbolic link to nothing: O_EXCL answers EEXIST for the link, while a plain open follows it
    // and finds no file.
    if (handle.error() == ENOENT) {
      RaiseExplained(kFileNotFound,
                     Explanation("cannot open", name, ShownPath(path), std::strerror(ENOENT)),
                     where);
    }
  }
  if (!handle.is_open()) RaiseSystem(kOpen, handle.error(), name, ShownPath(path), where);
  CheckRegular(handle, name, path, where);
  Keep(number, std::move(handle), access, name, std::move(path));
  // Keep does not take this reason, so it is stored once the entry exists; RaiseTransfer reads it
  // later.
  open_[number]->denied = access == Access::kReadWrite ? 0 : denied;
  return created;
}

bool Files::OpenExistingBinary(std::string_view name, int number, const Where& where) {
  std::string path = CheckedName(name, number, NameUse::kOpen, where);
  return OpenExisting(path, name, number, where);
}

bool Files::OpenHostBinary(const std::string& path, std::string_view name, int number,
                           const Where& where) {
  CheckNumber(number, where);
  return OpenExisting(path, name, number, where);
}

bool Files::ParentIsDirectory(const std::string& path) {
  FileStatus parent;
  return file_system_.StatusOf(ParentOf(path), &parent) == 0 && parent.kind == FileKind::kDirectory;
}

bool Files::OpenExisting(const std::string& path, std::string_view name, int number,
                         const Where& where) {
  Access access = Access::kReadWrite;
  int denied = 0;
  FileHandle handle = OpenWithFallback(path, &access, &denied);
  if (handle.error() == ENOENT) {
    // ENOENT covers a missing file and a missing directory alike. Only the first is an ordinary
    // answer; the second is raised.
    if (ParentIsDirectory(path)) return false;
    RaiseSystem(kOpen, ENOENT, name, ShownPath(path), where);
  }
  if (!handle.is_open()) RaiseSystem(kOpen, handle.error(), name, ShownPath(path), where);
  CheckRegular(handle, name, path, where);
  Keep(number, std::move(handle), access, name, path);
  open_[number]->denied = access == Access::kReadWrite ? 0 : denied;
  return true;
}

BoardOpen Files::OpenBoard(const std::string& path, std::string_view name, int number,
                           std::optional<uint32_t> link_owner, const Where& where) {
  CheckNumber(number, where);
  Access access = Access::kReadWrite;
  int denied = 0;
  FileHandle handle = OpenWithFallback(path, &access, &denied, kOpenRegularOnly);
  // IsDenied lists neither ELOOP nor ENXIO, so the try that meets one is the last and its error
  // arrives here. Nothing is in the table yet, so the number stays free on each of these returns.
  if (handle.error() == ELOOP) return BoardOpen::kLink;
  if (handle.error() == ENXIO) return BoardOpen::kNotRegular;
  if (handle.error() == ENOENT) {
    if (ParentIsDirectory(path)) return BoardOpen::kVanished;
    RaiseSystem(kOpen, ENOENT, name, ShownPath(path), where);
  }
  if (!handle.is_open()) RaiseSystem(kOpen, handle.error(), name, ShownPath(path), where);
  if (link_owner) {
    FileStatus status;
    // Asks about the descriptor, not the path, so the answer is for the file actually opened even
    // if the name has been given to another file since.
    int result = file_system_.Status(handle.fd(), &status);
    if (result < 0) RaiseSystem(kRead, -result, name, ShownPath(path), where);
    // Both conditions are needed: with 2 links and owner 1000 against a link_owner of 1001 the
    // file is passed over, while with 1 link any owner is accepted. The handle goes out of scope
    // on the return, before Keep could store it.
    if (status.links > 1 && status.owner != *link_owner) return BoardOpen::kOtherNames;
  }
  Keep(number, std::move(handle), access, name, path);
  open_[number]->denied = access == Access::kReadWrite ? 0 : denied;
  return BoardOpen::kOpened;
}

std::string_view PassedBecause(BoardOpen open) {
  switch (open) {
    case BoardOpen::kOpened:
      // An opened board has nothing to explain and gets the empty text after the switch.
      break;
    case BoardOpen::kVanished:
      return "vanished after it was listed";
    case BoardOpen::kLink:
      return "is a symbolic link now";
    case BoardOpen::kNotRegular:
      return "is no regular file now";
    case BoardOpen::kOtherNames:
      return "has other names and another owner than the message directory, and is not "
             "written as root";
  }
  return "";
}

void Files::OpenForLines(std::string_view name, int number, const Where& where) {
  std::string path = CheckedName(name, number, NameUse::kOpen, where);
  // Lines are only ever read, so there is one try for reading, with no fallback and no creation.
  FileHandle handle(file_system_, file_system_.Open(path, O_RDONLY, 0));
  if (handle.error() == ENOENT) {
    FileStatus parent;
    bool in_directory =
        file_system_.StatusOf(ParentOf(path), &parent) == 0 && parent.kind == FileKind::kDirectory;
    // The code is chosen here from the state of the parent directory; the explanation carries the
    // system's ENOENT text in both cases.
    RaiseExplained(in_directory ? kFileNotFound : kPathNotFound,
                   Explanation("cannot open", name, ShownPath(path), std::strerror(ENOENT)), where);
  }
  if (!handle.is_open()) RaiseSystem(kOpen, handle.error(), name, ShownPath(path), where);
  CheckRegular(handle, name, path, where);
  Keep(number, std::move(handle), Access::kLines, name, std::move(path));
}

int64_t Files::FileLength(int number, const Where& where) {
  // Takes either kind of file, unlike the calls that go through BinaryEntry, and asks the system
  // each time, so growth since the open is counted.
  OpenFile& file = Entry(number, where);
  FileStatus status;
  int result = file_system_.Status(file.fd(), &status);
  if (result < 0) RaiseSystem(kRead, -result, file.name, file.shown_path, where);
  return status.size;
}

bool Files::FetchByte(OpenFile& file, char* byte, const Where& where) {
  if (file.at_end) return false;
  if (file.buffer_next >= file.buffer.size()) {
    file.buffer.resize(kLineBufferSize);
    int64_t got =
        file_system_.ReadAt(file.fd(), file.buffer.data(), kLineBufferSize, file.read_offset);
    // Trimmed before the result is judged: a failed read leaves an empty buffer and an unmoved
    // read_offset, so the next call asks for the same bytes again.
    file.buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
    file.buffer_next = 0;
    if (got < 0) RaiseSystem(kRead, static_cast<int>(-got), file.name, file.shown_path, where);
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
  // Gives the byte back. A successful fetch leaves buffer_next at 1 or more, even just after a
  // refill, so this cannot go below 0.
  --file.buffer_next;
  return false;
}

std::string Files::ReadLine(int number, const Where& where) {
  OpenFile& file = Entry(number, where);
  if (file.access != Access::kLines) Raise(kBadFileMode, where);
  char byte;
  // Fetching the first byte outside the loop tells the two empty cases apart: a file at its end
  // raises, while a bare line end returns an empty line.
  if (!FetchByte(file, &byte, where)) Raise(kInputPastEndOfFile, where);
  std::string line;
  do {
    if (byte == kCarriageReturn) {
      char next;
      // Looks one byte past the CR to take an LF with it and gives any other byte back. This works
      // across a refill too: with CR at index 511, the next byte is fetched into index 0. At the
      // end of the file the line simply ends.
      if (FetchByte(file, &next, where) && next != kLineFeed) --file.buffer_next;
      break;
    }
    if (byte == kLineFeed) break;
    // In a do-while loop, `continue` goes to the condition, which fetches the next byte, so NULs
    // are skipped and do not count towards the length.
    if (byte == '\0') continue;
    // Tested before the append, so a line of exactly 32766 bytes passes and the next byte that
    // would be added raises.
    if (line.size() == kMaxLineLength) {
      RaiseExplained(kIllegalFunctionCall,
                     Explanation("cannot read", file.name, file.shown_path,
                                 "a line is longer than 32766 bytes"),
                     where);
    }
    line += byte;
  } while (FetchByte(file, &byte, where));
  return line;
}

std::string Files::ReadBytes(int number, int64_t count, const Where& where) {
  OpenFile& file = BinaryEntry(number, where);
  if (count < 0 || count > kMaxReadCount) Raise(kIllegalFunctionCall, where);
  if (count == 0) return "";
  std::string bytes(static_cast<size_t>(count), '\0');
  // A read the system cuts short before the end of the file goes on where it stopped: fewer
  // bytes than asked for mean the end of the file, and nothing else.
  size_t done = 0;
  while (done < bytes.size()) {
    int64_t got = file_system_.ReadAt(file.fd(), bytes.data() + done, bytes.size() - done,
                                      file.position + static_cast<int64_t>(done));
    if (got < 0) file.RaiseTransfer(kRead, static_cast<int>(-got), where);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  // Moved only after the loop, so a read that raises leaves the position where it was. From offset
  // 10 of a 60-byte file, a count of 100 returns 50 bytes and leaves the offset at 60.
  file.position += static_cast<int64_t>(done);
  return bytes;
}

void Files::WriteAt(int number, int64_t position, std::string_view text, const Where& where) {
  // Stands before the lookup, so a bad position wins over a number that is not open; SetPosition
  // checks in the opposite order.
  if (position <= 0) Raise(kBadRecordNumber, where);
  OpenFile& file = BinaryEntry(number, where);
  if (text.empty()) return;
  // From 1-based to 0-based: writing "AB" at position 5 starts at offset 4 and ends with offset 6,
  // which CurrentPosition reports as 7.
  file.position = position - 1;
  // The bytes being replaced, so that a write the system completes only in part can be taken
  // back: a file never keeps half a replacement.
  std::string before(text.size(), '\0');
  // A failed read is not raised here, so a file granted write-only can still be written; `before`
  // is then empty.
  int64_t got = file_system_.ReadAt(file.fd(), before.data(), before.size(), file.position);
  before.resize(got > 0 ? static_cast<size_t>(got) : 0);
  Store(file, text, before, where);
}

bool Files::WriteAtIfHolds(int number, int64_t position, std::string_view text,
                           std::string_view expected, const Where& where) {
  if (position <= 0) Raise(kBadRecordNumber, where);
  OpenFile& file = BinaryEntry(number, where);
  if (text.empty()) return true;
  file.position = position - 1;
  std::string before(text.size(), '\0');
  size_t done = 0;
  // The comparison needs the whole stretch, so a short read is continued, and a failed one raises,
  // unlike in WriteAt.
  while (done < before.size()) {
    int64_t got = file_system_.ReadAt(file.fd(), before.data() + done, before.size() - done,
                                      file.position + static_cast<int64_t>(done));
    if (got < 0) file.RaiseTransfer(kRead, static_cast<int>(-got), where);
    if (got == 0) return false;  // cut short meanwhile
    done += static_cast<size_t>(got);
  }
  // Only a copy is upper-cased: a file holding "General" matches an expected "GENERAL", and
  // `before` keeps the original spelling for Store. `expected` must come in upper case, as it is
  // compared as given. On a mismatch the file's position stays at the place examined.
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
    written = file_system_.WriteAt(file.fd(), text.data() + done, text.size() - done,
                                   file.position + static_cast<int64_t>(done));
    // Zero means no progress and would loop forever if retried; it is reported below as a full
    // disk, while a negative result carries its own error.
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  if (done == text.size()) {
    // The position advances only when the whole text is written; on a failure it stays at the
    // start of the attempted write.
    file.position += static_cast<int64_t>(done);
    return;
  }
  if (done > 0) {
    file_system_.WriteAt(file.fd(), before.data(), std::min(done, before.size()), file.position);
  }
  if (written < 0) file.RaiseTransfer(kWrite, static_cast<int>(-written), where);
  RaiseExplained(kDiskFull,
                 Explanation("cannot write", file.name, file.shown_path, std::strerror(ENOSPC)),
                 where);
}

int64_t Files::CurrentPosition(int number, const Where& where) {
  return BinaryEntry(number, where).position + 1;
}

void Files::SetPosition(int number, int64_t position, const Where& where) {
  OpenFile& file = BinaryEntry(number, where);
  if (position <= 0) Raise(kBadRecordNumber, where);
  file.position = position - 1;
}

void Files::CloseFile(int number, const Where& where) {
  auto found = open_.find(number);
  if (found == open_.end()) return;
  std::unique_ptr<OpenFile> file = std::move(found->second);
  // Removed from the table before the close, so the number is free again even when the close
  // fails. The local pointer keeps the name and path alive for the explanation.
  open_.erase(found);
  int result = file->handle.Close();
  if (result < 0) RaiseSystem(kClose, -result, file->name, file->shown_path, where);
}

// Each CloseFile removes its entry before it can raise, so the loop always advances and a repeated
// call does not meet the failed file again.
void Files::CloseAll(const Where& where) {
  while (!open_.empty()) CloseFile(open_.begin()->first, where);
}

void Files::EraseFile(std::string_view name, const Where& where) {
  std::string path = ResolveName(name, NameUse::kErase, file_system_, environment_, where);
  FileStatus status;
  int found = file_system_.StatusOf(path, &status);
  if (found < 0) RaiseSystem(kFind, -found, name, ShownPath(path), where);
  // A directory or other special entry ends here as "File not found" and never reaches the unlink.
  if (status.kind != FileKind::kRegular) {
    RaiseExplained(kFileNotFound,
                   Explanation("cannot erase", name, ShownPath(path), "not a regular file"), where);
  }
  for (const auto& [number, file] : open_) {
    // Resolved paths are compared, so a file opened under a different spelling is still recognised
    // when both resolve to the same path.
    if (file->path == path) {
      RaiseExplained(kFileAlreadyOpen,
                     Explanation("cannot erase", name, ShownPath(path), "it is open"), where);
    }
  }
  int result = file_system_.Unlink(path);
  if (result < 0) RaiseSystem(kUnlink, -result, name, ShownPath(path), where);
}

void Files::WriteNewFile(std::string_view name, std::string_view contents, const Where& where) {
  std::string path = ResolveName(name, NameUse::kOpen, file_system_, environment_, where);
  // O_TRUNC empties an existing file at the open, so a later failure leaves it with only the bytes
  // written so far.
  FileHandle handle(file_system_,
                    file_system_.Open(path, O_WRONLY | O_CREAT | O_TRUNC, kCreateMode));
  if (!handle.is_open()) RaiseSystem(kCreate, handle.error(), name, ShownPath(path), where);
  CheckRegular(handle, name, path, where);
  for (size_t done = 0; done < contents.size();) {
    int64_t written = file_system_.WriteAt(handle.fd(), contents.data() + done,
                                           contents.size() - done, static_cast<int64_t>(done));
    if (written <= 0) {
      // A write that makes no progress sets no errno, so ENOSPC stands in for it.
      RaiseSystem(kWrite, written < 0 ? static_cast<int>(-written) : ENOSPC, name, ShownPath(path),
                  where);
    }
    done += static_cast<size_t>(written);
  }
  // Closed explicitly so that an error reported only at the close is raised, not lost when the
  // handle is destroyed.
  int result = handle.Close();
  if (result < 0) RaiseSystem(kClose, -result, name, ShownPath(path), where);
}

std::vector<DirectoryEntry> Files::ListDirectory(std::string_view name, const Where& where) {
  return ListHostDirectory(HostPath(name, NameUse::kDirectory, where), name, where);
}

std::vector<DirectoryEntry> Files::ListHostDirectory(const std::string& path, std::string_view name,
                                                     const Where& where) {
  std::vector<DirectoryEntry> entries;
  int result = file_system_.ListDirectory(path, &entries);
  if (result < 0) RaiseSystem(kList, -result, name, ShownPath(path), where);
  return entries;
}

void Files::RaiseWriteError(int number, int error, const Where& where) {
  // Goes through the entry, so a write to a file granted read-only is explained by the reason its
  // open was refused. A number that is not open raises 52 instead.
  Entry(number, where).RaiseTransfer(kWrite, error, where);
}

void Files::RaiseWriteErrorOn(std::string_view name, const std::string& path, int error,
                              const Where& where) {
  // There is no table entry here and so no stored refusal: `error` supplies both the code and the
  // reason.
  RaiseSystem(kWrite, error, name, ShownPath(path), where);
}

void Files::RaiseReadError(int number, int error, const Where& where) {
  Entry(number, where).RaiseTransfer(kRead, error, where);
}

}  // namespace quorvane
