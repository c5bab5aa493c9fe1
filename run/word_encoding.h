// Word-list lines saved as UTF-8 (by a Linux editor), while the boards are code page 437.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

/// True when `text` holds a byte past ASCII and reads as UTF-8 throughout.
bool IsUtf8BeyondAscii(std::string_view text);

/// `text`, UTF-8, in code page 437 in `cp437`; false, with the first character that code page
/// 437 has no byte for in `missing` (as UTF-8, with its U+ number), when there is one.
bool Utf8ToCp437(std::string_view text, std::string* cp437, std::string* missing);

}  // namespace quorvane
