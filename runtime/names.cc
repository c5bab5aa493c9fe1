#include "runtime/names.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "runtime/system_errors.h"
#include "runtime/text.h"

namespace quorvane {
namespace {

constexpr std::string_view kDriveVariable = "QUORVANE_DRIVE_";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

/// `directory` without trailing slashes; the host's root stays "/".
std::string WithoutTrailingSlash(std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

/// The directory that drive `letter` is mapped to, if it is mapped: QUORVANE_DRIVE_C, else
/// QUORVANE_DRIVE_c.
std::optional<std::string> DriveDirectory(char letter, const Environment& environment) {
  if (!environment) return std::nullopt;
  const char upper = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 32) : letter;
  const bool letter_a_to_z = upper >= 'A' && upper <= 'Z';
  for (char spelling : {upper, letter_a_to_z ? static_cast<char>(upper + 32) : upper}) {
    std::string variable = std::string(kDriveVariable) + spelling;
    const char* value = environment(variable.c_str());
    if (value != nullptr && *value != '\0') return WithoutTrailingSlash(value);
  }
  return std::nullopt;
}

/// True when `path` is `directory` or lies below it.
bool Holds(const std::string& directory, const std::string& path) {
  if (directory == "/") return path.starts_with('/');
  return path == directory || (path.starts_with(directory) && path[directory.size()] == '/');
}

/// The root of the drive that holds `path`: the deepest mapped drive directory that holds it,
/// else the host's root.
std::string RootHolding(const std::string& path, const Environment& environment) {
  std::string root = "/";
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::optional<std::string> directory = DriveDirectory(letter, environment);
    if (directory && Holds(*directory, path) && directory->size() > root.size()) root = *directory;
  }
  return root;
}

std::vector<std::string> SplitComponents(std::string_view text) {
  std::vector<std::string> components;
  std::string current;
  for (char c : text) {
    if (!IsSeparator(c)) {
      current += c;
    } else if (!current.empty()) {
      components.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) components.push_back(std::move(current));
  return components;
}

std::string Join(const std::string& root, const std::vector<std::string>& components) {
  std::string path = root;
  for (const std::string& component : components) {
    if (path.empty() || path.back() != '/') path += '/';
    path += component;
  }
  return path;
}

/// The spelling under which `component` is found in `directory`: the upper-case one when it
/// exists, else the first case-insensitive match in byte order, else the upper-case one (also
/// when the directory itself is missing). A directory that cannot be listed fails as its
/// listing would: taking the upper-case spelling then could make a new file beside the one meant.
std::string FindComponent(const std::string& directory, const std::string& component,
                          FileSystem& file_system, const Where& where) {
  std::string upper = UpperCase(component);
  FileStatus status;
  if (file_system.StatusOf(Join(directory, {upper}), &status) == 0) return upper;
  std::vector<DirectoryEntry> entries;
  if (int listed = file_system.ListDirectory(directory, &entries); listed != 0) {
    // No such directory (or none that could be, its name being too long): nothing to match.
    if (listed == -ENOENT || listed == -ENOTDIR || listed == -ENAMETOOLONG || listed == -ELOOP) {
      return upper;
    }
    RaiseExplained(
        FailureFor(FileOperation::kList, -listed),
        "cannot look up " + component + " in " + directory + ": " + std::strerror(-listed), where);
  }
  const std::string* best = nullptr;
  for (const DirectoryEntry& entry : entries) {
    if (UpperCase(entry.name) == upper && (best == nullptr || entry.name < *best)) {
      best = &entry.name;
    }
  }
  return best ? *best : upper;
}

void CheckCharacters(std::string_view name, NameUse use, const Where& where) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32) {
      RaiseExplained(kBadFileName, "bad file name " + std::string(name) + ": a control character",
                     where);
    }
    if (use == NameUse::kOpen && (c == '*' || c == '?')) {
      RaiseExplained(kBadFileName,
                     "bad file name " + std::string(name) + ": \"*\" and \"?\" name no one file",
                     where);
    }
  }
}

/// "drive C: is not mapped; set QUORVANE_DRIVE_C to the directory that stands for C:"
std::string UnmappedDrive(char letter) {
  std::string drive = std::string(1, letter) + ":";
  return "drive " + drive + " is not mapped; set " + std::string(kDriveVariable) + letter +
         " to the directory that stands for " + drive;
}

}  // namespace

std::string ResolveName(std::string_view name, NameUse use, FileSystem& file_system,
                        const Environment& environment, const Where& where) {
  if (name.empty()) RaiseExplained(kBadFileNameOrNumber, "empty file name", where);
  CheckCharacters(name, use, where);
  const std::string whole(name);

  std::string current = file_system.CurrentDirectory();
  std::string root;
  if (name.size() >= 2 && name[1] == ':') {
    char letter = UpperCase(name.substr(0, 1))[0];
    std::optional<std::string> directory = DriveDirectory(letter, environment);
    if (!directory) RaiseExplained(kDeviceUnavailable, UnmappedDrive(letter), where);
    root = *directory;
    name.remove_prefix(2);
    // The current directory of a mapped drive is the host's one when the drive holds it.
    if (current.empty() || !Holds(root, current)) current = root;
  } else {
    bool from_root = IsSeparator(name[0]);
    if (current.empty() && !from_root) {
      RaiseExplained(kDeviceUnavailable,
                     "cannot open " + whole + ": the current directory cannot be told", where);
    }
    root = RootHolding(current, environment);
  }

  // The path is the root and the components below it; the current directory's part is kept as
  // the host spells it.
  std::vector<std::string> path;
  if (name.empty() || !IsSeparator(name[0])) {
    path = SplitComponents(std::string_view(current).substr(root == "/" ? 0 : root.size()));
  }
  for (const std::string& component : SplitComponents(name)) {
    if (component == ".") continue;
    if (component == "..") {
      if (path.empty()) {
        RaiseExplained(kBadFileName, "bad file name " + whole + ": \"..\" above the root", where);
      }
      path.pop_back();
      continue;
    }
    path.push_back(FindComponent(Join(root, path), component, file_system, where));
  }
  return Join(root, path);
}

}  // namespace quorvane
