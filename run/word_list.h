#pragma once

#include "run/run.h"

namespace quorvane {

inline constexpr size_t kMaxWords = 20;

/// Loads QUORVANE.TXT into run.word_list: one word per line, upper-cased, nothing trimmed;
/// reading stops at the first line shorter than 3 characters, at the end of the file, or after
/// the 20th word. A list of 2 bytes or less has no contents: the bell, two lines, and
/// kEarlyEnd (the probe's file is erased only when the probe created it).
Outcome LoadWordList(Run& run);

}  // namespace quorvane
