/*
 * Drives Files, which opens, reads, writes, lists and erases files by drive-and-backslash names
 * and small numbers, against real files in a scratch directory. A FaultFileSystem sits between
 * Files and the host, counts and records the calls, and can fail or shorten the nth call of a
 * kind, so error paths run on a healthy disk. FailureOf runs an action and gives back the code it
 * raised, or 0 when it raised none. Faults are aimed by call number, so the order and count of
 * system calls inside Files matter to these tests.
 */
#include "runtime/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "testing/fault_file_system.h"
#include "testing/test_support.h"

namespace quorvane {
namespace {

// Files over the host's file system, seen through the fault seam, in a scratch directory that
// is also the current directory and drive C.
class FilesTest : public testing::Test {
 protected:
  // Plain names resolve against the seam's current directory and C: names through the environment
  // variable; both lead to the scratch directory, so "general.brd" and "C:\general.brd" can name
  // the same file.
  FilesTest()
      : posix_(MakeHostFileSystem()),
        file_system_(*posix_),
        files_(file_system_, FakeEnvironment({{"QUORVANE_DRIVE_C", scratch_.Path()}})) {
    file_system_.SetCurrentDirectory(scratch_.Path());
  }

  // The end is tested before each read because ReadLine raises kInputPastEndOfFile once nothing is
  // left. An empty file therefore gives no lines at all.
  std::vector<std::string> ReadAllLines(int number) {
    std::vector<std::string> lines;
    while (!files_.AtEndOfFile(number)) lines.push_back(files_.ReadLine(number));
    return lines;
  }

  /// The next opens fail with `errors`, one each, in turn.
  void DenyNextOpens(std::initializer_list<int> errors) {
    // Faults are aimed at absolute call numbers counted from 1, so the next open is one past those
    // already made. After four opens, {EROFS, EROFS} fails the fifth and sixth and lets the
    // seventh through.
    int next = file_system_.CountOf(Call::kOpen) + 1;
    for (int error : errors) file_system_.FailCall(Call::kOpen, next++, error);
  }

  // The order of these members matters. The scratch directory must exist before its path goes into
  // the environment, and the host file system before the seam that wraps it. Destruction runs
  // backwards, so files_ closes its files while the seam and the directory still stand.
  ScratchDirectory scratch_;
  std::unique_ptr<FileSystem> posix_;
  FaultFileSystem file_system_;
  Files files_;
};

TEST_F(FilesTest, OpenBinaryCreatesAMissingFileThatEraseRemoves) {
  // The result tells whether the file was created, not whether the open worked: true here, false
  // for the second open below, and failures are raised.
  EXPECT_TRUE(files_.OpenBinary("new.dat", 1));
  EXPECT_TRUE(scratch_.Exists("NEW.DAT"));  // a created file gets the upper-case name
  EXPECT_EQ(files_.FileLength(1), 0);
  // Positions count from 1, so an untouched file of length 0 stands at 1.
  EXPECT_EQ(files_.CurrentPosition(1), 1);
  EXPECT_EQ(files_.Binary(1).access, Access::kReadWrite);
  files_.CloseFile(1);
  EXPECT_FALSE(files_.OpenBinary("NEW.dat", 1));  // found again, not created
  files_.CloseFile(1);
  files_.EraseFile("new.DAT");
  EXPECT_FALSE(scratch_.Exists("NEW.DAT"));
}

TEST_F(FilesTest, OpensFindExistingFilesWhateverTheirCase) {
  scratch_.MakeDirectory("Msgs");
  scratch_.Write("Msgs/general.brd", "hi");
  EXPECT_FALSE(files_.OpenBinary("msgs\\GENERAL.BRD", 1));
  // The same file is open twice here, by a relative name for binary use and by a drive name for
  // lines. Each number keeps its own place, which is why both reads below start at "hi".
  files_.OpenForLines("C:\\MSGS\\general.brd", 2);
  EXPECT_EQ(files_.ReadLine(2), "hi");
  EXPECT_EQ(files_.ReadBytes(1, 10), "hi");
  // Neither open made a file or directory of another spelling.
  EXPECT_EQ(scratch_.Names(), std::vector<std::string>{"Msgs"});
  EXPECT_EQ(scratch_.Names("Msgs"), std::vector<std::string>{"general.brd"});
}

TEST_F(FilesTest, BinaryOpenFallsBackToReadOnlyAndTheFirstWriteFails) {
  scratch_.Write("RO.DAT", "abc");
  file_system_.FailCall(Call::kOpen, 1, EACCES);  // read-write denied
  file_system_.FailCall(Call::kOpen, 2, EACCES);  // write-only denied
  EXPECT_FALSE(files_.OpenBinary("ro.dat", 1));
  // The seam's record shows which accesses were asked for and in what order; O_ACCMODE masks off
  // the other open flags, which are not under test.
  std::vector<int> flags;
  for (const CallRecord& call : file_system_.calls()) {
    if (call.call == Call::kOpen) flags.push_back(call.flags & O_ACCMODE);
  }
  EXPECT_EQ(flags, (std::vector<int>{O_RDWR, O_WRONLY, O_RDONLY}));
  EXPECT_EQ(files_.Binary(1).access, Access::kReadOnly);
  EXPECT_EQ(files_.ReadBytes(1, 3), "abc");
  // The first read took the whole file, and a read at the end gives an empty string rather than a
  // failure.
  EXPECT_EQ(files_.ReadBytes(1, 3), "");
  files_.WriteAt(1, 1, "");  // nothing to write: no failure
  EXPECT_EQ(FailureOf([&] { files_.WriteAt(1, 1, "x"); }), kPathFileAccessError);  // real EBADF
  EXPECT_EQ(scratch_.Read("RO.DAT"), "abc");
}

TEST_F(FilesTest, ReadOnlyFileOnTheHost) {
  scratch_.Write("RO.DAT", "abc");
  // This replaces the whole permission set, so the owner may only read and the refusal comes from
  // the host itself instead of an injected fault.
  std::filesystem::permissions(scratch_.Path("RO.DAT"), std::filesystem::perms::owner_read);
  // Opening for append tries for write access without truncating, so the contents checked below
  // survive the probe.
  if (std::ofstream(scratch_.Path("RO.DAT"), std::ios::app)) {
    GTEST_SKIP() << "this user may write a read-only file (root, also through wine)";
  }
  EXPECT_FALSE(files_.OpenBinary("ro.dat", 1));
  EXPECT_EQ(files_.ReadBytes(1, 3), "abc");
  EXPECT_EQ(FailureOf([&] { files_.WriteAt(1, 1, "x"); }), kPathFileAccessError);
}

TEST_F(FilesTest, OpenFailuresFromTheHost) {
  scratch_.MakeDirectory("DIR");
  scratch_.Write("PLAIN", "x");
  // Every case uses number 1, which works only because a failed open leaves its number free. A
  // file in the place of a directory ("plain\file.txt") counts as a missing path, not a missing
  // file.
  struct Case {
    std::function<void()> open;
    FailureCode expected;
  } cases[] = {
      {[&] { files_.OpenForLines("missing.txt", 1); }, kFileNotFound},
      {[&] { files_.OpenForLines("nodir\\file.txt", 1); }, kPathNotFound},
      {[&] { files_.OpenForLines("plain\\file.txt", 1); }, kPathNotFound},
      {[&] { files_.OpenForLines("dir", 1); }, kPathFileAccessError},
      {[&] { files_.OpenBinary("nodir\\file.txt", 1); }, kPathNotFound},
      {[&] { files_.OpenBinary("plain\\file.txt", 1); }, kPathNotFound},
      {[&] { files_.OpenBinary("dir", 1); }, kPathFileAccessError},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(FailureOf(cases[i].open), cases[i].expected) << "case " << i;
    // kBadFileNameOrNumber is the answer for a number with nothing open, so this proves the failed
    // open left nothing behind.
    EXPECT_EQ(FailureOf([&] { files_.FileLength(1); }), kBadFileNameOrNumber) << "case " << i;
  }
  EXPECT_FALSE(scratch_.Exists("NODIR"));
  // Every descriptor opened on the way (the directory's, for reading) was closed again.
  EXPECT_EQ(file_system_.CountOf(Call::kClose), 2);
}

TEST_F(FilesTest, OpenChecksComeInOrder) {
  scratch_.Write("A", "");
  // Number 7 is taken first so that the table can tell which check wins when a bad name or path
  // meets a number already in use.
  files_.OpenBinary("a", 7);
  // The cases fix this order: an empty name, a bad name, an unmapped drive, the number's range,
  // then a number in use. "z:a" with 256 breaks two rules and must report the drive; "nodir\a"
  // with 7 must report the open number, though its directory is missing as well.
  struct Case {
    std::string name;
    int number;
    FailureCode expected;
  } cases[] = {
      {"", 0, kBadFileNameOrNumber},
      {"", 7, kBadFileNameOrNumber},
      {"a*", 0, kBadFileName},  // the name before the number
      {"a?", 7, kBadFileName},  // the name before "already open"
      {"z:a", 256, kDeviceUnavailable},
      {"a", 0, kBadFileNameOrNumber},
      {"a", 256, kBadFileNameOrNumber},
      {"a", -1, kBadFileNameOrNumber},
      {"a", 7, kFileAlreadyOpen},
      {"nodir\\a", 7, kFileAlreadyOpen},  // before the system is asked
  };
  // Both ways of opening must make the same checks in the same order, so each case goes through
  // both.
  for (const Case& c : cases) {
    EXPECT_EQ(FailureOf([&] { files_.OpenBinary(c.name, c.number); }), c.expected) << c.name;
    EXPECT_EQ(FailureOf([&] { files_.OpenForLines(c.name, c.number); }), c.expected) << c.name;
  }
  // 255 is the highest number accepted, as 256 was refused above.
  files_.OpenBinary("a", 255);  // the same file under a second number is allowed
  files_.OpenForLines("a", 1);
}

TEST_F(FilesTest, FreeNumbersAndWrongModes) {
  scratch_.Write("T.TXT", "line\r\n");
  // Number 1 is open for lines, 2 for binary use and 3 is free. Each operation can so be tried on
  // a number with nothing open and on one open in the wrong mode.
  files_.OpenForLines("t.txt", 1);
  files_.OpenBinary("t.txt", 2);
  // An expected 0 means that nothing is raised: closing a free number, or even number 0, is
  // harmless. Counts for ReadBytes must lie in 0 to 32767, so -1 and 32768 mark both edges.
  struct Case {
    std::function<void()> action;
    FailureCode expected;
  } cases[] = {
      {[&] { files_.FileLength(3); }, kBadFileNameOrNumber},
      {[&] { files_.AtEndOfFile(3); }, kBadFileNameOrNumber},
      {[&] { files_.ReadLine(3); }, kBadFileNameOrNumber},
      {[&] { files_.ReadBytes(3, 1); }, kBadFileNameOrNumber},
      {[&] { files_.WriteAt(3, 1, "x"); }, kBadFileNameOrNumber},
      {[&] { files_.CurrentPosition(3); }, kBadFileNameOrNumber},
      {[&] { files_.SetPosition(3, 1); }, kBadFileNameOrNumber},
      {[&] { files_.Binary(3); }, kBadFileNameOrNumber},
      {[&] { files_.ReadLine(2); }, kBadFileMode},
      {[&] { files_.AtEndOfFile(2); }, kBadFileMode},
      {[&] { files_.WriteAt(1, 1, "x"); }, kBadFileMode},
      {[&] { files_.ReadBytes(1, 1); }, kBadFileMode},
      {[&] { files_.SetPosition(1, 1); }, kBadFileMode},
      {[&] { files_.Binary(1); }, kBadFileMode},
      // Positions: WriteAt checks the position before the number, SetPosition after it.
      {[&] { files_.WriteAt(3, 0, "x"); }, kBadRecordNumber},
      {[&] { files_.WriteAt(1, -5, ""); }, kBadRecordNumber},
      {[&] { files_.WriteAt(2, 0, ""); }, kBadRecordNumber},
      {[&] { files_.SetPosition(3, 0); }, kBadFileNameOrNumber},
      {[&] { files_.SetPosition(2, 0); }, kBadRecordNumber},
      {[&] { files_.ReadBytes(2, -1); }, kIllegalFunctionCall},
      {[&] { files_.ReadBytes(2, 32768); }, kIllegalFunctionCall},
      {[&] { files_.CloseFile(3); }, 0},
      {[&] { files_.CloseFile(0); }, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(FailureOf(cases[i].action), cases[i].expected) << "case " << i;
  }
  EXPECT_EQ(scratch_.Read("T.TXT"), "line\r\n");
  // No refused action may reach the file. It also shows that opening for lines reads nothing ahead
  // of the first request.
  EXPECT_EQ(file_system_.CountOf(Call::kRead), 0);
  EXPECT_EQ(file_system_.CountOf(Call::kWrite), 0);
}

TEST_F(FilesTest, ReadsLines) {
  // CR, LF and CR LF each end a line, but LF CR ends two: "A\n\rB" gives "A", "" and "B". NUL
  // bytes are dropped, yet a file of NULs alone still gives one empty line, since the end is not
  // reached before they are read. In the 511-byte case CR is the last byte of a 512-byte buffer
  // and LF the first of the next, and the two must still count as one ending.
  struct Case {
    // The explicit lengths in the table keep embedded NULs, which would otherwise end the string.
    // The literals are split after \x1a because a following A, B, C or D is a hexadecimal digit
    // and would be taken into the escape.
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"ABC\r\nDE\r\n", {"ABC", "DE"}},
      {"last line", {"last line"}},
      {"AB\nCD\r\n", {"AB", "CD"}},  // a lone LF ends a line too
      {"AB\rCD", {"AB", "CD"}},
      {"\r\n", {""}},
      {"A\r\r\nB", {"A", "", "B"}},
      {"A\n\rB", {"A", "", "B"}},
      {std::string("A\0B\r\n", 5), {"AB"}},
      {std::string("\0\0", 2), {""}},
      {"AB\x1a"
       "CD\r\n",
       {"AB"}},  // Ctrl-Z ends the file
      {"AB\r\x1a\n", {"AB"}},
      {"\x1a"
       "AB",
       {}},
      {"", {}},
      {std::string(600, 'x') + "\r\ny", {std::string(600, 'x'), "y"}},
      {std::string(511, 'a') + "\r\nb", {std::string(511, 'a'), "b"}},  // CR LF across buffers
      {std::string(512, 'a') + "\x1a"
                               "zz",
       {std::string(512, 'a')}},
      {" keep  case\tAs Is \r\n", {" keep  case\tAs Is "}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    scratch_.Write("LINES.TXT", cases[i].bytes);
    files_.OpenForLines("lines.txt", 1);
    EXPECT_EQ(ReadAllLines(1), cases[i].lines) << "case " << i;
    EXPECT_TRUE(files_.AtEndOfFile(1));  // the end flag stays set
    EXPECT_EQ(FailureOf([&] { files_.ReadLine(1); }), kInputPastEndOfFile) << "case " << i;
    // Number 1 is used again in the next round, and opening it while still in use would raise
    // kFileAlreadyOpen.
    files_.CloseFile(1);
  }
}

// The longest line accepted is 32766 bytes. At 32767 ReadLine raises kIllegalFunctionCall instead
// of returning part of the line, even when the file ends right there.
TEST_F(FilesTest, LineLengthLimit) {
  scratch_.Write("OK.TXT", std::string(32766, 'a') + "\r\nb");
  files_.OpenForLines("ok.txt", 1);
  EXPECT_EQ(files_.ReadLine(1).size(), 32766u);
  EXPECT_EQ(files_.ReadLine(1), "b");
  scratch_.Write("LONG.TXT", std::string(32767, 'a'));
  files_.OpenForLines("long.txt", 2);
  EXPECT_EQ(FailureOf([&] { files_.ReadLine(2); }), kIllegalFunctionCall);
}

TEST_F(FilesTest, LineReadingFillsItsBufferOneReadAtATime) {
  scratch_.Write("L.TXT", std::string(1300, 'a'));
  files_.OpenForLines("l.txt", 1);
  // The file holds no line ending, so only an empty read can tell ReadLine that the line is
  // complete; that is the fourth call counted below.
  files_.ReadLine(1);
  EXPECT_EQ(file_system_.CountOf(Call::kRead), 4);  // 512, 512, 276 and the empty read at the end
  // That empty read also settled the end of the file, so the test for it answers without asking
  // the system again.
  EXPECT_TRUE(files_.AtEndOfFile(1));
  EXPECT_EQ(file_system_.CountOf(Call::kRead), 4);
}

TEST_F(FilesTest, BinaryReadsAdvanceByWhatCameBack) {
  std::string bytes;
  // The pattern repeats every 26 bytes, and neither 10000 nor 20000 is a multiple of 26. A block
  // read from the start instead of from its own offset would therefore differ.
  for (int i = 0; i < 25000; ++i) bytes += static_cast<char>('A' + i % 26);
  scratch_.Write("BIG.BRD", bytes);
  files_.OpenBinary("big.brd", 1);
  EXPECT_EQ(files_.FileLength(1), 25000);
  EXPECT_EQ(files_.ReadBytes(1, 10000), bytes.substr(0, 10000));
  EXPECT_EQ(files_.CurrentPosition(1), 10001);
  // Position 20001 is byte offset 20000, which leaves 5000 bytes. The read asks for 10000, and the
  // position moves by the 5000 received, to 25001.
  files_.SetPosition(1, 20001);
  EXPECT_EQ(files_.ReadBytes(1, 10000), bytes.substr(20000));
  EXPECT_EQ(files_.CurrentPosition(1), 25001);
  EXPECT_EQ(files_.ReadBytes(1, 10000), "");
  EXPECT_EQ(files_.CurrentPosition(1), 25001);
  files_.SetPosition(1, 99999);  // past the end is allowed
  EXPECT_EQ(files_.ReadBytes(1, 32767), "");
  // Setting a position past the end and reading there must not make the file longer.
  EXPECT_EQ(files_.FileLength(1), 25000);
  int reads = file_system_.CountOf(Call::kRead);
  EXPECT_EQ(files_.ReadBytes(1, 0), "");
  EXPECT_EQ(file_system_.CountOf(Call::kRead), reads);  // count 0 does not touch the file
}

TEST_F(FilesTest, WriteAtPlacesTextAndMovesThePosition) {
  scratch_.Write("W.BRD", std::string(200, '.'));
  files_.OpenBinary("w.brd", 1);
  // WriteAt goes by its own position argument and ignores this one. Four bytes at 101 fill 101 to
  // 104, so the position ends at 105.
  files_.SetPosition(1, 7);
  files_.WriteAt(1, 101, "BEEP");
  EXPECT_EQ(files_.CurrentPosition(1), 105);
  files_.SetPosition(1, 101);
  EXPECT_EQ(files_.ReadBytes(1, 4), "BEEP");
  int writes = file_system_.CountOf(Call::kWrite);
  files_.SetPosition(1, 50);
  // Empty text changes nothing: the position stays at 50 instead of moving to 10, and no write
  // call is made.
  files_.WriteAt(1, 10, "");
  EXPECT_EQ(files_.CurrentPosition(1), 50);
  EXPECT_EQ(file_system_.CountOf(Call::kWrite), writes);
  // The three bytes land on 199, 200 and 201, so a 200-byte file becomes 201 bytes long.
  files_.WriteAt(1, 199, "XYZ");  // runs past the end: the file grows
  EXPECT_EQ(files_.FileLength(1), 201);
  EXPECT_EQ(scratch_.Read("W.BRD"), std::string(100, '.') + "BEEP" + std::string(94, '.') + "XYZ");
}

TEST_F(FilesTest, EraseFile) {
  scratch_.Write("OPEN.DAT", "");
  scratch_.MakeDirectory("DIR");
  files_.OpenBinary("open.dat", 4);
  // Unlike an open, erasing under a missing directory gives kFileNotFound, not kPathNotFound. The
  // "c:\open.dat" case shows that the open-file check compares the files meant, not the spellings
  // given.
  struct Case {
    std::string name;
    FailureCode expected;
  } cases[] = {
      {"missing.dat", kFileNotFound}, {"nodir\\x.dat", kFileNotFound},
      {"dir", kFileNotFound},  // directories are not found
      {"OPEN.DAT", kFileAlreadyOpen}, {"c:\\open.dat", kFileAlreadyOpen},
      {"", kBadFileNameOrNumber},     {std::string("a\x1f"), kBadFileName},
      {"q:x", kDeviceUnavailable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureOf([&] { files_.EraseFile(c.name); }), c.expected) << c.name;
  }
  // All these refusals have to come before the system is asked to delete, so that no case can
  // remove something by accident.
  EXPECT_EQ(file_system_.CountOf(Call::kUnlink), 0);
  files_.CloseFile(4);
  files_.EraseFile("open.dat");
  EXPECT_FALSE(scratch_.Exists("OPEN.DAT"));
}

TEST_F(FilesTest, ListDirectory) {
  scratch_.MakeDirectory("Msgs/Sub");
  scratch_.Write("Msgs/a.brd", "");
  scratch_.Write("PLAIN", "");
  std::vector<DirectoryEntry> entries = files_.ListDirectory("msgs");
  // The map makes the comparison independent of the order in which the host lists entries. Being
  // exact, it also proves that "." and ".." are not reported.
  std::map<std::string, FileKind> kinds;
  for (const DirectoryEntry& entry : entries) kinds[entry.name] = entry.kind;
  EXPECT_EQ(kinds, (std::map<std::string, FileKind>{{"Sub", FileKind::kDirectory},
                                                    {"a.brd", FileKind::kRegular}}));
  EXPECT_EQ(FailureOf([&] { files_.ListDirectory("nodir"); }), kPathNotFound);
  EXPECT_EQ(FailureOf([&] { files_.ListDirectory("plain"); }), kPathNotFound);
  EXPECT_EQ(FailureOf([&] { files_.ListDirectory(""); }), kBadFileNameOrNumber);
}

TEST_F(FilesTest, ReadCutShortGoesOnToTheCount) {
  scratch_.Write("F", "0123456789");
  files_.OpenBinary("f", 1);
  // The first read brings 3 bytes of the 8 asked for. ReadBytes has to ask again for the other 5,
  // because a short count alone does not mean the end of the file.
  file_system_.ShortenCall(Call::kRead, 1, 3);
  EXPECT_EQ(files_.ReadBytes(1, 8), "01234567");
  EXPECT_EQ(files_.CurrentPosition(1), 9);
  EXPECT_EQ(files_.ReadBytes(1, 8), "89");  // the end of the file still ends a read
}

TEST_F(FilesTest, CloseAllGoesInNumberOrderAndReleasesAFailingFile) {
  scratch_.Write("F", "");
  // Opened out of order on purpose, so that closing by number can be told from closing in the
  // order of opening.
  for (int number : {5, 1, 3}) files_.OpenBinary("f", number);
  // The descriptors are noted while the files are open, since Binary raises for a number that has
  // been released.
  int fd1 = files_.Binary(1).fd, fd3 = files_.Binary(3).fd, fd5 = files_.Binary(5).fd;
  // The second close belongs to number 3. CloseAll raises at that point: 1 is closed, 3 is
  // released in spite of the error, and 5 is still open.
  file_system_.FailCall(Call::kClose, 2, EIO);
  EXPECT_EQ(FailureOf([&] { files_.CloseAll(); }), kDeviceIoError);
  EXPECT_EQ(FailureOf([&] { files_.Binary(3); }), kBadFileNameOrNumber);  // released
  EXPECT_EQ(files_.Binary(5).fd, fd5);
  // The second call picks up what the first left. The record below must show three closes in all,
  // because closing a released descriptor again could hit one that the system has since handed to
  // another file.
  files_.CloseAll();
  std::vector<int> closed;
  for (const CallRecord& call : file_system_.calls()) {
    if (call.call == Call::kClose) closed.push_back(call.fd);
  }
  EXPECT_EQ(closed, (std::vector<int>{fd1, fd3, fd5}));
  files_.OpenBinary("f", 3);  // the number is free again
}

TEST_F(FilesTest, DestructorClosesEverythingWithoutRaising) {
  scratch_.Write("F", "");
  {
    // The inner scope runs the destructor before the count is checked. An exception leaving it
    // would end the whole test program.
    Files files(file_system_, FakeEnvironment({}));
    files.OpenBinary("f", 1);
    files.OpenForLines("f", 2);
    // The last argument makes the fault stay for later closes too. Both files must still be tried,
    // so one failure may not stop the rest.
    file_system_.FailCall(Call::kClose, 1, EIO, true);
  }
  EXPECT_EQ(file_system_.CountOf(Call::kClose), 2);
}

// Each row of the failure table, reached through the fault seam. Every action opens its own
// file, so the numbering of the failed call counts from the action's start.
struct FaultCase {
  const char* what;
  Call call;
  // Counted from 1 among the calls of that kind, including those made by the open inside the
  // action.
  int nth;
  int error;  // 0: the call is cut short to one byte instead
  std::function<void(Files&)> action;
  FailureCode expected;
};

// A missing file takes three opens: one that finds nothing, one that creates it and one that opens
// it for use. The "create" rows aim at the second and the "after create" rows at the third.
void OpenMissing(Files& files) { files.OpenBinary("missing.dat", 1); }
void OpenExisting(Files& files) { files.OpenBinary("data.bin", 1); }
void OpenLines(Files& files) { files.OpenForLines("data.bin", 1); }
void ReadALine(Files& files) {
  files.OpenForLines("data.bin", 1);
  files.ReadLine(1);
}
void TestTheEnd(Files& files) {
  files.OpenForLines("data.bin", 1);
  files.AtEndOfFile(1);
}
void ReadSome(Files& files) {
  files.OpenBinary("data.bin", 1);
  files.ReadBytes(1, 4);
}
void WriteSome(Files& files) {
  files.OpenBinary("data.bin", 1);
  files.WriteAt(1, 1, "BEEP");
}
// Opening already makes one status call, to learn what kind of file it got. A fault in taking the
// length must therefore be aimed at the second.
void TakeLength(Files& files) {
  files.OpenBinary("data.bin", 1);
  files.FileLength(1);
}
void OpenAndClose(Files& files) {
  files.OpenBinary("data.bin", 1);
  files.CloseFile(1);
}
void Erase(Files& files) { files.EraseFile("data.bin"); }
void List(Files& files) { files.ListDirectory("."); }

// The same system error can give different codes for different operations, which is why rows
// repeat errors. ENOSPC gives 67 on creating but 61 on writing or closing; EROFS gives 75 on
// opening but 70 on writing; EBUSY gives 70 on opening but 53 on erasing.
const FaultCase kFaultCases[] = {
    {"all three accesses denied", Call::kOpen, 1, EACCES, OpenExisting, 75},
    {"all three locked", Call::kOpen, 1, EBUSY, OpenExisting, 70},
    {"read-only medium", Call::kOpen, 1, EROFS, OpenExisting, 75},
    {"no handle left", Call::kOpen, 1, EMFILE, OpenExisting, 75},
    {"system table full", Call::kOpen, 1, ENFILE, OpenExisting, 75},
    {"open hardware error", Call::kOpen, 1, EIO, OpenExisting, 57},
    {"create denied", Call::kOpen, 2, EACCES, OpenMissing, 75},
    {"create: directory full", Call::kOpen, 2, ENOSPC, OpenMissing, 67},
    {"create: quota", Call::kOpen, 2, EDQUOT, OpenMissing, 67},
    {"create hardware error", Call::kOpen, 2, EIO, OpenMissing, 57},
    {"still missing after create", Call::kOpen, 3, ENOENT, OpenMissing, 53},
    {"denied after create", Call::kOpen, 3, EACCES, OpenMissing, 75},
    {"kind of opened file", Call::kStatus, 1, EIO, OpenExisting, 57},
    {"lines: denied", Call::kOpen, 1, EACCES, OpenLines, 75},
    {"lines: locked", Call::kOpen, 1, ETXTBSY, OpenLines, 70},
    {"lines: no handle", Call::kOpen, 1, EMFILE, OpenLines, 75},
    {"lines: hardware", Call::kOpen, 1, EIO, OpenLines, 57},
    {"line read refused", Call::kRead, 1, EACCES, ReadALine, 75},
    {"line read locked", Call::kRead, 1, EAGAIN, ReadALine, 70},
    {"line read hardware", Call::kRead, 1, EIO, ReadALine, 57},
    {"end test read refused", Call::kRead, 1, EBADF, TestTheEnd, 75},
    {"binary read refused", Call::kRead, 1, EBADF, ReadSome, 75},
    {"binary read hardware", Call::kRead, 1, EIO, ReadSome, 57},
    {"write: disk full", Call::kWrite, 1, ENOSPC, WriteSome, 61},
    {"write: quota", Call::kWrite, 1, EDQUOT, WriteSome, 61},
    {"write: write-protected", Call::kWrite, 1, EROFS, WriteSome, 70},
    {"write: locked", Call::kWrite, 1, EAGAIN, WriteSome, 70},
    {"write: opened read-only", Call::kWrite, 1, EBADF, WriteSome, 75},
    {"write: denied", Call::kWrite, 1, EACCES, WriteSome, 75},
    {"write: not permitted", Call::kWrite, 1, EPERM, WriteSome, 75},
    {"write: hardware", Call::kWrite, 1, EIO, WriteSome, 57},
    {"length: hardware", Call::kStatus, 2, EIO, TakeLength, 57},
    {"close: hardware", Call::kClose, 1, EIO, OpenAndClose, 57},
    {"close: disk full", Call::kClose, 1, ENOSPC, OpenAndClose, 61},
    {"close: other", Call::kClose, 1, EBADF, OpenAndClose, 75},
    // The first status call finds the name's spelling; the second is the search for the file.
    {"erase: search hardware", Call::kStatusOf, 2, EIO, Erase, 57},
    {"erase: read-only file", Call::kUnlink, 1, EACCES, Erase, 75},
    {"erase: not permitted", Call::kUnlink, 1, EPERM, Erase, 75},
    {"erase: read-only medium", Call::kUnlink, 1, EROFS, Erase, 75},
    {"erase: gone meanwhile", Call::kUnlink, 1, ENOENT, Erase, 53},
    {"erase: other refusal", Call::kUnlink, 1, EBUSY, Erase, 53},
    {"erase: hardware", Call::kUnlink, 1, EIO, Erase, 57},
    {"list: denied", Call::kList, 1, EACCES, List, 75},
    {"list: locked", Call::kList, 1, EAGAIN, List, 70},
    {"list: hardware", Call::kList, 1, EIO, List, 57},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FaultCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.what; }

class FaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, RaisesTheFailureOfTheTable) {
  const FaultCase& c = GetParam();
  // A directory, seam and Files of its own for each row keep call numbers starting at 1 and stop
  // one row's fault from reaching the next.
  ScratchDirectory scratch;
  scratch.Write("DATA.BIN", "line\r\n");
  std::unique_ptr<FileSystem> posix = MakeHostFileSystem();
  FaultFileSystem file_system(*posix);
  file_system.SetCurrentDirectory(scratch.Path());
  Files files(file_system, FakeEnvironment({}));
  if (c.error == 0) {
    file_system.ShortenCall(c.call, c.nth, 1);
  } else {
    // A failed open fails every later open too, so that no fallback access is granted.
    file_system.FailCall(c.call, c.nth, c.error, c.call == Call::kOpen);
  }
  EXPECT_EQ(FailureOf([&] { c.action(files); }), c.expected);
  // The count may pass nth: when EACCES meets the first open and stays, all three accesses are
  // tried.
  EXPECT_GE(file_system.CountOf(c.call), c.nth);  // the fault was met, not something before it
}

INSTANTIATE_TEST_SUITE_P(FailureTable, FaultTest, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                           std::string name;
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so "write: disk full" becomes "writediskfull". Descriptions must
                           // still differ once stripped, since duplicate names are refused.
                           for (const char* p = info.param.what; *p; ++p) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char may hold.
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

TEST_F(FilesTest, ShortWriteIsCompletedOrTakenBack) {
  // WriteAt either puts down the whole text or leaves the file as it was. With "BEEP" at position
  // 3, success gives "..BEEP.."; when the rest cannot be written, the part already down is
  // replaced by the old bytes.
  struct Case {
    const char* what;
    std::function<void(FaultFileSystem&)> inject;
    FailureCode failure;
    const char* contents;
  };
  const Case cases[] = {
      {"rest written", [](FaultFileSystem& f) { f.ShortenCall(Call::kWrite, 1, 2); }, 0,
       "..BEEP.."},
      {"no space for the rest",
       [](FaultFileSystem& f) {
         f.ShortenCall(Call::kWrite, 1, 2);
         // Only the second write fails. Later ones go through, so the "BE" already written can be
         // taken back.
         f.FailCall(Call::kWrite, 2, ENOSPC);
       },
       kDiskFull, "........"},
      {"nothing more written",
       [](FaultFileSystem& f) {
         f.ShortenCall(Call::kWrite, 1, 3);
         // A write that reports no error but takes 0 bytes is treated as a full disk; simply
         // trying again might never finish.
         f.ShortenCall(Call::kWrite, 2, 0);
       },
       kDiskFull, "........"},
      {"device error for the rest",
       [](FaultFileSystem& f) {
         f.ShortenCall(Call::kWrite, 1, 1);
         f.FailCall(Call::kWrite, 2, EIO);
       },
       kDeviceIoError, "........"},
  };
  for (const Case& c : cases) {
    // A new seam for each case restarts the call numbers, so write 1 is always the first write of
    // this WriteAt.
    std::unique_ptr<FileSystem> posix = MakeHostFileSystem();
    FaultFileSystem faults(*posix);
    faults.SetCurrentDirectory(scratch_.Path());
    Files files(faults, FakeEnvironment({}));
    scratch_.Write("S.BRD", "........");
    files.OpenBinary("s.brd", 1);
    // The faults are set after the open, just before the one call they are meant for.
    c.inject(faults);
    EXPECT_EQ(FailureOf([&] { files.WriteAt(1, 3, "BEEP"); }), c.failure) << c.what;
    EXPECT_EQ(scratch_.Read("S.BRD"), c.contents) << c.what;
  }
}

TEST_F(FilesTest, CreatedFileStaysWhenTheReopenFails) {
  // The third open is the one that follows the creation, so the file already exists on disk when
  // the failure is raised. It is kept, but number 1 stays free.
  file_system_.FailCall(Call::kOpen, 3, EIO);
  EXPECT_EQ(FailureOf([&] { files_.OpenBinary("made.dat", 1); }), kDeviceIoError);
  EXPECT_TRUE(scratch_.Exists("MADE.DAT"));
  EXPECT_EQ(FailureOf([&] { files_.FileLength(1); }), kBadFileNameOrNumber);
}

TEST_F(FilesTest, FailuresCarryTheCallersPlace) {
  scratch_.Write("D", "x");
  files_.OpenBinary("d", 1);
  file_system_.FailCall(Call::kRead, 1, EIO);
  // The four places are taken on one line, so nothing but their position within it can tell them
  // apart.
  Where places[] = {Where::current(), Where::current(), Where::current(), Where::current()};
  std::function<void()> actions[] = {
      [&] { files_.ReadBytes(1, 1, places[0]); },      // the system's answer
      [&] { files_.ReadLine(1, places[1]); },          // a check of the call
      [&] { files_.OpenBinary("a*", 2, places[2]); },  // a check of the name
      [&] { files_.WriteAt(9, 0, "x", places[3]); },
  };
  for (size_t i = 0; i < std::size(actions); ++i) {
    // FailureOf gives only the code, and the call site is needed here, so the exception is caught
    // by hand. An action that raises nothing must be reported, or the case would pass unnoticed.
    try {
      actions[i]();
      ADD_FAILURE() << "no failure in case " << i;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.site(), CallSite::From(places[i])) << "case " << i;
    }
  }
  // If the sites compared equal, the checks in the loop would hold even when the wrong place was
  // passed on.
  EXPECT_NE(CallSite::From(places[0]), CallSite::From(places[1]));
}

TEST_F(FilesTest, RaisesWhatTheEngineMeetsThroughTheSameTable) {
  scratch_.MakeDirectory("MSGS");
  scratch_.Write("MSGS/general.brd", "text");
  files_.OpenBinary("msgs\\general.brd", 1);
  // Code that uses a descriptor directly can hand its error number to these two calls. The answers
  // match those of WriteAt and ReadBytes for the same errors, and depend on the direction: EROFS
  // on a write is kPermissionDenied.
  EXPECT_EQ(FailureOf([&] { files_.RaiseWriteError(1, ENOSPC); }), kDiskFull);
  EXPECT_EQ(FailureOf([&] { files_.RaiseWriteError(1, EROFS); }), kPermissionDenied);
  EXPECT_EQ(FailureOf([&] { files_.RaiseReadError(1, EIO); }), kDeviceIoError);
  EXPECT_EQ(FailureOf([&] { files_.RaiseReadError(1, EINVAL); }), kPathFileAccessError);
  try {
    files_.RaiseWriteError(1, EACCES);
  } catch (const Failure& failure) {
    // The text gives the name as the caller wrote it, then the host path it led to, then the
    // system's reason.
    EXPECT_EQ(failure.explanation(),
              "cannot write msgs\\general.brd (" +
                  scratch_.Shown(scratch_.Spelt("MSGS/general.brd", "MSGS/GENERAL.BRD")) +
                  "): Permission denied");
  }
}

TEST_F(FilesTest, FailuresCarryWhatWasDoneTheNamePathAndReason) {
  scratch_.MakeDirectory("DIR.BRD");
  struct Case {
    std::function<void()> action;
    std::string explanation;
  };
  const Case cases[] = {
      {[&] { files_.OpenBinary("dir.brd", 1); },
       "cannot open dir.brd (" + scratch_.Shown("DIR.BRD") + "): Is a directory"},
      {[&] { files_.OpenForLines("none.txt", 1); },
       "cannot open none.txt (" + scratch_.Shown("NONE.TXT") + "): No such file or directory"},
      {[&] { files_.OpenBinary("Q:\\X.BRD", 1); },
       "drive Q: is not mapped; set QUORVANE_DRIVE_Q to the directory that stands for Q:"},
      {[&] { files_.OpenBinary("a?.brd", 1); },
       "bad file name a?.brd: \"*\" and \"?\" name no one file"},
      {[&] { files_.OpenBinary("C:\\..\\x", 1); }, "bad file name C:\\..\\x: \"..\" above the root"},
      // A file opened for one direction only: the reason is why the open for both was refused,
      // not the EBADF of the read or write.
      {[&] {
         // Two refusals use up the read-write and write-only attempts, so the read-only one
         // succeeds and the open raises nothing. The call belongs inside the action because it
         // counts the opens made so far, and earlier cases have made some.
         DenyNextOpens({EROFS, EROFS});
         files_.OpenBinary("ro.brd", 2);
         files_.WriteAt(2, 1, "y");
       },
       "cannot write ro.brd (" + scratch_.Shown("RO.BRD") + "): Read-only file system"},
      {[&] {
         // A single refusal leaves the file open for writing only, so it is the read that fails.
         DenyNextOpens({EACCES});
         files_.OpenBinary("wo.brd", 3);
         files_.ReadBytes(3, 1);
       },
       "cannot read wo.brd (" + scratch_.Shown("WO.BRD") + "): Permission denied"},
  };
  // The actions run only in the loop below, so these files are in place in time although the table
  // is built first.
  scratch_.Write("RO.BRD", "x");
  scratch_.Write("WO.BRD", "x");
  for (const Case& c : cases) {
    try {
      c.action();
      ADD_FAILURE() << "no failure for " << c.explanation;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.explanation(), c.explanation);
    }
  }
}

TEST_F(FilesTest, OpenExistingCreatesNothing) {
  scratch_.MakeDirectory("MSGS");
  scratch_.Write("MSGS/twin.brd", "lower");
  if (!scratch_.FoldsCase()) scratch_.Write("MSGS/TWIN.BRD", "upper");  // else the same file
  // False means that there was no file and nothing was opened, while from OpenBinary false means
  // that an existing file was opened. A missing directory is still raised as a failure.
  EXPECT_FALSE(files_.OpenExistingBinary("missing.dat", 1));
  EXPECT_FALSE(scratch_.Exists("MISSING.DAT"));
  EXPECT_EQ(FailureOf([&] { files_.OpenExistingBinary("nodir\\missing.dat", 1); }),
            kPathNotFound);
  // The host path as it is spelt: the lower-case twin, which the name lookup would pass by.
  EXPECT_TRUE(files_.OpenHostBinary(scratch_.Path("MSGS/twin.brd"), "twin.brd", 1));
  EXPECT_EQ(files_.ReadBytes(1, 10), "lower");
  files_.CloseFile(1);
  EXPECT_FALSE(files_.OpenHostBinary(scratch_.Path("MSGS/gone.brd"), "gone.brd", 1));
  EXPECT_FALSE(scratch_.Exists("MSGS/gone.brd"));
  EXPECT_EQ(FailureOf([&] { files_.ReadBytes(1, 1); }), kBadFileNameOrNumber);  // nothing open
}

// What may stand at a listed board's name when it is opened, and what the open makes of it.
TEST_F(FilesTest, OpenBoardOpensOnlyARegularFileOfItsOwnName) {
#ifdef _WIN32
  GTEST_SKIP() << "links and FIFOs are POSIX's";
#else
  scratch_.MakeDirectory("MSGS");
  scratch_.Write("MSGS/A.BRD", "a");
  scratch_.Write("MSGS/ONE.BRD", "one");
  scratch_.Write("elsewhere", "secret");
  std::filesystem::create_symlink(scratch_.Path("elsewhere"), scratch_.Path("MSGS/LINK.BRD"));
  // A hard link is a regular file under a second name, so it cannot be recognised as a link by its
  // kind; only its count of names gives it away.
  std::filesystem::create_hard_link(scratch_.Path("elsewhere"), scratch_.Path("MSGS/TWIN.BRD"));
  // With nobody at the other end, an ordinary one-way open of a FIFO waits, so an open that did
  // not allow for this could hang the test.
  ASSERT_EQ(mkfifo(scratch_.Path("MSGS/FIFO.BRD").c_str(), 0600), 0);
  const uint32_t owner = geteuid();
  struct Case {
    const char* name;
    // With an owner given, a file that has more than one name must belong to that user; without
    // one, ownership is not looked at. TWIN.BRD belongs to the user running the test, so owner + 1
    // turns it away, while ONE.BRD passes with the same value.
    std::optional<uint32_t> link_owner;
    BoardOpen expected;
  } cases[] = {
      {"A.BRD", std::nullopt, BoardOpen::kOpened},
      {"GONE.BRD", std::nullopt, BoardOpen::kVanished},
      {"LINK.BRD", std::nullopt, BoardOpen::kLink},
      {"FIFO.BRD", std::nullopt, BoardOpen::kNotRegular},
      {"TWIN.BRD", std::nullopt, BoardOpen::kOpened},  // not root's run: no owner asked for
      {"TWIN.BRD", owner, BoardOpen::kOpened},
      {"TWIN.BRD", owner + 1, BoardOpen::kOtherNames},
      {"ONE.BRD", owner + 1, BoardOpen::kOpened},  // one name: no other file to reach
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BoardOpen opened =
        files_.OpenBoard(scratch_.Path(std::string("MSGS/") + c.name), c.name, 1, c.link_owner);
    EXPECT_EQ(opened, c.expected);
    // Reading tells whether number 1 is really in use: any outcome but kOpened must leave it free.
    EXPECT_EQ(FailureOf([&] { files_.ReadBytes(1, 1); }),
              opened == BoardOpen::kOpened ? FailureCode{0} : kBadFileNameOrNumber);
    files_.CloseFile(1);
    // Both sides are true or false, so this demands that the explanation be empty exactly when the
    // board was opened.
    EXPECT_NE(PassedBecause(opened).empty(), opened != BoardOpen::kOpened);
  }
  EXPECT_EQ(scratch_.Read("elsewhere"), "secret");
  EXPECT_FALSE(scratch_.Exists("MSGS/GONE.BRD"));
  // A missing file is an ordinary outcome, kVanished, but a missing directory is raised as a
  // failure.
  EXPECT_EQ(FailureOf([&] { files_.OpenBoard(scratch_.Path("NODIR/X.BRD"), "X", 1, {}); }),
            kPathNotFound);
#endif
}

}  // namespace
}  // namespace quorvane
