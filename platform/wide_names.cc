/*
 * Converts names in both directions through code points. WideName decodes one UTF-8 sequence at a
 * time and falls back to the code page table for a byte that starts none, while NarrowName joins
 * surrogate pairs and encodes each resulting code point. Both sides let a lone surrogate through,
 * which is what makes a listed name survive the round trip.
 */
#include "platform/wide_names.h"

#include <cstdint>

namespace quorvane {
namespace {

// Code page 437's upper half, 0x80 to 0xFF.
constexpr std::u16string_view kHighHalf =
    u"ÇüéâäàåçêëèïîìÄÅ"
    u"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    u"áíóúñÑªº¿⌐¬½¼¡«»"
    u"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    u"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    u"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    u"αßΓπΣσµτΦΘΩδ∞φε∩"
    u"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
// WideName indexes the table with byte - 0x80 and no bounds check, so it must cover all 128 upper
// bytes.
static_assert(kHighHalf.size() == 0x80);

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/// The code point of the UTF-8 sequence at the start of `bytes` and its length, or length 0
/// when the bytes there are no UTF-8 (overlong forms and values past U+10FFFF included).
/// Encoded surrogates are taken, so that a lone surrogate written by NarrowName comes back.
struct Decoded {
  char32_t code = 0;
  size_t length = 0;
};

// `bytes` must not be empty, as the lead byte is read unchecked. A byte below 0x80 always decodes
// with length 1, so length 0 implies an upper byte.
Decoded DecodeUtf8(std::string_view bytes) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || length > bytes.size()) return {};
  char32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(byte(i))) return {};
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Indexed by sequence length; a smaller code is overlong. C0 80 yields 0, below 0x80, and is
  // refused.
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF) return {};
  return {code, length};
}

void AppendUtf8(char32_t code, std::string* out) {
  auto put = [out](char32_t value) { out->push_back(static_cast<char>(value)); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

}  // namespace

std::u16string WideName(std::string_view name) {
  std::u16string wide;
  wide.reserve(name.size());
  while (!name.empty()) {
    Decoded decoded = DecodeUtf8(name);
    if (decoded.length == 0) {
      // Only this one byte is consumed, so the next may still begin valid UTF-8. Byte 0x8E takes
      // entry 14, Ä.
      wide.push_back(kHighHalf[static_cast<unsigned char>(name[0]) - 0x80]);
      name.remove_prefix(1);
      continue;
    }
    if (decoded.code >= 0x10000) {
      // U+1F600 leaves offset 0xF600, giving the pair D83D DE00.
      char32_t offset = decoded.code - 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(decoded.code));
    }
    name.remove_prefix(decoded.length);
  }
  return wide;
}

std::string NarrowName(std::u16string_view name) {
  std::string narrow;
  narrow.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    char32_t code = name[i];
    // Only a high unit directly followed by a low one is joined; any other surrogate is encoded
    // alone, so D800 becomes ED A0 80.
    if (IsHighSurrogate(name[i]) && i + 1 < name.size() && IsLowSurrogate(name[i + 1])) {
      code = 0x10000 + ((code - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(code, &narrow);
  }
  return narrow;
}

}  // namespace quorvane
