// The Windows file system's links: a reparse point (a symbolic link, a junction) is listed as
// what it is, never as what it leads to, and an open that asks for a regular file refuses it,
// as the POSIX host does a symbolic link; an open file tells how many names it has.
//
// Under wine a reparse point is made as the host's own symbolic link (wine's CreateSymbolicLinkW
// makes nothing and still says it did, and wine cannot set a reparse point), through the host's
// `ln`. Wine shows a host link to a directory as a reparse point, but a host link to a file as
// the file itself, attributes and all: no Windows program there can tell that one from the file,
// so its row expects a regular file wherever the system shows no reparse point.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/win32_host.h"
#include "testing/test_support.h"

namespace quorvane {
namespace {

bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

/// The host's spelling of a Windows path, under wine.
std::string UnixPath(const std::string& path) {
  using Converter = char*(CDECL*)(LPCWSTR);
  auto convert = reinterpret_cast<Converter>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                             "wine_get_unix_file_name")));
  if (convert == nullptr) return "";
  char* unix_path = convert(HostPath(path).c_str());
  if (unix_path == nullptr) return "";
  std::string result = unix_path;
  HeapFree(GetProcessHeap(), 0, unix_path);
  return result;
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(HostPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

/// Runs the host's `command` under wine and waits until `path` exists or not, as `exists`
/// says: wine's start does not wait for a host program, /wait or not. False after 20 s.
bool RunOnHost(const std::string& command, const std::string& path, bool exists) {
  if (std::system(("start /unix " + command).c_str()) != 0) return false;
  for (int i = 0; i < 1000; ++i) {
    if (Exists(path) == exists) return true;
    Sleep(20);
  }
  return false;
}

/// Makes `link` a symbolic link to `target`; false when this host or user cannot.
bool MakeLink(const std::string& target, const std::string& link, bool directory) {
  if (UnderWine()) {
    return RunOnHost("/bin/ln -s \"" + UnixPath(target) + "\" \"" + UnixPath(link) + "\"", link,
                     true);
  }
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  return CreateSymbolicLinkW(HostPath(link).c_str(), HostPath(target).c_str(), flags) &&
         Exists(link);
}

/// Takes the links made away before the scratch directory goes: its clean-up would follow them.
class Links {
 public:
  ~Links() {
    for (const auto& [link, directory] : made_) {
      if (UnderWine()) {
        EXPECT_TRUE(RunOnHost("/bin/rm -f \"" + UnixPath(link) + "\"", link, false)) << link;
      } else if (directory) {
        RemoveDirectoryW(HostPath(link).c_str());
      } else {
        DeleteFileW(HostPath(link).c_str());
      }
    }
  }

  bool Make(const std::string& target, const std::string& link, bool directory) {
    made_.emplace_back(link, directory);
    return MakeLink(target, link, directory);
  }

 private:
  std::vector<std::pair<std::string, bool>> made_;
};

bool IsReparsePoint(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(HostPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST(Win32FileSystemTest, AReparsePointIsNeitherBoardNorDirectory) {
  ScratchDirectory scratch;
  scratch.MakeDirectory("DIR");
  scratch.Write("A.BRD", "heck");
  scratch.Write("DIR/X.BRD", "heck");
  Links links;
  if (!links.Make(scratch.Path("DIR"), scratch.Path("TO_DIR.BRD"), true) ||
      !links.Make(scratch.Path("A.BRD"), scratch.Path("TO_FILE.BRD"), false)) {
    ASSERT_FALSE(UnderWine()) << "the host's ln made no link";
    GTEST_SKIP() << "this user cannot make symbolic links (no developer mode, no privilege)";
  }
  ASSERT_TRUE(IsReparsePoint(scratch.Path("TO_DIR.BRD")));
  // What the system shows as a link is one; what it shows as the file is the file.
  const bool file_link_shown = IsReparsePoint(scratch.Path("TO_FILE.BRD"));
  if (!file_link_shown) {
    EXPECT_TRUE(UnderWine());
  }
  std::unique_ptr<FileSystem> fs = MakeHostFileSystem();
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(fs->ListDirectory(scratch.Path(), &entries), 0);
  std::map<std::string, FileKind> kinds;
  for (const DirectoryEntry& entry : entries) kinds[entry.name] = entry.kind;
  EXPECT_EQ(kinds, (std::map<std::string, FileKind>{
                       {"A.BRD", FileKind::kRegular},
                       {"DIR", FileKind::kDirectory},
                       {"TO_DIR.BRD", FileKind::kOther},
                       {"TO_FILE.BRD", file_link_shown ? FileKind::kOther : FileKind::kRegular}}));
  struct Case {
    const char* name;
    int expected;  // 0: opened
  } cases[] = {
      {"A.BRD", 0},
      {"TO_DIR.BRD", -ELOOP},
      {"TO_FILE.BRD", file_link_shown ? -ELOOP : 0},
      {"DIR", -ENXIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = fs->Open(scratch.Path(c.name), O_RDWR | kOpenRegularOnly, 0);
    EXPECT_EQ(fd < 0 ? fd : 0, c.expected);
    if (fd >= 0) {
      EXPECT_EQ(fs->Close(fd), 0);
    }
  }
  // Below a base, no link is followed on the way either.
  EXPECT_EQ(fs->OpenRegularBelow(scratch.Path(), "TO_DIR.BRD/X.BRD", O_RDONLY), -ELOOP);
  const int fd = fs->OpenRegularBelow(scratch.Path(), "DIR/X.BRD", O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) {
    EXPECT_EQ(fs->Close(fd), 0);
  }
}

// A board of several names is stored by the run as on POSIX, which needs the count.
TEST(Win32FileSystemTest, AnOpenFileTellsHowManyNamesItHas) {
  ScratchDirectory scratch;
  scratch.Write("A.BRD", "heck");
  scratch.Write("ONE.BRD", "heck");
  ASSERT_TRUE(CreateHardLinkW(HostPath(scratch.Path("B.BRD")).c_str(),
                              HostPath(scratch.Path("A.BRD")).c_str(), nullptr));
  ASSERT_TRUE(CreateHardLinkW(HostPath(scratch.Path("C.BRD")).c_str(),
                              HostPath(scratch.Path("A.BRD")).c_str(), nullptr));
  std::unique_ptr<FileSystem> fs = MakeHostFileSystem();
  for (const auto& [name, links] : std::map<std::string, uint64_t>{
           {"A.BRD", 3}, {"B.BRD", 3}, {"ONE.BRD", 1}}) {
    SCOPED_TRACE(name);
    const int fd = fs->Open(scratch.Path(name), O_RDONLY | kOpenRegularOnly, 0);
    ASSERT_GE(fd, 0);
    FileStatus status;
    ASSERT_EQ(fs->Status(fd, &status), 0);
    EXPECT_EQ(status.links, links);
    EXPECT_NE(status.inode, 0u);
    EXPECT_EQ(fs->Close(fd), 0);
  }
}

// --jobs on Windows: the host serves the workers' threads, and an open board tells which file
// it is (its volume and file index), by which a worker's scan is matched to the board at its
// turn: two names of one file are one file, another file is another.
TEST(Win32FileSystemTest, ServesWorkersAndTellsWhichFileAnOpenBoardIs) {
  ScratchDirectory scratch;
  scratch.Write("A.BRD", "heck");
  scratch.Write("OTHER.BRD", "heck");
  ASSERT_TRUE(CreateHardLinkW(HostPath(scratch.Path("B.BRD")).c_str(),
                              HostPath(scratch.Path("A.BRD")).c_str(), nullptr));
  std::unique_ptr<FileSystem> fs = MakeHostFileSystem();
  EXPECT_TRUE(fs->ServesThreads());
  auto identity = [&](const std::string& name) {
    const int fd = fs->Open(scratch.Path(name), O_RDONLY | kOpenRegularOnly, 0);
    EXPECT_GE(fd, 0) << name;
    FileStatus status;
    EXPECT_EQ(fs->Status(fd, &status), 0) << name;
    EXPECT_EQ(fs->Close(fd), 0) << name;
    return std::pair(status.device, status.inode);
  };
  EXPECT_NE(identity("A.BRD").second, 0u);
  EXPECT_EQ(identity("A.BRD"), identity("B.BRD"));
  EXPECT_NE(identity("A.BRD"), identity("OTHER.BRD"));
}

}  // namespace
}  // namespace quorvane
