// The answers to --help and --version.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

enum class UsageRequest { kNone, kHelp, kVersion };

/// Exit status when the usage text or the version line could not be written whole to stdout
/// (stdout closed, full, or a broken pipe). 74 is EX_IOERR of <sysexits.h>; no failure of the
/// run has that code.
inline constexpr int kExitUsageNotWritten = 74;

/// The text that the request prints, LF line ends, ending with a line end.
std::string UsageText(UsageRequest request);

/// Writes the request's text to stdout and closes stdout. Touches no file. Returns 0, or
/// kExitUsageNotWritten when a write or the close failed; nothing is written to stderr.
int AnswerUsage(UsageRequest request);

}  // namespace quorvane
