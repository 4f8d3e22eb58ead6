// Nearest-colour matching against the display's palettes.
#pragma once
#include <cstdint>

// The fixed 16-colour palette, red, green, blue, each 0 to 63.
extern const uint8_t DefaultPalette[16][3];

// The index, 0 to count - 1, of the palette entry nearest to the 8-bit colour
// (red, green, blue), each first scaled to 6 bits by dropping its two low
// bits. count <= 16 searches DefaultPalette, count >= 17 DisplayPalette.
// Distance is the squared Euclidean one; among equally near entries the
// highest index wins. A count below 1 gives 0; above 256 is taken as 256.
uint8_t NearestColour(int16_t count, uint8_t red, uint8_t green, uint8_t blue);
