/*
 * Finds the palette entry closest to a colour. It searches the fixed 16-entry table or the
 * display's palette, chosen by how many entries the caller asks for.
 */
#include "imaging/colour_match.h"

#include "imaging/display_setup.h"

const uint8_t DefaultPalette[16][3] = {
    {0, 0, 0},    {0, 0, 40}, {0, 40, 0}, {0, 40, 40}, {40, 7, 7},   {40, 0, 40}, {40, 30, 0},  {49, 49, 49},
    {26, 26, 26}, {0, 0, 63}, {9, 63, 9}, {0, 63, 63}, {63, 10, 10}, {44, 0, 63}, {63, 63, 18}, {63, 63, 63},
};

uint8_t NearestColour(int16_t count, uint8_t red, uint8_t green, uint8_t blue) {
  const uint8_t(*palette)[3] = count <= 16 ? DefaultPalette : DisplayPalette;
  if (count > 256) count = 256;
  const int32_t r = red >> 2, g = green >> 2, b = blue >> 2;
  uint8_t best = 0;
  // This start exceeds any real distance, which is at most 3 * 63 * 63 = 11907, so entry 0 is
  // taken whenever count is at least 1.
  int32_t bestDistance = (1 << 28) - 1;
  for (int16_t i = 0; i < count; ++i) {
    const int32_t dr = palette[i][0] - r, dg = palette[i][1] - g, db = palette[i][2] - b;
    const int32_t d = dr * dr + dg * dg + db * db;
    if (d <= bestDistance) {  // the last of equally near entries wins
      best = static_cast<uint8_t>(i);
      bestDistance = d;
    }
  }
  return best;
}
