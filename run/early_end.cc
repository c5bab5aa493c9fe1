/*
 * Winds up a run on the console, then closes the probed file and returns the early end as an
 * ordinary outcome.
 */
#include "run/early_end.h"

#include "run/place_list.h"

namespace quorvane {

Outcome EndEarly(RunServices& run, int number, std::initializer_list<std::string_view> message,
                 std::string_view closing, const Where& where) {
  if (run.place_list != nullptr) run.place_list->Reveal(run.console);
  run.console.RingBell();
  for (const std::string_view* item = message.begin(); item != message.end(); ++item) {
    // With three items the flag goes false, false, true; an empty message prints nothing here.
    run.console.PrintText(*item, item + 1 == message.end());
  }
  run.console.PrintText(closing, true);
  run.files.CloseFile(number, where);
  return Outcome::kEarlyEnd;
}

}  // namespace quorvane
