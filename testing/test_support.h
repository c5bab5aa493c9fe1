// Helpers for the unit tests: a scratch directory removed afterwards, a fake environment, and
// the failure code an action raises.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/console.h"
#include "runtime/failure.h"
#include "runtime/names.h"

namespace quorvane {

/// `path` with each '/' turned into the host's own separator ('\\' on Windows).
inline std::string HostSeparators(std::string path) {
  std::replace(path.begin(), path.end(), '/',
               static_cast<char>(std::filesystem::path::preferred_separator));
  return path;
}

/// A STATUS.DAT of five fields, each a length byte and 79 bytes, whose fifth field is
/// `message_path` and whose others are C:\TG\.
inline std::string StatusDat(const std::string& message_path) {
  std::string data;
  for (int field = 1; field <= 5; ++field) {
    std::string text = field == 5 ? message_path : "C:\\TG\\";
    data += static_cast<char>(text.size());
    data += text;
    data += std::string(79 - text.size(), '\0');
  }
  return data;
}

class ScratchDirectory {
 public:
  ScratchDirectory() {
    // A new directory of a random name, as mkdtemp makes one (which Windows lacks).
    std::random_device random;
    std::filesystem::path path;
    do {
      path = std::filesystem::temp_directory_path() / ("quorvane-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path));
    root_ = path.string();
    // Whether names differing only in case name one file here, as on Windows.
    std::ofstream(Path("case"));
    folds_case_ = std::filesystem::exists(Path("CASE"));
    std::filesystem::remove(Path("case"));
  }
  ~ScratchDirectory() {
    std::error_code error;
    if (std::filesystem::remove_all(root_, error) != static_cast<std::uintmax_t>(-1)) return;
    // Windows erases no read-only file: make every file writable, then erase again.
    std::filesystem::recursive_directory_iterator entry(root_, error), end;
    for (; !error && entry != end; entry.increment(error)) {
      std::error_code ignored;
      std::filesystem::permissions(entry->path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ignored);
    }
    error.clear();
    std::filesystem::remove_all(root_, error);
  }

  /// The path of `relative` ('/'-separated) below the directory, as the program's own paths
  /// are spelt: the directory, then '/' and `relative`.
  std::string Path(const std::string& relative = "") const {
    return relative.empty() ? root_ : root_ + "/" + relative;
  }
  /// The same path as the host spells it in messages: with the host's own separators.
  std::string Shown(const std::string& relative = "") const {
    return HostSeparators(Path(relative));
  }
  /// Whether names that differ only in case name one file here (Windows): a lookup that tries
  /// the upper-case spelling first then finds a file by that spelling.
  bool FoldsCase() const { return folds_case_; }
  /// `exact` where names keep their case, else `folded`.
  std::string Spelt(const std::string& exact, const std::string& folded) const {
    return folds_case_ ? folded : exact;
  }
  void Write(const std::string& relative, const std::string& bytes) const {
    std::ofstream(Path(relative), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  void MakeDirectory(const std::string& relative) const {
    std::filesystem::create_directories(Path(relative));
  }
  bool Exists(const std::string& relative) const { return std::filesystem::exists(Path(relative)); }
  /// The names in directory `relative`, sorted.
  std::vector<std::string> Names(const std::string& relative = "") const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path(relative))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string root_;
  bool folds_case_ = false;
};

/// Keeps every byte the console hands it.
class StringSink : public ByteSink {
 public:
  void Write(std::string_view more) override { bytes.append(more); }
  std::string bytes;
};

/// An environment that knows only `variables`.
inline Environment FakeEnvironment(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> const char* {
    auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
}

/// The code of the failure that `action` raises; 0 when it raises none.
template <typename Action>
FailureCode FailureOf(Action&& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.code();
  }
  return 0;
}

}  // namespace quorvane
