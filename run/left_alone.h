// The places of a message file that the censor left alone because another program changed or
// locked them between the read and the write.
#pragma once

#include <cstdint>
#include <string>

#include "engine/replacement.h"
#include "runtime/diagnostics.h"

namespace quorvane {

/// The warning's words, for a place that changed or was locked.
inline constexpr std::string_view kChangedMeanwhile = "changed by another program during the run";
inline constexpr std::string_view kLockHeld = "another program holds a lock on it";

/// How many places of one file are named one by one; the rest get one line together.
inline constexpr int64_t kPlacesNamed = 20;

/// Tells, as warnings, of the places of one file that were left alone.
class LeftAlone {
 public:
  /// For the file at host path `path`, spelt as the host spells it (FileSystem::ShownPath).
  LeftAlone(Diagnostics& diagnostics, std::string path)
      : diagnostics_(diagnostics), path_(std::move(path)) {}

  /// The replacement at 0-based `offset` was not written: `state` says why.
  void Tell(int64_t offset, PlaceState state);
  /// Tells of the places past the first kPlacesNamed, when there were any.
  void Finish();

  int64_t count() const { return count_; }

 private:
  Diagnostics& diagnostics_;
  std::string path_;
  int64_t count_ = 0;
};

}  // namespace quorvane
