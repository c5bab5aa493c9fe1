// The run's display of its files and the figures of its summary: the one writer of both, the
// percentage fields shown while a file is censored among them.
#pragma once

#include <cstdint>
#include <string>

#include "run/run.h"
#include "runtime/failure.h"

namespace quorvane {

/// What censoring one file came to.
struct BoardOutcome {
  int64_t bytes = 0;       // its length when it was opened (0: passed as empty)
  int64_t replaced = 0;    // places replaced
  int64_t left_alone = 0;  // places another program changed or locks, not replaced
};

/// The progress column of single-file mode: one blank after the name, but never past W - 3 so
/// that a long name cannot end the run.
int64_t SingleFileProgressColumn(const std::string& tail, int width);

class Report {
 public:
  /// The percentage field of the file under way, at its progress column, for those who follow
  /// the file's progress (the censor passes, a worker's record played back, the wait for a
  /// worker's scan). `site` is where the caller shows the field: the address a field that
  /// cannot be placed reports.
  class Field {
   public:
    Field(Console& console, int64_t column) : console_(console), column_(column) {}
    /// The figure `percentage`.
    void Show(int32_t percentage, const Where& site = Where::current());
    /// The figure `percentage` once for each of `count` blocks that show it.
    void ShowEach(int32_t percentage, int64_t count, const Where& site = Where::current());

   private:
    Console& console_;
    int64_t column_;
  };

  /// `progress_fields`: whether the percentage fields are shown (--progress=none: not).
  Report(Console& console, bool progress_fields)
      : console_(console), progress_fields_(progress_fields) {}

  /// The title: an empty line, the program's name and credit, an empty line.
  void Title();
  /// "Loading boards": then the tally of the boards listed, counted as the run's board files.
  void StartListing();
  void Listed();
  void EndListing();
  /// On the screen the title and a file's name are shown as soon as they are written: a slow
  /// read after them never leaves the screen blank.
  /// "Analyzing : " and the board's name as listed; returns the column of its progress field:
  /// 27, or past a longer name with one blank between, leaving room for a field.
  int64_t StartBoard(const std::string& listed);
  /// The same for the single file named `tail`, shown in upper case, the run's one board file.
  int64_t StartFile(const std::string& tail);
  /// The end of a file's progress: a move to `column`, then "100%" with line end (after a
  /// blank when the percentage fields are left out from a stream, so that the name and the
  /// figure stay apart); `outcome` is counted in the totals.
  void FileDone(int64_t column, const BoardOutcome& outcome);
  /// The summary of the totals, between two rules.
  void Summary();

  const RunTotals& totals() const { return totals_; }

 private:
  // "Analyzing : " and the file's `name` (`listed`: as PrintName takes it), shown at once.
  void ShowName(const std::string& name, bool listed = true);
  // What is written so far, on the screen now (to a stream it is written when due).
  void ShowNow();

  Console& console_;
  bool progress_fields_;
  RunTotals totals_;
};

}  // namespace quorvane
