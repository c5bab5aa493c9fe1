/*
 * Translates between the program's '/'-separated tree and Windows path spellings, and Windows
 * error codes into errno values. HostPath produces what the file API is given, ShownHostPath a
 * spelling for display, and TreePath leads from a host path back to the tree. The first two
 * recognise a drive or share by the same tests, so a change to one must be matched in the other.
 */
#include "platform/win32_host.h"

#include <cctype>
#include <cerrno>

namespace quorvane {
namespace {

constexpr std::string_view kNetworkTop = "/UNC/";
constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongNetworkPrefix = L"\\\\?\\UNC\\";
// Below this length a path needs no long form.
constexpr size_t kShortPathLimit = MAX_PATH - 12;

// Accepts "/C:" and "/C:/TG" but not "/C:TG": the colon must end the component.
bool IsDriveTop(std::string_view path) {
  return path.size() >= 3 && path[0] == '/' && std::isalpha(static_cast<unsigned char>(path[1])) &&
         path[2] == ':' && (path.size() == 3 || path[3] == '/');
}

}  // namespace

// The result is positive, and the file system's methods negate it. Several Windows codes share one
// errno, and a code not listed here becomes EIO.
int ErrnoFrom(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_DRIVE_LOCKED:
      return EBUSY;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOSYS;
    default:
      return EIO;
  }
}

std::wstring HostPath(std::string_view path) {
  std::wstring prefix;
  std::string_view rest = path;
  if (IsDriveTop(path)) {
    rest.remove_prefix(1);
  } else if (path.starts_with(kNetworkTop)) {
    prefix = L"\\\\";
    rest.remove_prefix(kNetworkTop.size());
  }
  std::wstring host = prefix + Wide(rest);
  // This must precede the long prefixes below, since Windows does not turn '/' into '\\' in a path
  // that starts with one.
  for (wchar_t& c : host) {
    if (c == L'/') c = L'\\';
  }
  // A bare "C:" would mean the current directory on that drive.
  if (host.size() == 2 && host[1] == L':') host += L'\\';  // "/C:" is the drive's root
  // MAX_PATH is 260, so paths of 248 characters or more go on to the long forms. A long relative
  // path gets no prefix, because those forms need a full path.
  if (host.size() < kShortPathLimit) return host;
  if (host.starts_with(L"\\\\")) return std::wstring(kLongNetworkPrefix) + host.substr(2);
  if (host.size() > 2 && host[1] == L':') return std::wstring(kLongPrefix) + host;
  return host;
}

// Works on the bytes as they are, without conversion to UTF-16, and never adds a long prefix.
std::string ShownHostPath(std::string_view path) {
  std::string shown;
  if (IsDriveTop(path)) {
    path.remove_prefix(1);
  } else if (path.starts_with(kNetworkTop)) {
    shown = "\\\\";
    path.remove_prefix(kNetworkTop.size());
  }
  shown += path;
  for (char& c : shown) {
    if (c == '/') c = '\\';
  }
  if (shown.size() == 2 && shown[1] == ':') shown += '\\';  // "/C:" is the drive's root
  return shown;
}

std::string TreePath(std::wstring_view host) {
  // Tested before the plain long prefix, which also matches the start of this one.
  // \\?\UNC\server\share becomes \\server\share and, on the second pass, "/UNC/server/share".
  if (host.starts_with(kLongNetworkPrefix)) {
    host.remove_prefix(kLongNetworkPrefix.size());
    std::wstring network = L"\\\\" + std::wstring(host);
    return TreePath(network);
  }
  if (host.starts_with(kLongPrefix)) host.remove_prefix(kLongPrefix.size());
  std::string tree;
  if (host.starts_with(L"\\\\")) {
    tree = kNetworkTop;
    // Both backslashes go because kNetworkTop already ends in '/'.
    host.remove_prefix(2);
  } else if (host.size() >= 2 && host[1] == L':') {
    tree = "/";
  }
  tree += NarrowName(Utf16(host));
  for (char& c : tree) {
    if (c == '\\') c = '/';
  }
  while (tree.size() > 3 && tree.back() == '/') tree.pop_back();  // "/C:/" is "/C:"
  return tree;
}

}  // namespace quorvane
