#pragma once

#include <string>
#include <vector>

#include "run/run.h"

namespace quorvane {

/// How a censor run that was not failed ended, and its summary's figures.
struct RunResult {
  Outcome outcome = Outcome::kSummary;
  RunTotals totals;
};

/// The whole censor run: the title, the word list, single-file mode for a non-empty command
/// tail or board mode for an empty one, then the summary. Failures are raised, never handled
/// here (a hint may be added to the warnings on their way out).
RunResult RunCensor(RunServices& run, const RunSettings& settings,
                    const std::vector<std::string>& arguments);

}  // namespace quorvane
