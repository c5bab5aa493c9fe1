#pragma once

#include <string>
#include <vector>

#include "runtime/console.h"
#include "platform/file_system.h"
#include "runtime/names.h"
#include "platform/terminal.h"

namespace quorvane {

/// What one run of the program stands on: the host's file system, environment and stdout in
/// main, doubles in the tests.
struct Host {
  FileSystem& file_system;
  Environment environment;
  ByteSink& out;
  ConsoleSettings console_settings;
  ConsoleHandles console_handles;
};

/// One whole run, from the title to EndRun or FailRun; returns the exit status.
int RunProgram(const std::vector<std::string>& arguments, Host& host);

}  // namespace quorvane
