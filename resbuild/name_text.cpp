/*
 * Checks a name's bytes as UTF-8 and, where they fail, encodes each byte as the code point of the
 * same value.
 */
#include "resbuild/name_text.h"

namespace restool {

bool IsValidUtf8(const std::string& s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<uint8_t>(s[i]);
    size_t more;
    uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3, code = c & 0x07;
    } else {
      return false;
    }
    // Fails when fewer than `more` bytes follow the lead: with n - i = 2, a three-byte lead has
    // one byte left.
    if (more >= n - i) return false;
    for (size_t k = 1; k <= more; ++k) {
      const auto d = static_cast<uint8_t>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, below 0x800, so it is overlong and refused.
    if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += more + 1;
  }
  return true;
}

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string NameText(const std::string& bytes) {
  if (IsValidUtf8(bytes)) return bytes;
  std::string utf8;
  // Example: a lone byte 0xE9 is not valid UTF-8 and becomes C3 A9.
  for (char ch : bytes) AppendUtf8(utf8, static_cast<uint8_t>(ch));
  return utf8;
}

}  // namespace restool
