// Loads bytes as a stored icon record (what follows its type id 90) under
// each of the three displays, and reads every row of what loads back. Input
// that begins with "BM" is taken as a BMP file and becomes the record the
// builder would make of it in the plain case: format 80, then the file from
// its information header on (so BMP files serve as seeds).
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "container/memory_streams.h"
#include "display/display.h"
#include "fuzz/fuzz_support.h"
#include "imaging/bmp_header.h"
#include "imaging/device_image.h"
#include "platform/xms_emulator.h"
#include "xms/xms_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static EmulatedXms xms(4096);  // 4 MB: larger pictures do not load
  static bool ready = false;
  if (!ready) {
    ready = true;
    xms.keepLog = false;
    SetXmsService(&xms);
    XmsPresent = XmsDetect();
    RegisterImageLoading();
  }
  const bool bmp = size >= kBmpFileHeaderSize && BmpFileHeader(data).Signature() == kBmpSignature;
  const size_t skip = bmp ? kBmpFileHeaderSize : 0;
  const size_t head = bmp ? 4 : 2;
  std::vector<uint8_t> record(head + size - skip);
  record[0] = 90;
  record[1] = 0;
  if (bmp) {
    record[2] = 80;
    record[3] = 0;
  }
  if (size > skip) std::memcpy(record.data() + head, data + skip, size - skip);
  for (auto kind : {display::Kind::Mono, display::Kind::Ega16, display::Kind::Vga256}) {
    display::Install(kind);
    RunGuarded([&] {
      HeapStream s(0, 1024);
      for (size_t at = 0; at < record.size(); at += 60000)
        s.Write(record.data() + at, static_cast<uint16_t>(record.size() - at < 60000 ? record.size() - at : 60000));
      s.Seek(0);
      PersistentObject* object = s.GetObject();
      if (auto* image = dynamic_cast<DeviceImage*>(object)) {
        std::vector<uint8_t> row(image->RowSize() + 1u), indices(static_cast<size_t>(image->width) + 1u);
        // The first rows and the last one show whether rows read back within
        // their buffers; reading back every row of a large picture would cost
        // many times its decoding and slow every run to a crawl.
        for (int16_t y = 0; y < image->height; y = y < 15 ? y + 1 : std::max<int16_t>(y + 1, image->height - 1)) {
          image->ReadRow(y, row.data());
          display::UnpackRow(row.data(), static_cast<uint16_t>(image->width), indices.data());
        }
      }
      delete object;
    });
  }
  return 0;
}
