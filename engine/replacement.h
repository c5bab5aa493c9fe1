// A replacement the engine asks for: bytes to be written at a place of the file.
#pragma once

#include <cstdint>

namespace quorvane {

/// `length` bytes of `text` to be written at 0-based file `offset`.
struct Replacement {
  int64_t offset = 0;
  const char* text = nullptr;
  int64_t length = 0;
};

}  // namespace quorvane
