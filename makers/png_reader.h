// PNG files read into 8-bit RGBA pixels with libpng.
//
// Every colour type and bit depth is taken: palettes (with tRNS alpha), grey
// and grey with alpha, RGB and RGBA, 1 to 16 bits a sample, interlaced or not.
// Samples of 16 bits are scaled to 8 as round(v * 255 / 65535); a tRNS colour
// of a grey or RGB picture makes its pixels transparent. Colour values are
// taken as stored: no gamma, chromaticity or colour profile is applied. The
// text chunks (tEXt, zTXt, iTXt) are kept; every other ancillary chunk is
// skipped after its CRC has been checked.
//
// A file is refused, with libpng's report, when it is damaged in any way that
// libpng can see: a wrong signature or CRC, a stream that ends early, an image
// that holds more or less data than its header declares, a width or height of
// 0, a pixel index outside the palette, a chunk that does not belong where it
// stands. The declared width and height are checked against the caller's
// limits before anything is allocated for the pixels, and every chunk that
// libpng keeps in memory is bounded, so no input makes the reader hold more
// than the pixels it accepted plus a few megabytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace makers {

// True when the bytes begin with the 8-byte PNG signature.
bool IsPng(const uint8_t* bytes, size_t size);

struct RgbaPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width x height pixels of red, green, blue, alpha; top row first
  // The text chunks in file order: keyword, text (Latin-1 or UTF-8 as stored).
  std::vector<std::pair<std::string, std::string>> texts;
};

// Decides, from the header's width and height alone, whether a picture can be
// taken; gives false with the reason (naming the limit) when it cannot.
using SizeCheck = std::function<bool(uint32_t width, uint32_t height, std::string& why)>;

// Pictures of more pixels than this are never read, whatever the size check says.
constexpr uint64_t kMaxPngPixels = uint64_t{1} << 26;

// Reads a whole PNG file held in memory. False with `why` set when the file
// is damaged or its size is refused; `picture` is then left empty.
bool ReadPng(const uint8_t* data, size_t size, const SizeCheck& check, RgbaPicture& picture, std::string& why);

// The same for a file, read as it is decoded. `why` does not name the file.
bool ReadPngFile(const std::string& path, const SizeCheck& check, RgbaPicture& picture, std::string& why);

}  // namespace makers
