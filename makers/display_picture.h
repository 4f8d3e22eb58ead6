// Pictures made for one display: a PNG's pixels composited over a background,
// matched to the colours that the display shows, and laid out as the BMP file
// that an icon stores.
//
// The BMP file: the 14-byte file header ("BM", file size, two zero words,
// bits offset 14 + 40 + 4 x entries), the 40-byte information header (width,
// height > 0 so that rows are stored bottom-up, 1 plane, bits per pixel,
// compression 0, image size = padded row x height, resolutions 0, colours
// used 0, important colours 0), the colour table, and the rows, each padded
// to a multiple of 4 bytes.
//   vga256: 8 bits a pixel, the 256 colours of the display's palette;
//   ega16:  4 bits, the 16 default colours;
//   mono:   1 bit, black and white. (Loading matches a 2-entry table against
//           default colours 0 and 1, so white becomes index 1, which mono
//           shows white.)
// Table entries are blue, green, red, 0, each the display's 6-bit value v
// written as (v * 255 + 31) div 63, which the loader's >> 2 turns back into v.
//
// Colours. Each pixel is first composited over the background with its 8-bit
// values: c' = (c * a + bg * (255 - a) + 127) div 255. When every composited
// colour, taken to 6 bits (>> 2), is one of the display's colours, each pixel
// gets that colour (its lowest index) and nothing is dithered. Otherwise:
//   none: each pixel gets the table colour nearest to it in CIELAB (D65,
//         sRGB, distance ΔE76), the lowest index among equally near ones;
//   fs:   Floyd-Steinberg error diffusion in 8-bit RGB, even rows left to
//         right and odd rows right to left. The wanted colour (the pixel plus
//         the error carried to it, each value kept within 0 to 255) is
//         rounded and taken to 6 bits, as the display shows colours, and gets
//         the table colour nearest to the middle (4v + 2) of that 6-bit cell
//         by 3 ΔE76^2 + |ΔRGB|^2, which weighs, beside how near the colour
//         looks, how much error it leaves to carry. The wanted colour minus
//         the chosen one is carried: 7/16 ahead in the row, 3/16 below
//         behind, 5/16 below, 1/16 below ahead.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "display/display.h"
#include "makers/png_reader.h"

namespace makers {

using Rgb8 = std::array<uint8_t, 3>;

enum class Dither { FloydSteinberg, None };

struct DisplayPictureOptions {
  display::Kind display = display::Kind::Vga256;
  std::string palettePath;  // vga256's colours from a palette file (display::LoadPaletteFile); empty: its own
  Dither dither = Dither::FloydSteinberg;
  Rgb8 background = {0, 0, 0};
};

// "fs" or "none".
bool ParseDither(const std::string& text, Dither& dither);
// "#RRGGBB" with hexadecimal digits of either case.
bool ParseBackground(const std::string& text, Rgb8& colour);

// What a picture for one display is drawn in.
struct DisplayColours {
  display::Kind display = display::Kind::Vga256;
  uint16_t bitsPerPixel = 8;  // of the BMP: 8, 4 or 1
  std::vector<Rgb8> colours;  // the table, 2^bitsPerPixel entries of 6-bit values
  uint32_t maxWidth = 0;      // the widest picture that the display loads
};

// Installs the display of the options (and loads the palette file) and gives
// its colours. False with `why` set (naming the palette file) when the palette
// file is refused.
bool ColoursFor(const DisplayPictureOptions& options, DisplayColours& colours, std::string& why);

// Refuses pictures that the display cannot load: wider than maxWidth (rows of
// more than 65535 bits, or widths above 32767, which the loader reads as
// negative) or taller than 32767 rows.
SizeCheck DisplaySizeCheck(const DisplayColours& colours);

// Each pixel's red, green and blue composited over the background.
std::vector<uint8_t> CompositeOver(const RgbaPicture& picture, const Rgb8& background);

// The table index of every pixel, row by row from the top.
std::vector<uint8_t> MapToDisplay(const RgbaPicture& picture, const DisplayColours& colours, Dither dither,
                                  const Rgb8& background);

// The BMP file of `indices` (width x height table indices, top row first).
std::vector<uint8_t> DisplayBmpFile(uint32_t width, uint32_t height, const DisplayColours& colours,
                                    const std::vector<uint8_t>& indices);

// The whole road from a PNG file's bytes to the BMP file's bytes. False with
// `why` set (without the file's name) when the PNG is damaged, too large for
// the display, or the palette file is refused.
bool PngToDisplayBmp(const uint8_t* png, size_t size, const DisplayPictureOptions& options, std::vector<uint8_t>& bmp,
                     std::string& why);
// The same for a PNG file.
bool PngFileToDisplayBmp(const std::string& path, const DisplayPictureOptions& options, std::vector<uint8_t>& bmp,
                         std::string& why);

}  // namespace makers
