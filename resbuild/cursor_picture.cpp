/*
 * Turns one row of a stored cursor's two mask planes into palette indices; the second plane's
 * bytes follow the first's in the record, and each row takes width div 8 bytes of each plane.
 */
#include "resbuild/cursor_picture.h"

#include <algorithm>
#include <cstring>

namespace restool {

PngPalette CursorPalette() { return PngPalette{{{0, 0, 0}, {0, 0, 0}, {255, 255, 255}, {255, 0, 255}}, {0}}; }

void CursorRow(const MouseCursor& cursor, uint32_t y, uint8_t* row) {
  // Index by first plane bit * 2 + second plane bit.
  static constexpr uint8_t kIndex[4] = {1, 2, 0, 3};
  // Every index starts at 0, transparent, so pixels that no mask bit reaches stay transparent
  // after the early returns.
  std::memset(row, 0, cursor.width);
  const size_t rowBytes = cursor.width / 8;
  const size_t planeBytes = cursor.MaskSize() / 2;  // what the record holds, whatever width x height says
  if (!cursor.mask || rowBytes == 0) return;
  const size_t rowStart = static_cast<size_t>(y) * rowBytes;
  if (rowStart >= planeBytes) return;
  // Example: width 16, 5 bytes per plane, y = 2: rowStart 4, bytes 1, so only pixels 0 to 7 come
  // from the mask.
  const size_t bytes = std::min(rowBytes, planeBytes - rowStart);
  const uint8_t* first = cursor.mask + rowStart;
  const uint8_t* second = cursor.mask + planeBytes + rowStart;
  for (size_t b = 0; b < bytes; ++b) {
    for (int bit = 0; bit < 8; ++bit) {
      const int f = (first[b] >> (7 - bit)) & 1;
      const int s = (second[b] >> (7 - bit)) & 1;
      row[b * 8 + bit] = kIndex[f * 2 + s];
    }
  }
}

}  // namespace restool
