#pragma once

#include <initializer_list>
#include <string_view>

#include "run/run.h"

namespace quorvane {

/// One of the program's own checks ends the run: the bell, the message items (the last one
/// ends its line), `closing` on a line of its own, then the probed file `number` closed when
/// the probe opened it. Probes create nothing, so nothing is erased. Failures there are
/// reported at the caller's place.
Outcome EndEarly(RunServices& run, int number, std::initializer_list<std::string_view> message,
                 std::string_view closing, const Where& where = Where::current());

}  // namespace quorvane
