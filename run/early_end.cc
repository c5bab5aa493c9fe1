#include "run/early_end.h"

namespace quorvane {

Outcome EndEarly(Run& run, int number, std::initializer_list<std::string_view> message,
                 std::string_view closing, const Where& where) {
  run.console.RingBell();
  for (const std::string_view* item = message.begin(); item != message.end(); ++item) {
    run.console.PrintText(*item, item + 1 == message.end());
  }
  run.console.PrintText(closing, true);
  run.files.CloseFile(number, where);
  return Outcome::kEarlyEnd;
}

}  // namespace quorvane
