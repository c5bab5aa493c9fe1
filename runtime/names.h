// File names as the run writes them (DOS style, "C:\TG\MSGS\GENERAL.BRD" or "msgs/general.brd")
// resolved to paths of this host.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "runtime/failure.h"
#include "platform/file_system.h"

namespace quorvane {

/// Looks up an environment variable; nullptr when it is not set.
using Environment = std::function<const char*(const char*)>;

/// What a name is resolved for: the opens also refuse "*" and "?".
enum class NameUse { kOpen, kErase, kDirectory };

/// Resolves `name` to a host path.
/// - "\" and "/" both separate; "." and ".." as whole components mean this directory and its
///   parent; ".." above the root of the drive fails with 64 "Bad file name".
/// - "X:" in front names drive X, mapped to the directory in QUORVANE_DRIVE_X; an unmapped drive
///   fails with 68 "Device unavailable". Without a drive, a name that starts with a separator
///   starts at the root of the current drive: the mapped drive whose directory holds the current
///   directory, else the host's root. Other names start at the current directory.
/// - Each component is found case-insensitively (a to z only): the upper-case spelling when it
///   exists, else the first case-insensitive match in byte order, else the upper-case spelling.
/// - The empty name fails with 52 "Bad file name or number"; a control character (below 32),
///   and for the opens "*" or "?", fail with 64 "Bad file name".
std::string ResolveName(std::string_view name, NameUse use, FileSystem& file_system,
                        const Environment& environment, const Where& where = Where::current());

}  // namespace quorvane
