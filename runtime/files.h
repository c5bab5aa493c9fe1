// File services: files opened by number for binary access or for reading lines, their length
// and position, reading and writing at a position, closing and erasing, and listing a directory.
// Positions at this interface are 1-based. Every failure is raised, never returned; one that
// the system answered carries its explanation: what was being done, the name as the run knows
// it, the host path and the system's reason.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "runtime/failure.h"
#include "runtime/names.h"

namespace quorvane {

/// How a binary open was granted: the first of read-write, write-only, read-only allowed.
enum class Access { kLines, kReadWrite, kWriteOnly, kReadOnly };

/// What the run needs of an open binary file: the descriptor to read it by (and to map it),
/// the access it was granted, and the name and host path a failure explains it by. Valid while
/// the file stays open.
struct BinaryFile {
  int fd;
  Access access;
  const std::string& name;
  const std::string& path;
  const std::string& shown_path;  // `path` as the host spells it, for messages
};

/// How the open of a listed board went.
enum class BoardOpen { kOpened, kVanished, kLink, kNotRegular, kOtherNames };

/// Why a board that OpenBoard did not open is passed, for a warning: "vanished after it was
/// listed", "is a symbolic link now", ...
std::string_view PassedBecause(BoardOpen open);

class Files {
 public:
  explicit Files(FileSystem& file_system, Environment environment);
  ~Files();  // closes what is still open, without raising
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  /// Opens `name` for binary access as file `number`, creating an empty file when none exists;
  /// access falls back from read-write to write-only to read-only. Returns true when this open
  /// created the file. Fails with 52, 55, 64, 68 (name and number checks) and 53, 67, 70, 75,
  /// 76 (the system's answer).
  bool OpenBinary(std::string_view name, int number, const Where& where = Where::current());

  /// Opens `name` for binary access as OpenBinary does, but creates nothing: when no file of
  /// that name exists, returns false and opens nothing. A missing directory on the way fails
  /// with 76 "Path not found".
  bool OpenExistingBinary(std::string_view name, int number,
                          const Where& where = Where::current());

  /// Opens the host file `path` exactly as it is spelt (no name rules, no case-insensitive
  /// lookup) for binary access as file `number`, with the access fallback of OpenBinary and
  /// creating nothing: returns false, opening nothing, when no file of that path exists. `name`
  /// is the name the run shows for it.
  bool OpenHostBinary(const std::string& path, std::string_view name, int number,
                      const Where& where = Where::current());

  /// Opens the listed board at host path `path` as OpenHostBinary does, but only a regular
  /// file reached without a symbolic link in its name, and without waiting on what stands
  /// there (a FIFO or a device swapped in). With `link_owner` (the run is root's), a file of
  /// more than one name whose owner is not `link_owner` is not opened either: another of its
  /// names may be a file that the base's users could not write. Otherwise opens nothing and
  /// says why; a missing directory on the way fails with 76 "Path not found".
  BoardOpen OpenBoard(const std::string& path, std::string_view name, int number,
                      std::optional<uint32_t> link_owner, const Where& where = Where::current());

  /// The host path that `name` resolves to for `use` (ResolveName with this run's file system
  /// and environment), with its failures.
  std::string HostPath(std::string_view name, NameUse use, const Where& where = Where::current());

  /// Opens an existing file for reading lines. A missing file fails with 53, a missing
  /// directory on the way with 76, denied access with 75.
  void OpenForLines(std::string_view name, int number, const Where& where = Where::current());

  /// The file's size now.
  int64_t FileLength(int number, const Where& where = Where::current());

  /// True at the physical end or at a Ctrl-Z byte; consumes nothing. A binary file: 54.
  bool AtEndOfFile(int number, const Where& where = Where::current());

  /// The next line without its line end. CR LF, CR and a lone LF end a line; NUL is dropped;
  /// the end of the file ends the last line. At the end already: 62 "Input past end of file";
  /// a line over 32766 bytes: 5 "Illegal function call"; a binary file: 54 "Bad file mode".
  std::string ReadLine(int number, const Where& where = Where::current());

  /// Up to `count` bytes from the current position, fewer at the end of the file; the position
  /// advances by what came back. A count below 0 or above 32767 fails with 5.
  std::string ReadBytes(int number, int64_t count, const Where& where = Where::current());

  /// Writes `text` at 1-based `position` at once. Position 0 or less: 63 "Bad record number"
  /// (before any other check); empty text does nothing; a short write: 61 "Disk full"; a
  /// refused write: 70 or 75. Afterwards CurrentPosition is position + text length.
  void WriteAt(int number, int64_t position, std::string_view text,
               const Where& where = Where::current());

  /// As WriteAt, only where the place still holds `expected` (as long as `text`, in upper case,
  /// compared with the file's bytes upper-cased): the bytes there are read back right before
  /// the write. Returns false, and writes nothing, when they differ or the file ends before
  /// them; a read that fails raises as ReadBytes does.
  bool WriteAtIfHolds(int number, int64_t position, std::string_view text,
                      std::string_view expected, const Where& where = Where::current());

  /// The 1-based position of the next byte ReadBytes reads.
  int64_t CurrentPosition(int number, const Where& where = Where::current());

  /// Position 0 or less fails with 63 "Bad record number"; past the end is allowed.
  void SetPosition(int number, int64_t position, const Where& where = Where::current());

  /// Closes file `number`; a number with no open file does nothing. A close that fails
  /// releases the file and then raises the failure.
  void CloseFile(int number, const Where& where = Where::current());

  /// Erases a normal file: 53 when there is none (or no such path), 55 when it is open here,
  /// 75 when the system denies the delete.
  void EraseFile(std::string_view name, const Where& where = Where::current());

  /// Closes every open file, lowest number first; raises the first failure after releasing
  /// the file that failed (the caller calls again for the rest).
  void CloseAll(const Where& where = Where::current());

  /// The names of the entries of a directory (named as the opens name files) in the order the
  /// directory gives them, with their kinds. No such directory: 76 "Path not found"; one that
  /// cannot be read: 70 or 75.
  std::vector<DirectoryEntry> ListDirectory(std::string_view name,
                                            const Where& where = Where::current());
  /// The same for the host directory `path`, already resolved from `name`.
  std::vector<DirectoryEntry> ListHostDirectory(const std::string& path, std::string_view name,
                                                const Where& where = Where::current());

  /// Makes `name` (named as the opens name files) hold exactly `contents`: created when it does
  /// not exist, emptied first when it does, and closed again. Fails as an open, a write or a
  /// close would.
  void WriteNewFile(std::string_view name, std::string_view contents,
                    const Where& where = Where::current());

  /// The open binary file `number`, for the censor engine: 52 when none is open, 54 when it
  /// reads lines.
  BinaryFile Binary(int number, const Where& where = Where::current());

  /// Raises the failure that `error` (an errno) means for a write to file `number` at `where`.
  [[noreturn]] void RaiseWriteError(int number, int error, const Where& where = Where::current());
  /// Raises the failure that `error` (an errno) means for a read of file `number` at `where`.
  [[noreturn]] void RaiseReadError(int number, int error, const Where& where = Where::current());
  /// Raises the failure that `error` means for a write to `name` at host `path`, a file the
  /// run writes without a number (the journal).
  [[noreturn]] void RaiseWriteErrorOn(std::string_view name, const std::string& path, int error,
                                      const Where& where = Where::current());

  FileSystem& file_system() { return file_system_; }
  const Environment& environment() const { return environment_; }

 private:
  struct OpenFile;

  /// `path` as the host spells it, for the explanation of a failure.
  std::string ShownPath(const std::string& path) const { return file_system_.ShownPath(path); }
  OpenFile& Entry(int number, const Where& where);
  OpenFile& BinaryEntry(int number, const Where& where);
  std::string CheckedName(std::string_view name, int number, NameUse use, const Where& where);
  void CheckNumber(int number, const Where& where);
  bool OpenExisting(const std::string& path, std::string_view name, int number,
                    const Where& where);
  void Keep(int number, FileHandle handle, Access access, std::string_view name, std::string path);
  bool FetchByte(OpenFile& file, char* byte, const Where& where);
  void Store(OpenFile& file, std::string_view text, const std::string& before,
             const Where& where);
  FileHandle OpenWithFallback(const std::string& path, Access* access, int* denied,
                              int more_flags = 0);
  bool ParentIsDirectory(const std::string& path);
  void CheckRegular(const FileHandle& handle, std::string_view name, const std::string& path,
                    const Where& where);

  FileSystem& file_system_;
  Environment environment_;
  std::map<int, std::unique_ptr<OpenFile>> open_;
};

}  // namespace quorvane
