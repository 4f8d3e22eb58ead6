// A stored mouse cursor drawn as palette indices, for PNG files and pages.
//   Palette: 0 transparent, 1 black, 2 white, 3 (255, 0, 255) for "inverted".
//   Pixel (x, y), from bit 7 - (x mod 8) of byte y * (width div 8) + x div 8 of
//   each mask plane: first plane 1 and second 0 -> 0; both 0 -> 1;
//   first 0 and second 1 -> 2; both 1 -> 3. Pixels without mask bits
//   (x >= 8 * (width div 8), bytes past the stored planes, or no mask at all)
//   are 0.
#pragma once
#include <cstdint>

#include "records/kit_records.h"
#include "resbuild/png_writer.h"

namespace restool {

PngPalette CursorPalette();

// Fills `row` with the cursor's `width` indices of row `y` (y < height).
void CursorRow(const MouseCursor& cursor, uint32_t y, uint8_t* row);

}  // namespace restool
