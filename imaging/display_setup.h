// The display parameters that the application's display set-up fills before
// the first image is loaded, and that must stay unchanged while device images
// exist (a device image's rows are valid only under the values with which
// they were filled). They start as zero, PackRow as empty.
//
// A device row holds DisplayPlanes planes of ceil(width * DisplayBitsPerPixel
// / 8) bytes each; how PackRow lays pixels out within and across the planes is
// the display's affair.
#pragma once
#include <cstdint>

extern uint16_t DisplayPlanes;
extern uint16_t DisplayBitsPerPixel;

// The colour map that the BMP decoder hands to PackRow: for each image colour
// index i below entryCount, the display colour chosen for it.
struct ColourMap {
  uint16_t entryCount;
  uint8_t deviceIndex[256];
};

// On return deviceRow (RowSize bytes) holds the row in the device layout,
// pixel i in display colour map.deviceIndex[pixels[i]]; pixels holds
// pixelCount image colour indices, left to right.
using PackRowProc = void (*)(const uint8_t* pixels, uint8_t* deviceRow, uint16_t pixelCount, const ColourMap& map);
extern PackRowProc PackRow;

// The 256-colour display's palette: red, green, blue, each 0 to 63. All zero
// until the display set-up fills it.
extern uint8_t DisplayPalette[256][3];
