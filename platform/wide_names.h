// File names between the program's bytes and the UTF-16 of the Windows file API.
//
// A name's bytes are read as UTF-8 where they form UTF-8, and each byte that does not as its
// code page 437 character: a name typed in a UTF-8 console and a name written by a DOS program
// in STATUS.DAT both reach the file meant. A name the system gives back is written as UTF-8;
// a lone surrogate (which Windows allows in names) is written as the three bytes that encode it,
// so that every name listed can be opened again by the bytes it was listed under.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

std::u16string WideName(std::string_view name);
std::string NarrowName(std::u16string_view name);

}  // namespace quorvane
