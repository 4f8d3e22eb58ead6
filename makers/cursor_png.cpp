/*
 * Turns a decoded RGBA picture into a cursor's two mask planes and its hot spot, and reads and
 * writes the "X,Y" hot-spot text. CursorPlanesOf first runs the lambda that CursorSizeCheck gives,
 * then sorts each pixel into one of four kinds and sets its bits in a fresh CursorPlanes.
 * CursorHotSpot takes a given hot spot first, then the first text chunk with the hot-spot keyword,
 * else 0,0.
 */
#include "makers/cursor_png.h"

#include <cstdlib>

namespace makers {
namespace {

constexpr uint32_t kPlaneBytes = 32;

// Takes an optional sign and 1 to 6 digits, which keeps strtol in range. Values from -32768 to
// 65535 are kept as 16 bits, so "-1" is stored as 65535.
bool ParseCoordinate(const std::string& text, uint16_t& value) {
  if (text.empty()) return false;
  size_t at = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (at == text.size() || text.size() - at > 6) return false;
  for (size_t i = at; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v < -32768 || v > 65535) return false;
  value = static_cast<uint16_t>(v);
  return true;
}

std::string Rgba(const uint8_t* p) {
  return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ", " +
         std::to_string(p[3]) + ")";
}

}  // namespace

// The split is at the first comma, so a second comma lands in y's text and fails its digit check;
// hotSpot is written only when both parts parse.
bool ParseHotSpot(const std::string& text, HotSpot& hotSpot) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  HotSpot parsed;
  if (!ParseCoordinate(text.substr(0, comma), parsed.x) || !ParseCoordinate(text.substr(comma + 1), parsed.y))
    return false;
  hotSpot = parsed;
  return true;
}

// The int16_t casts print 65535 as -1. ParseHotSpot reads that back to the same 16-bit value.
std::string HotSpotText(uint16_t x, uint16_t y) {
  return std::to_string(static_cast<int16_t>(x)) + "," + std::to_string(static_cast<int16_t>(y));
}

SizeCheck CursorSizeCheck() {
  return [](uint32_t width, uint32_t height, std::string& why) {
    if (width > 65535 || height > 65535) {
      why = "its " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels do not fit a cursor's 16-bit width and height";
      return false;
    }
    // Width div 8 drops the remainder. For example, 12 x 20 needs 1 * 20 = 20 bytes and passes, 16
    // x 16 needs exactly 32, and 16 x 17 needs 34 and fails.
    const uint32_t plane = width / 8 * height;
    if (plane > kPlaneBytes) {
      why = "its " + std::to_string(width) + " x " + std::to_string(height) + " mask planes need " +
            std::to_string(plane) + " bytes each, more than the 32 that a cursor holds";
      return false;
    }
    return true;
  };
}

bool CursorPlanesOf(const RgbaPicture& picture, CursorPlanes& planes, std::string& why) {
  if (!CursorSizeCheck()(picture.width, picture.height, why)) return false;
  // masked is the first x that has no mask bits; for width 12 it is 8.
  const uint32_t rowBytes = picture.width / 8;
  const uint32_t masked = rowBytes * 8;
  CursorPlanes out;
  out.width = static_cast<uint16_t>(picture.width);
  out.height = static_cast<uint16_t>(picture.height);
  out.first.assign(size_t{rowBytes} * picture.height, 0);
  out.second.assign(out.first.size(), 0);
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = &picture.rgba[(size_t{y} * picture.width + x) * 4];
      int first, second;
      // Alpha 0 is transparent whatever its colour; any alpha from 1 to 254 matches none of the
      // kinds and fails.
      if (p[3] == 0) {
        first = 1, second = 0;
      } else if (p[3] == 255 && p[0] == 0 && p[1] == 0 && p[2] == 0) {
        first = 0, second = 0;
      } else if (p[3] == 255 && p[0] == 255 && p[1] == 255 && p[2] == 255) {
        first = 0, second = 1;
      } else if (p[3] == 255 && p[0] == 255 && p[1] == 0 && p[2] == 255) {
        first = 1, second = 1;
      } else {
        why = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " + Rgba(p) +
              ", which is none of transparent (alpha 0), black, white and inverted (255, 0, 255)";
        return false;
      }
      // A pixel's kind is checked before this test, so `why` names the first failing pixel in row
      // order, for either reason.
      if (x >= masked) {
        if (p[3] != 0) {
          why = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " + Rgba(p) +
                ", opaque where its row has no mask bits (a cursor " + std::to_string(picture.width) +
                " pixels wide has them for x below " + std::to_string(masked) + ")";
          return false;
        }
        continue;
      }
      const size_t at = size_t{y} * rowBytes + x / 8;
      // x mod 8 of 0 maps to bit 7: the leftmost pixel goes in the high bit.
      const auto bit = static_cast<uint8_t>(0x80u >> (x % 8));
      if (first) out.first[at] |= bit;
      if (second) out.second[at] |= bit;
    }
  }
  // The caller's planes change only on success.
  planes = std::move(out);
  return true;
}

bool CursorHotSpot(const RgbaPicture& picture, const std::optional<HotSpot>& given, HotSpot& hotSpot,
                   std::string& why) {
  if (given) {
    hotSpot = *given;
    return true;
  }
  hotSpot = HotSpot{};
  // Only the first chunk with the keyword counts. On a parse failure hotSpot stays 0,0, and `why`
  // quotes at most 40 characters of the text.
  for (const auto& [keyword, text] : picture.texts) {
    if (keyword != kHotSpotKeyword) continue;
    if (!ParseHotSpot(text, hotSpot)) {
      why = std::string("its ") + kHotSpotKeyword + " text \"" + text.substr(0, 40) +
            "\" is not two integers X,Y of -32768 to 65535";
      return false;
    }
    return true;
  }
  return true;
}

}  // namespace makers
