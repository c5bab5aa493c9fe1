// The program's lines on stderr, each "quorvane: " and one line of text: why a run failed, and
// warnings about what a run left out. stdout never carries them.
//
// Both kinds are held and written at the run's end, so that on a terminal they never land in
// the middle of the progress display: the failure's explanation right after the failure
// report (before the empty line of the keypress prompt), the warnings after the summary, the
// early end's message or the explanation. A clean run writes nothing. A control byte in a
// line (below 32, or 127), from a name most likely, is written as "?".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/console.h"

namespace quorvane {

class Diagnostics {
 public:
  explicit Diagnostics(ByteSink& err) : err_(err) {}
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  /// A warning: the run goes on and its exit status does not change. `text` is one line
  /// without the prefix and without a line end. Warnings come out in the order given.
  void Warn(std::string_view text);

  /// Why the failure about to be raised happened: what the run was doing, the name as the
  /// program knew it, the host path, the system's reason. Call it right before raising; a
  /// later call replaces an earlier one. A failure that carries its own explanation (the file
  /// services give one) is explained by that one instead.
  void Explain(std::string_view text);

  /// For the failure end: writes the explanation of the failure being reported, `own` when it
  /// is not empty, else the one held from Explain, and forgets the held one.
  void WriteExplanation(std::string_view own = {});
  /// The first explanation written, as it was given (the journal keeps it); "" before one.
  const std::string& written_explanation() const { return written_explanation_; }

  /// For the run's end: writes the warnings held so far and forgets them.
  void WriteWarnings();

 private:
  void WriteLine(std::string_view text);

  ByteSink& err_;
  std::string explanation_;
  std::string written_explanation_;
  std::vector<std::string> warnings_;
};

}  // namespace quorvane
