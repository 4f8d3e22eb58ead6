// The display set-ups of the loading programs: each fills DisplayPlanes,
// DisplayBitsPerPixel and PackRow (and for vga256 DisplayPalette), and can
// turn a device row back into display colour indices.
//
// Device row layouts for a row of width w:
//   mono:   1 plane of 1 bit. Pixel x is bit 7 - (x mod 8) of byte x div 8,
//           set when the display colour index is odd.
//   ega16:  4 planes of 1 bit, one after the other, each ceil(w / 8) bytes.
//           Plane p holds bit p of the display colour index, leftmost pixel in
//           the most significant bit.
//   vga256: 1 plane of 8 bits; byte x is the display colour index.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/display_setup.h"

namespace display {

enum class Kind { Mono, Ega16, Vga256 };

// "mono", "ega16" or "vga256".
bool ParseKind(const std::string& name, Kind& kind);
const char* KindName(Kind kind);

// Fills the display parameters for `kind`; for vga256 also DisplayPalette:
// 0-15 DefaultPalette, 16 + 36r + 6g + b the colour cube with levels
// (63c + 2) div 5, 232 + k the grey ((k + 1) * 63 + 12) div 25.
void Install(Kind kind);
Kind Installed();

// What Install and LoadPaletteFile set: the display kind, DisplayPlanes,
// DisplayBitsPerPixel, PackRow and DisplayPalette. A caller that installs a
// display for a while (a library call) takes them first and sets them back.
struct Settings {
  Kind kind;
  uint16_t planes;
  uint16_t bitsPerPixel;
  PackRowProc packRow;
  uint8_t palette[256][3];
};
Settings Current();
void Restore(const Settings& settings);

// Replaces all 256 DisplayPalette entries from a JASC-PAL text file of 256
// entries of 8-bit values (each taken >> 2) or a 768-byte file of 6-bit
// values. Anything else is refused: false, with the reason in `error`, and
// DisplayPalette unchanged.
bool LoadPaletteFile(const std::string& path, std::string& error);

// The display colour index of each of `width` pixels of a device row of the
// installed display.
void UnpackRow(const uint8_t* deviceRow, uint16_t width, uint8_t* indices);

// The colours the installed display shows, 6-bit: mono 2 (black, white),
// ega16 the 16 of DefaultPalette, vga256 the 256 of DisplayPalette.
std::vector<std::array<uint8_t, 3>> ShownColours();

}  // namespace display
