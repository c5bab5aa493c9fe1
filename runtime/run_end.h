// The two ends of every run: EndRun after the summary or an early end, FailRun after a failure.
// Both close every open file and put back the run's settings; they return the exit status for
// main to return.
#pragma once

#include "platform/terminal.h"
#include "runtime/console.h"
#include "runtime/diagnostics.h"
#include "runtime/failure.h"
#include "runtime/files.h"

namespace quorvane {

/// Exit statuses: 0 after the summary, 1 after one of the program's own checks ended the run,
/// the failure code after a failure (125 for a code of 126 or more).
inline constexpr int kExitSummary = 0;
inline constexpr int kExitEarlyEnd = 1;
int ExitStatusFor(FailureCode code);

class RunEnd {
 public:
  RunEnd(Console& console, Files& files, Diagnostics& diagnostics, ConsoleHandles console_handles)
      : console_(console),
        files_(files),
        diagnostics_(diagnostics),
        console_handles_(console_handles) {}

  /// The normal end: every file closed (a close that fails is reported through FailRun at the
  /// place of this call), the warnings written to stderr, the settings put back. Returns
  /// `status`, or the failure's status.
  int EndRun(int status, const Where& where = Where::current());

  /// The failure end: the report straight to stdout and its explanation to stderr, every file
  /// closed (each further failure reported and explained at the first one's place), the
  /// warnings, the keypress prompt when stdin and stdout are both the console, the settings
  /// put back. Returns the exit status of the last failure.
  int FailRun(const Failure& failure);

 private:
  void Report(const Failure& failure, CallSite site);
  void Prompt();

  Console& console_;
  Files& files_;
  Diagnostics& diagnostics_;
  ConsoleHandles console_handles_;
};

}  // namespace quorvane
