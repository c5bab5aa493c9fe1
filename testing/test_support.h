// Helpers for the unit tests: a scratch directory removed afterwards, a fake environment, and
// the failure code an action raises.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "runtime/console.h"
#include "runtime/failure.h"
#include "runtime/names.h"

namespace quorvane {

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
  }
  ~ScratchDirectory() { std::filesystem::remove_all(root_); }

  std::string Path(const std::string& relative = "") const {
    return relative.empty() ? root_ : root_ + "/" + relative;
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

 private:
  std::string root_;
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
