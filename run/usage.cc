#include "run/usage.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

namespace quorvane {
namespace {

constexpr std::string_view kHelpOption = "--help";
constexpr std::string_view kVersionOption = "--version";

constexpr std::string_view kHelpText =
    R"(Usage: quorvane            censor every board file of the message base
       quorvane FILE       censor one file
       quorvane --help | --version

QUORVANE censors a Telegard message base in place: every occurrence of each word
listed in QUORVANE.TXT is overwritten by a beep word of the same length ("BEP",
"BEEP", ...), so no file changes size. Run it in the board's main directory.

Modes:
  no arguments   board mode: the message path is read from STATUS.DAT, its *.BRD
                 files are listed into QUORVANE.XXX (erased after reading) and
                 each board file is censored.
  FILE ...       single-file mode: the arguments, joined by blanks, upper-cased,
                 name one file. A missing or empty FILE ends the run early.

Files (in the current directory, names found in any case):
  QUORVANE.TXT   the word list: one word per line, at most 20 words of 3 or more
                 characters; words match anywhere, with no word boundaries.
  STATUS.DAT     Telegard's status file, read for the message path (board mode).
  QUORVANE.XXX   the temporary listing of board files (board mode).
  *.BRD          the message board files, changed in place.

Environment:
  QUORVANE_DRIVE_<letter>   the directory that stands for a DOS drive letter in
                 paths such as C:\TG\MSGS\ (e.g. QUORVANE_DRIVE_C=$HOME/dos).

Exit status:
  0       the run finished and printed its summary
  1       the run ended early (no word list, the file missing or empty,
          STATUS.DAT missing or empty)
  5-76    a failure: the code of its report (53 File not found, ...)
  74      --help or --version could not write to stdout (74 is no failure code)

There are no other options: any other argument, "--foo" included, is a file
name. A file named --help is reached as ./--help. Back up the message base
first; see quorvane(1).
)";

std::string VersionText() { return std::string("quorvane ") + QUORVANE_RELEASE + "\n"; }

/// Writes all of `text` to stdout, retrying interrupted and partial writes.
bool WriteAll(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

UsageRequest UsageRequestFor(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) return UsageRequest::kNone;
  if (arguments[0] == kHelpOption) return UsageRequest::kHelp;
  if (arguments[0] == kVersionOption) return UsageRequest::kVersion;
  return UsageRequest::kNone;
}

std::string UsageText(UsageRequest request) {
  switch (request) {
    case UsageRequest::kHelp:
      return std::string(kHelpText);
    case UsageRequest::kVersion:
      return VersionText();
    case UsageRequest::kNone:
      break;
  }
  return {};
}

int AnswerUsage(UsageRequest request) {
  // A reader that went away is a failed write, not a death by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  bool written = WriteAll(UsageText(request));
  // close() reports what a delayed write could not do; EINTR leaves the descriptor closed.
  bool closed = close(STDOUT_FILENO) == 0 || errno == EINTR;
  return written && closed ? 0 : kExitUsageNotWritten;
}

}  // namespace quorvane
