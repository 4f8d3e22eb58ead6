/*
 * Reads BMP header fields in place from little-endian bytes. The information-header view fixes its
 * Windows or core form once, when OfRecord or OfFile builds it, and each accessor then picks its
 * offsets by that form. Every read goes through U16 or U32, so a field lying past the available
 * bytes yields 0.
 */
#include "imaging/bmp_header.h"

#include "platform/little_endian.h"

uint16_t BmpFileHeader::Signature() const { return LoadU16(bytes_); }
int32_t BmpFileHeader::FileSize() const { return static_cast<int32_t>(LoadU32(bytes_ + 2)); }
int32_t BmpFileHeader::BitsOffset() const { return static_cast<int32_t>(LoadU32(bytes_ + 10)); }

BmpInfoHeader BmpInfoHeader::OfRecord(const uint8_t* bytes, size_t available) {
  BmpInfoHeader h(bytes, available, false);
  h.windows_ = h.Size() == kWindowsHeaderSize;
  return h;
}

BmpInfoHeader BmpInfoHeader::OfFile(const uint8_t* bytes, size_t available) {
  BmpInfoHeader h(bytes, available, false);
  h.windows_ = h.Size() != kCoreHeaderSize;
  return h;
}

// The bound test keeps a short header from reading past its bytes; e.g. with 12 bytes available,
// U16(14) yields 0.
uint16_t BmpInfoHeader::U16(size_t at) const { return at + 2 <= available_ ? LoadU16(bytes_ + at) : 0; }
uint32_t BmpInfoHeader::U32(size_t at) const { return at + 4 <= available_ ? LoadU32(bytes_ + at) : 0; }

int32_t BmpInfoHeader::Width() const { return windows_ ? static_cast<int32_t>(U32(4)) : U16(4); }
int32_t BmpInfoHeader::Height() const { return windows_ ? static_cast<int32_t>(U32(8)) : U16(6); }

uint32_t BmpInfoHeader::TableEntries() const {
  const uint32_t used = ColoursUsed();
  if (used != 0) return used & 0xFFFF;
  const uint16_t bpp = BitsPerPixel();
  // With colours used 0, 8 bits per pixel give 1 << 8 = 256 entries, while 24 give none.
  return bpp <= 8 ? 1u << bpp : 0;
}

bool BmpInfoHeader::HasMasks() const {
  const uint32_t c = Compression();
  // Requiring 52 available bytes puts the red, green and blue slots at 40, 44 and 48 inside the
  // readable bytes, so Masks reads real values for all three whenever this holds.
  return (c == kBmpBitFields || c == kBmpAlphaBitFields) && available_ >= 52;
}

BmpMasks BmpInfoHeader::Masks() const {
  BmpMasks m;
  if (!HasMasks()) return m;
  m.red = U32(40);
  m.green = U32(44);
  m.blue = U32(48);
  if (Size() >= 56 || Compression() == kBmpAlphaBitFields) m.alpha = U32(52);
  return m;
}
