/*
 * Answers a request for help or for the version with a fixed text built into the program, so
 * neither depends on a file that could be absent. AnswerUsage takes the text from UsageText,
 * writes it straight to the stdout descriptor and closes that descriptor, then folds both results
 * into one exit status. Since stdout is gone afterwards, the answer has to be the last thing the
 * process prints there.
 */
#include "run/usage.h"

#include <errno.h>
#include <unistd.h>

#include "platform/standard_streams.h"
#include "run/version.h"

namespace quorvane {
namespace {

constexpr std::string_view kHelpText =
    R"(Usage: quorvane [OPTION]... [--] [NAME...]
Censor every board file of the message base, or the one file the NAMEs name.

QUORVANE censors a Telegard message base in place: every occurrence of each word
listed in QUORVANE.TXT is overwritten by a beep word of the same length ("BEP",
"BEEP", ...), so no file changes size. Run it in the board's main directory.

Options:
  -C, --directory=DIR  run in DIR, as if started there
  -n, --dry-run        do everything but write: the same output and exit
                       status, and no file is created, changed or erased
      --journal=FILE   write a journal of every replacement to FILE, a new
                       file; in a directory, to a new file named by the time
      --undo=FILE      take back the run of the journal FILE (with -n: only say
                       what would be restored)
  -j, --jobs=N         read and scan up to N board files at once (default: one
                       a core, up to 8); the output is always that of one
      --progress=MODE  the progress display: 'bar' (default) or 'none'
      --as-root        started as root, stay root on a base that another user
                       owns (else the run takes that user's place)
  -w, --whole-words    censor a word only where it stands alone: no letter or
                       digit (code page 437 letters too) just before or after
      --except=FILE    leave every place that lies inside a word listed in
                       FILE (one a line, as QUORVANE.TXT): "classic" for "ass"
      --max-words=N    take up to N words from QUORVANE.TXT (default 20)
      --list           instead of the display, a line per place replaced:
                       NAME:OFFSET: BEFORE -> AFTER, then the summary
      --utf8-words     read UTF-8 words (from a Linux editor) as code page 437,
                       which the boards use; a character it lacks is refused
  -h, --help           show this text and exit
  -V, --version        show the version and exit
  --                   end the options: a file named -x is reached as -- -x
                       or as ./-x

Modes:
  no NAME        board mode: the message path is read from STATUS.DAT, and every
                 *.BRD file there is censored.
  NAME ...       single-file mode: the words, joined by blanks into one name,
                 upper-cased, name one file. A missing or empty file ends the
                 run early.

Files (in the current directory, names found in any case):
  QUORVANE.TXT   the word list: one word per line, at most 20 words of 3 or more
                 characters (--max-words); words match anywhere, with no word
                 boundaries unless -w is given.
  STATUS.DAT     Telegard's status file, read for the message path (board mode).
  *.BRD          the message board files, changed in place.

Environment:
  QUORVANE_DRIVE_<letter>   the directory that stands for a DOS drive letter in
                 paths such as C:\TG\MSGS\ (e.g. QUORVANE_DRIVE_C=$HOME/dos).

Exit status:
  0       the run finished and printed its summary; --undo restored every place
  1       the run ended early (no word list, the file missing or empty,
          STATUS.DAT missing or empty)
  2       the command line cannot be run (an unknown option, a bad argument, a
          directory that cannot be entered, an existing journal, a bad journal,
          or, started as root, a base or journal that others can write)
  3       --undo left places that hold other bytes now (listed on stderr)
  5-76    a failure: the code of its report (53 File not found, ...)
  74      --help or --version could not write to stdout (74 is no failure code)

Try a new word list with -n --journal=DIR first; a journaled run can be taken
back with --undo. See quorvane(1).
)";

// QUORVANE_RELEASE must expand to a string literal, because adjacent literals are joined at
// compile time; a constant variable would not build here.
constexpr std::string_view kVersionText =
    "quorvane " QUORVANE_RELEASE "\n"
    "Copyright (C) 2026 The QUORVANE developers.\n"
    "License MIT: <https://opensource.org/license/mit>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

}  // namespace

// Copies the constant into a string the caller owns. Without a default label, compilers can warn
// when a new enumerator has no case.
std::string UsageText(UsageRequest request) {
  switch (request) {
    case UsageRequest::kHelp:
      return std::string(kHelpText);
    case UsageRequest::kVersion:
      return std::string(kVersionText);
    case UsageRequest::kNone:
      // kNone leaves the switch for the empty string below, as would a value outside the
      // enumerators.
      break;
  }
  return {};
}

// Closes stdout whatever the request, even for kNone, so call it once: a second close of the same
// descriptor fails with EBADF and turns the result into 74.
int AnswerUsage(UsageRequest request) {
  // The result is kept rather than returned at once, so that the close below also runs after a
  // failed write.
  bool written = WriteAllTo(kStandardOutput, UsageText(request));
  // close() reports what a delayed write could not do; EINTR leaves the descriptor closed.
  bool closed = close(kStandardOutput) == 0 || errno == EINTR;
  // Success needs both: a text written whole whose close then fails with EIO still gives 74.
  return written && closed ? 0 : kExitUsageNotWritten;
}

}  // namespace quorvane
