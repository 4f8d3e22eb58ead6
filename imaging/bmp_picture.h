// What a loading program can make of a stored BMP picture, judged from the
// bytes of its record alone (the information header and what follows it, up
// to the end of the record), as the loader and the BMP decoder read them:
//
//   - the loader's size: the low 16 bits of the width and of the height, as
//     signed numbers; a negative height is a top-down picture of -height rows;
//   - the colour table starts as many bytes after the header's start as the
//     header's size field says, with the entries of imaging/bmp_header.h;
//   - the pixel data follows the table directly. Uncompressed rows use
//     (rows - 1) padded rows and the last row unpadded; run-length data uses
//     its codes up to the end-of-bitmap code or the last end-of-line code.
//
// A picture that no loading program shows has a depth other than 1, 2, 4 or
// 8 bits per pixel, more than 256 table entries, a negative width, no pixels,
// or run-length rows stored top-down. A picture whose table or pixel data
// runs past the end of its record is short: its loader takes the bytes that
// follow the record (another record, the index) as its colours or pixels.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum class BmpVerdict : uint8_t {
  Shown,             // a loader decodes it from the record's own bytes
  Depth,             // bits per pixel other than 1, 2, 4 and 8
  TableTooLarge,     // more than 256 table entries
  NegativeWidth,     // the loader refuses it
  Empty,             // a width or a height of 0
  TopDownRunLength,  // the loader refuses it
  ShortTable,        // the table runs past the end of the record
  ShortPixels,       // the pixel data runs past the end of the record
};

struct BmpPictureCheck {
  BmpVerdict verdict = BmpVerdict::Shown;
  int32_t width = 0;  // as the loader reads them: 16 bits, signed
  int32_t height = 0;
  int32_t rows = 0;  // the height's absolute value
  uint16_t bitsPerPixel = 0;
  uint32_t entries = 0;
  bool runLength = false;
  // Counted from the header's start: where the pixel data begins, and for
  // a short picture how many bytes it needs (0 for run-length data, which
  // runs out before its end) and how many the record holds.
  uint64_t dataStart = 0;
  uint64_t needed = 0;
  uint64_t held = 0;

  // True when no loading program shows the picture (every verdict but
  // Shown and the two short ones).
  bool Unshowable() const;
  bool Short() const { return verdict == BmpVerdict::ShortTable || verdict == BmpVerdict::ShortPixels; }
};

// `header` is the information header inside a stored icon record, with
// `available` bytes from it to the end of the record.
BmpPictureCheck CheckStoredBmp(const uint8_t* header, size_t available);

// Why the picture is not shown, or short, in words (without a subject):
// e.g. "it has 24 bits per pixel; loading shows 1, 2, 4 and 8". Empty for
// Shown.
std::string BmpVerdictText(const BmpPictureCheck& check);

// The bytes that run-length data of `rows` rows takes, up to its
// end-of-bitmap code or its last end-of-line code, or -1 when `size` bytes
// end before that.
int64_t RunLengthExtent(const uint8_t* data, size_t size, unsigned bitsPerPixel, int32_t rows);
