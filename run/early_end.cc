#include "run/early_end.h"

namespace quorvane {

Outcome EndEarly(Run& run, const Probe& probe, std::initializer_list<std::string_view> message,
                 std::string_view closing, const Where& where) {
  run.console.RingBell();
  for (const std::string_view* item = message.begin(); item != message.end(); ++item) {
    run.console.PrintText(*item, item + 1 == message.end());
  }
  run.console.PrintText(closing, true);
  run.files.CloseFile(probe.number, where);
  if (probe.created) run.files.EraseFile(probe.name, where);
  return Outcome::kEarlyEnd;
}

}  // namespace quorvane
