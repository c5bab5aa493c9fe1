// What the Windows files of the platform layer share: errors as errno values, and the paths
// of the program's tree (see win32_file_system.cc) as the wide paths of the system.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/wide_names.h"

namespace quorvane {

/// The errno value that stands for a system error code (EIO for those without one).
int ErrnoFrom(DWORD error);

/// "/C:/TG/MSGS" as L"C:\TG\MSGS", "/UNC/server/share" as L"\\server\share"; any other path
/// with its separators turned. Long absolute paths take the "\\?\" form.
std::wstring HostPath(std::string_view path);

/// A path of the program's tree as Windows spells it, in the tree's bytes: "/C:/TG/MSGS" as
/// "C:\TG\MSGS", "/UNC/server/share" as "\\server\share", never in the long form. HostPath
/// takes that spelling back to the same host path.
std::string ShownHostPath(std::string_view path);

/// The inverse of HostPath for a path the system gives back.
std::string TreePath(std::wstring_view host);

inline std::wstring Wide(std::string_view bytes) {
  std::u16string wide = WideName(bytes);
  return {wide.begin(), wide.end()};
}

inline std::u16string_view Utf16(const wchar_t* text) {
  return {reinterpret_cast<const char16_t*>(text), std::char_traits<wchar_t>::length(text)};
}

inline std::u16string_view Utf16(std::wstring_view text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

}  // namespace quorvane
