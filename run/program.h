#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/terminal.h"
#include "runtime/console.h"
#include "runtime/names.h"
#include "run/options.h"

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

/// One whole run, from the title to EndRun or FailRun; returns the exit status. The options'
/// directories have been entered and --help and --version answered before.
int RunProgram(const Options& options, Host& host);

/// The run of a command line without options: `arguments` is the command tail.
int RunProgram(const std::vector<std::string>& arguments, Host& host);

/// Enters the options' directories in turn. Returns 0, or kExitUsageError after saying on
/// stderr which one could not be entered.
int EnterDirectories(const Options& options, FileSystem& file_system);

}  // namespace quorvane
