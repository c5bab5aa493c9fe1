#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/terminal.h"
#include "runtime/console.h"
#include "runtime/names.h"

namespace quorvane {

/// What one run of the program stands on: the host's file system, environment, stdout and
/// stderr in main, doubles in the tests.
struct Host {
  FileSystem& file_system;
  Environment environment;
  ByteSink& out;
  ByteSink& err;
  ConsoleSettings console_settings;
  ConsoleHandles console_handles;
};

/// One whole run, from the title to EndRun or FailRun; returns the exit status.
int RunProgram(const std::vector<std::string>& arguments, Host& host);

}  // namespace quorvane
