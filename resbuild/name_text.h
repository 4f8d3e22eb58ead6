// Entry names as text. A stored name is a run of up to 255 bytes with no
// encoding of its own; tools show it as UTF-8.
#pragma once
#include <cstdint>
#include <string>

namespace restool {
// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool IsValidUtf8(const std::string& bytes);
// Appends the code point (below U+10000) in UTF-8.
void AppendUtf8(std::string& out, uint32_t code);
// The name as UTF-8: its bytes when they are valid UTF-8, else each byte as
// the character U+00XX.
std::string NameText(const std::string& bytes);
}  // namespace restool
