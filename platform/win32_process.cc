#include <windows.h>  // first: the other system headers need its types

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/process.h"
#include "platform/win32_host.h"

namespace quorvane {
namespace {

constexpr std::string_view kDriveVariable = "QUORVANE_DRIVE_";

/// The host's drive that QUORVANE_DRIVE_<X> stands for when unset: "/X:" in the program's tree.
std::string OwnDrive(std::string_view name) {
  if (name.size() != kDriveVariable.size() + 1 || !name.starts_with(kDriveVariable)) return "";
  char letter = name.back();
  if (letter < 'A' || letter > 'Z') return "";
  if (!(GetLogicalDrives() & (DWORD{1} << (letter - 'A')))) return "";
  return std::string("/") + letter + ":";
}

/// The value of `name` as UTF-8; "" when it is not set.
std::string LookUp(const char* name) {
  const wchar_t* wide = _wgetenv(Wide(name).c_str());
  if (wide == nullptr) return OwnDrive(name);
  std::string value = NarrowName(Utf16(wide));
  // A drive given as a host path is a directory of the program's tree.
  if (std::string_view(name).starts_with(kDriveVariable)) value = TreePath(Wide(value));
  return value;
}

}  // namespace

void PrepareStandardStreams() {
  for (FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
}

void KeepFreedMemoryForReuse() {}

std::vector<std::string> CommandArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv + 1, argv + argc};
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(NarrowName(Utf16(wide[i])));
  LocalFree(wide);
  return arguments;
}

const char* EnvironmentValue(const char* name) {
  // The values handed out live as long as the program: each name is looked up once.
  static std::mutex mutex;
  static std::map<std::string, std::string, std::less<>> values;
  std::lock_guard lock(mutex);
  auto entry = values.find(name);
  if (entry == values.end()) entry = values.emplace(name, LookUp(name)).first;
  return entry->second.empty() ? nullptr : entry->second.c_str();
}

bool RunsAsRoot() { return false; }

HostUser FindUser(uint32_t uid, uint32_t gid) { return {uid, gid, ""}; }

std::string BecomeUser(const HostUser&) { return ""; }

int64_t CoarseNanoseconds() { return static_cast<int64_t>(GetTickCount64()) * 1'000'000; }

}  // namespace quorvane
