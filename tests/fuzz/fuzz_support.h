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
#include "testing/plain_passes.h"
#include "testing/test_support.h"

namespace quorvane::fuzz {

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
