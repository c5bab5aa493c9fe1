#include "run/left_alone.h"

#include "runtime/text.h"

namespace quorvane {

void LeftAlone::Tell(int64_t offset, PlaceState state) {
  ++count_;
  if (count_ > kPlacesNamed) return;
  std::string text = Shown(path_) + ": offset " + std::to_string(offset) + " left alone: ";
  text += kChangedMeanwhile;
  if (state == PlaceState::kLocked) {
    text += " (";
    text += kLockHeld;
    text += ")";
  }
  diagnostics_.Warn(text);
}

void LeftAlone::Finish() {
  if (count_ <= kPlacesNamed) return;
  diagnostics_.Warn(Shown(path_) + ": " + std::to_string(count_ - kPlacesNamed) +
                    " more places left alone: " + std::string(kChangedMeanwhile));
}

}  // namespace quorvane
