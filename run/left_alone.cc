#include "run/left_alone.h"

namespace quorvane {
namespace {

// The name as it can be shown on a terminal: a control byte stands as '?'.
std::string Shown(const std::string& name) {
  std::string shown = name;
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  return shown;
}

}  // namespace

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
