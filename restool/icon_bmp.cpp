/*
 * Rebuilds a BMP file from a stored icon record: it checks the record's two type ids and its
 * header, then puts a 14-byte file header before the record's bytes after those 4 id bytes.
 */
#include "restool/icon_bmp.h"

#include "imaging/bmp_header.h"
#include "platform/little_endian.h"

namespace restool {

bool IconAsBmp(const uint8_t* record, size_t size, std::vector<uint8_t>& bmp, std::string& why) {
  if (size < 8 || LoadU16(record) != 90 || LoadU16(record + 2) != 80) {
    why = "it is not an icon stored from a BMP file";
    return false;
  }
  const BmpInfoHeader info = BmpInfoHeader::OfRecord(record + 4, size - 4);
  if (size < 4 + info.FormBytes()) {
    why = "its record is shorter than its information header";
    return false;
  }
  if (info.Size() != info.FormBytes()) {
    why = "its header's size field says " + std::to_string(info.Size()) + " bytes, but the record holds only the " +
          std::to_string(info.FormBytes()) + "-byte form";
    return false;
  }
  uint64_t masks = 0;
  const uint16_t bpp = info.BitsPerPixel();
  const uint32_t compression = info.Compression();
  if (info.IsWindowsForm() && (bpp == 16 || bpp == 32) &&
      (compression == kBmpBitFields || compression == kBmpAlphaBitFields)) {
    // The record must have room for the masks before its table and its
    // rows: a header longer than 40 bytes held them inside it, and its
    // stored form cuts them, leaving the table and the rows alone.
    masks = compression == kBmpAlphaBitFields ? 16 : 12;
    // Rows are padded to 4 bytes: a width of 10 at 16 bits takes (160 + 31) / 32 * 4 = 20 bytes,
    // and a negative height (a top-down picture) counts by its magnitude.
    const uint64_t row = (static_cast<uint64_t>(static_cast<uint32_t>(info.Width())) * bpp + 31) / 32 * 4;
    const int64_t height = info.Height();
    const uint64_t pixels = row * static_cast<uint64_t>(height < 0 ? -height : height);
    // The bytes after the 4 id bytes and the Windows header, where the masks, the table and the
    // rows must all fit.
    const uint64_t after = size - 4 - kWindowsHeaderSize;
    if (after < masks + info.TableBytes() + pixels) {
      why = "its record does not hold the bit-field masks that its pixels need (a header longer than 40 bytes is "
            "stored without them)";
      return false;
    }
  }
  // Pixels start after the file header, the header form, the masks and the table: a 40-byte form
  // with a 1024-byte table and no masks gives 14 + 40 + 0 + 1024 = 1078.
  const uint64_t offset = uint64_t{kBmpFileHeaderSize} + info.FormBytes() + masks + info.TableBytes();
  const uint64_t fileSize = kBmpFileHeaderSize + (size - 4);
  bmp.assign(kBmpFileHeaderSize, 0);
  StoreU16(bmp.data(), kBmpSignature);
  StoreU32(bmp.data() + 2, static_cast<uint32_t>(fileSize));
  StoreU32(bmp.data() + 10, static_cast<uint32_t>(offset));
  bmp.insert(bmp.end(), record + 4, record + size);
  return true;
}

}  // namespace restool
