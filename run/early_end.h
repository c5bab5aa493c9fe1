#pragma once

#include <initializer_list>
#include <string_view>

#include "run/run.h"

namespace quorvane {

/// The file a probe opened (and may have created) to see whether it has contents.
struct Probe {
  std::string_view name;
  int number;
  bool created;
};

/// One of the program's own checks ends the run: the bell, the message items (the last one
/// ends its line), `closing` on a line of its own, then the probed file closed and, when the
/// probe created it, erased again. Failures there are reported at the caller's place.
Outcome EndEarly(Run& run, const Probe& probe, std::initializer_list<std::string_view> message,
                 std::string_view closing, const Where& where = Where::current());

}  // namespace quorvane
