// What the fuzz targets share: one scratch directory for the whole process, and the services
// of a run over it with the console output thrown away.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "run/run.h"
#include "testing/fault_file_system.h"
#include "testing/test_support.h"
#include "runtime/text.h"

namespace quorvane::fuzz {

/// The plain passes: one per word over blocks that share length - 1 bytes; every occurrence
/// found in the block as read is overwritten, overlapping ones too. Returns the replacements
/// and appends the progress numerator of every block to `numerators`.
inline int64_t PlainPasses(std::string& data, const std::vector<std::string>& words,
                           size_t block_size, std::vector<int64_t>& numerators) {
  int64_t replaced = 0, numerator = 0;
  for (const std::string& word : words) {
    const size_t length = word.size();
    const std::string beep = "B" + std::string(length - 2, 'E') + "P";
    size_t base = 0;
    while (base < data.size() && length <= data.size() - base) {
      std::string block = UpperCase(data.substr(base, block_size));
      numerator += static_cast<int64_t>(block.size());
      numerators.push_back(numerator);
      for (size_t p = block.find(word); p != std::string::npos; p = block.find(word, p + 1)) {
        data.replace(base + p, length, beep);
        ++replaced;
      }
      if (block.size() < length) break;
      base += block.size() + 1 - length;
    }
  }
  return replaced;
}

class NullSink : public ByteSink {
 public:
  void Write(std::string_view) override {}
};

/// The services of one run in the process's scratch directory.
class Services {
 public:
  Services()
      : posix_(MakePosixFileSystem()),
        file_system_(*posix_),
        console_(ConsoleSettings{}, sink_),
        files_(std::make_unique<Files>(file_system_, FakeEnvironment({}))) {
    file_system_.SetCurrentDirectory(Scratch().Path());
  }

  static const ScratchDirectory& Scratch() {
    static ScratchDirectory scratch;
    return scratch;
  }

  FileSystem& file_system() { return file_system_; }
  Files& files() { return *files_; }
  Console& console() { return console_; }
  Diagnostics& diagnostics() { return diagnostics_; }

 private:
  std::unique_ptr<FileSystem> posix_;
  FaultFileSystem file_system_;
  NullSink sink_;
  Console console_;
  Diagnostics diagnostics_{sink_};
  std::unique_ptr<Files> files_;
};

/// Stops the fuzzer with a message when `holds` is false.
inline void Check(bool holds, const char* what) {
  if (!holds) {
    fprintf(stderr, "fuzz check failed: %s\n", what);
    abort();
  }
}

}  // namespace quorvane::fuzz
