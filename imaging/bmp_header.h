// Views of BMP headers, read in place and bounded by the bytes given: a field
// that lies past them reads as 0.
//
// File header (14 bytes): "BM", file size (4, signed), two reserved words,
// bits offset (4, signed). The information header follows at offset 14; its
// first 4 bytes give its size.
//
// Information header, Windows form (40 bytes; a longer header begins with
// the same 40): size 4, width 4 (signed), height 4 (signed; negative for
// rows stored top-down), planes 2, bits per pixel 2, compression 4, image
// size 4, two resolutions 4 each, colours used 4, important colours 4. Core
// form (12 bytes): size 4, width 2, height 2, planes 2, bits per pixel 2.
//
// Colour table: it follows the information header and has one entry per
// colour, 4 bytes (blue, green, red, reserved) in the Windows form and 3
// (blue, green, red) in the core form. Its entry count is the low 16 bits of
// colours used when that field is not 0 (so 65536 reads as no table), else
// 2^bpp up to 8 bits per pixel, else 0.
//
// Bit-field masks (compression 3, or 6 with alpha): red, green and blue (4
// bytes each) stand at offsets 40, 44 and 48 from the information header's
// start, inside a header of 52 bytes or more, else right after a 40-byte
// header in place of the colour table; an alpha mask follows at 52 in a
// header of 56 bytes or more, or with compression 6.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kBmpFileHeaderSize = 14;
constexpr uint16_t kBmpSignature = 19778;  // "BM"
constexpr uint32_t kWindowsHeaderSize = 40;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kBmpBitFields = 3;
constexpr uint32_t kBmpAlphaBitFields = 6;

class BmpFileHeader {
 public:
  // `bytes` holds the 14 bytes of the file header.
  explicit BmpFileHeader(const uint8_t* bytes) : bytes_(bytes) {}
  uint16_t Signature() const;
  int32_t FileSize() const;
  int32_t BitsOffset() const;
  // What a BMP format object opens: the "BM" signature and a file size
  // above the bits offset.
  bool Opens() const { return Signature() == kBmpSignature && FileSize() > BitsOffset(); }

 private:
  const uint8_t* bytes_;
};

struct BmpMasks {
  uint32_t red = 0, green = 0, blue = 0, alpha = 0;
};

class BmpInfoHeader {
 public:
  // A header as a stored icon record holds it and the loader reads it: the
  // Windows form when its size field is 40, the core form for any other size.
  static BmpInfoHeader OfRecord(const uint8_t* bytes, size_t available);
  // A header in a BMP file: the core form when its size field is 12, else
  // the fields of the Windows form (40 bytes and every longer header).
  static BmpInfoHeader OfFile(const uint8_t* bytes, size_t available);

  uint32_t Size() const { return U32(0); }
  bool IsWindowsForm() const { return windows_; }
  // The bytes that hold the form's fields: 40 or 12.
  uint32_t FormBytes() const { return windows_ ? kWindowsHeaderSize : kCoreHeaderSize; }
  // True when width, height, planes and bits per pixel lie in the bytes given.
  bool HasDimensions() const { return available_ >= (windows_ ? 16u : 12u); }

  // Windows form: 32-bit signed; core form: 16-bit unsigned.
  int32_t Width() const;
  int32_t Height() const;
  uint16_t BitsPerPixel() const { return U16(windows_ ? 14 : 10); }
  // Compression, image size and colours used are 0 in the core form.
  uint32_t Compression() const { return windows_ ? U32(16) : 0; }
  uint32_t ImageSize() const { return windows_ ? U32(20) : 0; }
  uint32_t ColoursUsed() const { return windows_ ? U32(32) : 0; }

  uint32_t TableEntries() const;
  uint32_t TableEntrySize() const { return windows_ ? 4 : 3; }
  uint32_t TableBytes() const { return TableEntries() * TableEntrySize(); }

  // True for bit-field compression with the red, green and blue masks in
  // the bytes given (which then reach past a 40-byte header).
  bool HasMasks() const;
  // The masks; 0 for those that are not given.
  BmpMasks Masks() const;

 private:
  BmpInfoHeader(const uint8_t* bytes, size_t available, bool windows)
      : bytes_(bytes), available_(available), windows_(windows) {}
  uint16_t U16(size_t at) const;
  uint32_t U32(size_t at) const;

  const uint8_t* bytes_;
  size_t available_;
  bool windows_;
};
