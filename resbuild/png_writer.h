// Indexed PNG files (colour type 3): a palette of 1 to 256 RGB entries with
// optional transparency (tRNS), pixels given one row at a time as palette
// indices, one byte per pixel. The file's bit depth is the smallest of 1, 2, 4
// and 8 that holds every palette index.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "resbuild/output_file.h"

namespace restool {

using Rgb = std::array<uint8_t, 3>;

struct PngPalette {
  std::vector<Rgb> colours;    // 1 to 256 entries
  std::vector<uint8_t> alpha;  // tRNS: alpha of the first alpha.size() entries (0 = transparent); may be empty
};

// Fills `row` with the `width` palette indices of picture row `y` (0 = top).
using PngRowSource = std::function<void(uint32_t y, uint8_t* row)>;

// tEXt chunks written before the image data: keyword (1 to 79 Latin-1
// characters), text.
using PngTexts = std::vector<std::pair<std::string, std::string>>;

// Writes a `width` x `height` picture in which each pixel becomes a `scale` x
// `scale` block into `out` (resbuild/output_file.h), which the caller then
// finishes and commits. Rows are asked for once each, top to bottom, so a
// picture never needs to be held whole. On failure (sizes of 0, a scaled size
// past the PNG limit of 2^31 - 1, a bad palette, an index outside the
// palette, an output that cannot be written, with the system's reason)
// returns false with `error` set. `texts` go into tEXt chunks.
bool WriteIndexedPng(OutputFile& out, uint32_t width, uint32_t height, const PngPalette& palette, uint32_t scale,
                     const PngRowSource& rows, std::string& error, const PngTexts& texts = {});

// The same into the file PATH, which appears whole or not at all.
bool WriteIndexedPng(const std::string& path, uint32_t width, uint32_t height, const PngPalette& palette,
                     uint32_t scale, const PngRowSource& rows, std::string& error, const PngTexts& texts = {});

// The same for a picture held whole: `pixels` holds width x height indices, row by row.
bool WriteIndexedPng(const std::string& path, uint32_t width, uint32_t height, const PngPalette& palette,
                     uint32_t scale, const std::vector<uint8_t>& pixels, std::string& error);

}  // namespace restool
