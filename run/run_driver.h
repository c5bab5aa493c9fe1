#pragma once

#include <string>
#include <vector>

#include "run/run.h"

namespace quorvane {

/// The whole censor run: the title, the word list, single-file mode for a non-empty command
/// tail or board mode for an empty one, then the summary. Failures are raised, never handled
/// here (a hint may be added to the warnings on their way out).
Outcome RunCensor(Run& run, const std::vector<std::string>& arguments);

/// The progress column of single-file mode: one blank after the name, but never past W - 3 so
/// that a long name cannot end the run.
int64_t SingleFileProgressColumn(const std::string& tail, int width);

}  // namespace quorvane
