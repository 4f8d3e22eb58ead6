/*
 * Judges a stored BMP picture from its record bytes as the loader would read them. CheckStoredBmp
 * reads the information header through BmpInfoHeader::OfRecord and applies the refusal tests in a
 * fixed order, so the first test that matches sets the verdict. It then checks whether the colour
 * table and pixel data fit in the record, using RunLengthExtent to walk run-length codes.
 * BmpVerdictText turns the check into a sentence.
 */
#include "imaging/bmp_picture.h"

#include "imaging/bmp_header.h"

bool BmpPictureCheck::Unshowable() const {
  return verdict != BmpVerdict::Shown && !Short();
}

int64_t RunLengthExtent(const uint8_t* data, size_t size, unsigned bitsPerPixel, int32_t rows) {
  size_t at = 0;
  auto next = [&](uint8_t& b) {
    // Every byte goes through this bound, so a code cut off at the end of size makes the walk
    // return -1 rather than read further.
    if (at >= size) return false;
    b = data[at++];
    return true;
  };
  for (int32_t row = 0; row < rows; ++row) {
    for (;;) {
      uint8_t count, value;
      if (!next(count)) return -1;
      if (count != 0) {  // an encoded run: one value byte
        if (!next(value)) return -1;
        continue;
      }
      uint8_t escape;
      if (!next(escape)) return -1;
      if (escape == 0) break;                              // end of line
      // The end-of-bitmap code ends the walk at once, even before `rows` rows are seen; the count
      // includes the code itself.
      if (escape == 1) return static_cast<int64_t>(at);  // end of bitmap
      if (escape == 2) {                                   // delta: two bytes
        if (!next(value) || !next(value)) return -1;
        continue;
      }
      // An absolute run, padded to an even number of bytes.
      size_t bytes = (static_cast<size_t>(escape) * bitsPerPixel + 7) / 8;
      if (bytes & 1) ++bytes;
      // Comparing size - at cannot wrap, because at never exceeds size here.
      if (size - at < bytes) return -1;
      at += bytes;
    }
  }
  return static_cast<int64_t>(at);
}

BmpPictureCheck CheckStoredBmp(const uint8_t* header, size_t available) {
  const BmpInfoHeader info = BmpInfoHeader::OfRecord(header, available);
  BmpPictureCheck c;
  // The casts keep only the low 16 bits, as the loader does; a width of 40000 becomes -25536 and
  // is refused as NegativeWidth.
  c.width = static_cast<int16_t>(info.Width());
  c.height = static_cast<int16_t>(info.Height());
  c.rows = c.height < 0 ? -c.height : c.height;
  c.bitsPerPixel = info.BitsPerPixel();
  c.entries = info.TableEntries();
  c.runLength = info.Compression() != 0;
  const uint64_t tableStart = info.Size();
  c.dataStart = tableStart + info.TableBytes();
  const unsigned bpp = c.bitsPerPixel;
  if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8) {
    c.verdict = BmpVerdict::Depth;
  } else if (c.entries > 256) {
    c.verdict = BmpVerdict::TableTooLarge;
  } else if (c.width < 0 || c.height == INT16_MIN) {
    c.verdict = BmpVerdict::NegativeWidth;
  } else if (c.width == 0 || c.rows == 0) {
    c.verdict = BmpVerdict::Empty;
  } else if (c.height < 0 && c.runLength) {
    c.verdict = BmpVerdict::TopDownRunLength;
  } else if (available < c.dataStart) {
    c.verdict = BmpVerdict::ShortTable;
    // Here needed and held count from the table's start: e.g. 16 four-byte entries after a 40-byte
    // header with 80 bytes available give needed 64 and held 40.
    c.needed = c.dataStart - tableStart;
    c.held = available > tableStart ? available - tableStart : 0;
  } else {
    c.held = available - c.dataStart;
    const uint8_t* data = header + c.dataStart;
    if (c.runLength) {
      if (RunLengthExtent(data, c.held, bpp, c.rows) < 0) c.verdict = BmpVerdict::ShortPixels;
    } else {
      const uint64_t stored = (static_cast<uint64_t>(c.width) * bpp + 7) / 8;
      const uint64_t padded = (stored + 3) & ~uint64_t{3};
      // The last row is not padded: e.g. width 10 at 4 bits stores 5 bytes per row and pads them
      // to 8, so 3 rows need 8 * 2 + 5 = 21 bytes.
      c.needed = padded * static_cast<uint64_t>(c.rows - 1) + stored;
      if (c.held < c.needed) c.verdict = BmpVerdict::ShortPixels;
    }
  }
  return c;
}

std::string BmpVerdictText(const BmpPictureCheck& c) {
  const auto n = [](uint64_t v) { return std::to_string(v); };
  switch (c.verdict) {
    case BmpVerdict::Shown: return "";
    case BmpVerdict::Depth:
      return "it has " + n(c.bitsPerPixel) + " bits per pixel; loading shows 1, 2, 4 and 8";
    case BmpVerdict::TableTooLarge:
      return "its colour table has " + n(c.entries) + " entries; loading takes at most 256";
    case BmpVerdict::NegativeWidth:
      return "its size, " + std::to_string(c.width) + " x " + std::to_string(c.height) +
             " as loading reads it (16 bits each), is out of range";
    case BmpVerdict::Empty:
      return "it is empty (" + std::to_string(c.width) + " x " + std::to_string(c.rows) + " pixels)";
    case BmpVerdict::TopDownRunLength: return "its run-length rows are stored top-down, which loading refuses";
    case BmpVerdict::ShortTable:
      return "its colour table needs " + n(c.needed) + " bytes, and the record holds " + n(c.held);
    case BmpVerdict::ShortPixels:
      if (c.runLength) return "its run-length data ends, after " + n(c.held) + " bytes, before the picture does";
      return "its pixel data holds " + n(c.held) + " bytes, fewer than the " + n(c.needed) + " that its " +
             n(static_cast<uint64_t>(c.rows)) + (c.rows == 1 ? " row needs" : " rows need");
  }
  return "";
}
