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
  const uint64_t offset = uint64_t{kBmpFileHeaderSize} + info.FormBytes() + info.TableBytes();
  const uint64_t fileSize = kBmpFileHeaderSize + (size - 4);
  bmp.assign(kBmpFileHeaderSize, 0);
  StoreU16(bmp.data(), kBmpSignature);
  StoreU32(bmp.data() + 2, static_cast<uint32_t>(fileSize));
  StoreU32(bmp.data() + 10, static_cast<uint32_t>(offset));
  bmp.insert(bmp.end(), record + 4, record + size);
  return true;
}

}  // namespace restool
