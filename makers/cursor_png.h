// Mouse cursors from PNG pictures of four kinds of pixel, the inverse of the
// picture that restool export draws of a cursor:
//   alpha 0, any colour  -> transparent: first mask plane bit 1, second 0
//   opaque (0, 0, 0)     -> black:       0, 0
//   opaque (255, 255, 255) -> white:     0, 1
//   opaque (255, 0, 255) -> inverted:    1, 1
// Pixel (x, y) is bit 7 - (x mod 8) of byte y * (width div 8) + x div 8 of
// each plane. Pixels at x >= 8 * (width div 8) have no mask bits and must be
// transparent; (width div 8) * height must be at most 32 bytes, the planes
// that a cursor file holds.
//
// The hot spot travels in a tEXt chunk with the keyword kHotSpotKeyword and
// the text "X,Y": two decimal integers, each -32768 to 65535, stored as 16-bit
// values (export writes them as signed numbers).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "makers/png_reader.h"

namespace makers {

constexpr char kHotSpotKeyword[] = "HotSpot";

struct HotSpot {
  uint16_t x = 0;
  uint16_t y = 0;
};

// "X,Y" as above; false for anything else.
bool ParseHotSpot(const std::string& text, HotSpot& hotSpot);
// The text of the chunk: both values as signed 16-bit numbers, "X,Y".
std::string HotSpotText(uint16_t x, uint16_t y);

// A cursor's size and mask planes, (width div 8) * height bytes each.
struct CursorPlanes {
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint8_t> first;
  std::vector<uint8_t> second;
};

// Refuses, before any pixel is read, pictures whose planes would exceed 32
// bytes or whose sides do not fit 16 bits.
SizeCheck CursorSizeCheck();

// The planes of a picture; false with `why` naming the first pixel (x, y and
// its RGBA) that is none of the four kinds, or that is opaque where its row
// has no mask bits.
bool CursorPlanesOf(const RgbaPicture& picture, CursorPlanes& planes, std::string& why);

// The hot spot that a cursor PNG gives: `given` when set, else the text
// chunk's, else 0,0. False with `why` when the chunk is there but not "X,Y".
bool CursorHotSpot(const RgbaPicture& picture, const std::optional<HotSpot>& given, HotSpot& hotSpot, std::string& why);

}  // namespace makers
