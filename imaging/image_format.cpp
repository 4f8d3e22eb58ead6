/*
 * Gives image formats a stream that they release on destruction. It also implements BMP opening
 * and header reading: Open checks the file header, ReadHeader reads the information header and
 * moves on to the colour table, and GetImageSize cuts the size to 16 bits. The registrations let a
 * stream create empty format objects for types 80 and 81.
 */
#include "imaging/image_format.h"

ImageFormat::~ImageFormat() { ReleaseStream(); }

void ImageFormat::ReleaseStream() {
  delete stream;
  stream = nullptr;
}

// ---- BmpFormat -------------------------------------------------------------------

void BmpFormat::Open(ConstPString fileName) {
  // A stream attached before is released rather than leaked.
  ReleaseStream();
  stream = new FileStream(fileName, ModeOpenRead);
  if (stream->status != Ok) {
    ReleaseStream();
    lastError = kErrorCannotOpen;
    return;
  }
  uint8_t fileHeader[kBmpFileHeaderSize];
  stream->Read(fileHeader, kBmpFileHeaderSize);
  // A failed check releases the stream and sets kErrorNotBmp, so later calls see no stream.
  if (BmpFileHeader(fileHeader).Opens()) {
    ReadHeader();
    return;
  }
  ReleaseStream();
  lastError = kErrorNotBmp;
}

void BmpFormat::ReadHeader() {
  int32_t p = stream->TellPos();
  stream->Read(header, sizeof header);
  auto h = static_cast<int32_t>(Info().Size());
  // Seeking by the size field skips header bytes beyond those read and lands on the colour table;
  // the 64-bit sum keeps the addition from overflowing.
  stream->Seek(static_cast<int32_t>(static_cast<int64_t>(p) + h));
}

void BmpFormat::GetImageSize(ImageSize& size) {
  // Both forms' sizes are cut to 16 bits.
  const BmpInfoHeader info = Info();
  size.width = static_cast<int16_t>(info.Width());
  size.height = static_cast<int16_t>(info.Height());
}

// ReadImage (pixel decoding) is in bmp_decoder.cpp; RawImageFormat in raw_image.cpp.

// ---- Registrations -------------------------------------------------------------------

namespace {
template <class Format>
PersistentObject* LoadFormat(Stream&) {
  return new Format();
}
void StoreFormat(const PersistentObject&, Stream&) {}
}  // namespace

StreamRegistration RBmpFormat{80, &typeid(BmpFormat), LoadFormat<BmpFormat>, StoreFormat, nullptr};
StreamRegistration RRawImageFormat{81, &typeid(RawImageFormat), LoadFormat<RawImageFormat>, StoreFormat, nullptr};
