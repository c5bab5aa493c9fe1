#include "runtime/run_end.h"

namespace quorvane {
namespace {

constexpr std::string_view kPrompt = "Hit any key to return to system";
constexpr int kPauseOuter = 200;
constexpr int kPauseInner = 1000;

// The fixed pause before the key is read; volatile so that it is really counted.
void Pause() {
  volatile int steps = 0;
  for (int i = 0; i < kPauseOuter; ++i) {
    for (int j = 0; j < kPauseInner; ++j) steps = steps + 1;
  }
}

}  // namespace

int ExitStatusFor(FailureCode code) { return code < 126 ? code : 125; }

int RunEnd::EndRun(int status, const Where& where) {
  try {
    files_.CloseAll(where);
  } catch (const Failure& failure) {
    return FailRun(Failure(failure.code(), CallSite::From(where), failure.explanation()));
  }
  console_.Flush();
  diagnostics_.WriteWarnings();
  RestoreRunSettings();
  return status;
}

int RunEnd::FailRun(const Failure& failure) {
  FailureCode last = failure.code();
  Report(failure, failure.site());
  for (;;) {
    try {
      files_.CloseAll();
      break;
    } catch (const Failure& during_end) {
      last = during_end.code();
      Report(during_end, failure.site());
    }
  }
  diagnostics_.WriteWarnings();
  if (console_handles_.stdin_is_console && console_handles_.stdout_is_console) {
    Prompt();
  }
  RestoreRunSettings();
  return ExitStatusFor(last);
}

void RunEnd::Report(const Failure& failure, CallSite site) {
  console_.WriteRaw(FailureReport(failure.code(), site));
  diagnostics_.WriteExplanation(failure.explanation());
}

// The prompt is shown again whenever the terminal was resized or the program continued while
// it waits; nothing of the run's progress line comes back after it.
void RunEnd::Prompt() {
  console_.WriteRaw("\r\n");
  console_.ShowPrompt(kPrompt);
  Pause();
  WaitForKey([this] {
    console_.Relayout(MeasureScreen().width);
    console_.Flush();
  });
  console_.EndPrompt();
}

}  // namespace quorvane
