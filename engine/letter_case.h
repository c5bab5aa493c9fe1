// The one case rule of the program: the letters a to z and A to Z; every other byte, code page
// 437 letters included, has no other case.
#pragma once

namespace quorvane {

/// a to z as A to Z; every other byte as it is.
inline constexpr unsigned char Folded(unsigned char c) {
  return static_cast<unsigned char>(c - 'a') < 26 ? static_cast<unsigned char>(c - 32) : c;
}

}  // namespace quorvane
