// A replacement the engine asks for: bytes to be written at a place of the file, provided the
// place still holds what the censor saw there.
#pragma once

#include <cstdint>

#include "engine/letter_case.h"

namespace quorvane {

/// What became of a replacement.
enum class PlaceState : uint8_t {
  kPending,  // not yet tried
  kStored,   // written
  kChanged,  // left alone: the place no longer held what the censor saw there
  kLocked,   // left alone: another program holds a lock on the place
};

/// `length` bytes of `text` to be written at 0-based file `offset`, where the file is expected
/// to hold `expected` (`length` bytes in upper case, compared with the file's bytes upper-cased
/// as the search compares them).
struct Replacement {
  int64_t offset = 0;
  const char* text = nullptr;
  int64_t length = 0;
  const char* expected = nullptr;
  PlaceState state = PlaceState::kPending;
  // The bytes around the place as they stood just before this replacement, from file offset
  // `context_offset`: given when asked for (EngineOptions::context), null where they were not
  // all at hand.
  const char* context = nullptr;
  int64_t context_offset = 0;
  int64_t context_length = 0;
};

/// True when `bytes` (`length` of them) upper-cased are `expected`. Only the letters a to z
/// change case.
inline bool HoldsExpected(const char* bytes, const char* expected, int64_t length) {
  for (int64_t i = 0; i < length; ++i) {
    if (Folded(static_cast<unsigned char>(bytes[i])) != static_cast<unsigned char>(expected[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace quorvane
