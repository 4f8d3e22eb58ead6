#include "imaging/image_format.h"

#include <cstring>

#include "platform/little_endian.h"

ImageFormat::~ImageFormat() { ReleaseStream(); }

void ImageFormat::ReleaseStream() {
  delete stream;
  stream = nullptr;
}

// ---- BmpFormat -------------------------------------------------------------------

uint32_t BmpFormat::HeaderSize() const { return LoadU32(header); }

void BmpFormat::Open(ConstPString fileName) {
  // A stream attached before is released rather than leaked.
  ReleaseStream();
  stream = new FileStream(fileName, ModeOpenRead);
  if (stream->status != Ok) {
    ReleaseStream();
    lastError = -2;
    return;
  }
  uint8_t fileHeader[14];
  stream->Read(fileHeader, 14);
  auto fileSize = static_cast<int32_t>(LoadU32(fileHeader + 2));
  auto bitsOffset = static_cast<int32_t>(LoadU32(fileHeader + 10));
  if (LoadU16(fileHeader) == kBmpSignature && fileSize > bitsOffset) {
    ReadHeader();
    return;
  }
  ReleaseStream();
  lastError = -3;
}

void BmpFormat::ReadHeader() {
  int32_t p = stream->TellPos();
  stream->Read(header, 40);
  auto h = static_cast<int32_t>(HeaderSize());
  stream->Seek(static_cast<int32_t>(static_cast<int64_t>(p) + h));
}

void BmpFormat::GetImageSize(ImageSize& size) {
  if (IsWindowsForm()) {
    size.width = static_cast<int16_t>(LoadU32(header + 4));
    size.height = static_cast<int16_t>(LoadU32(header + 8));
  } else {
    size.width = static_cast<int16_t>(LoadU16(header + 4));
    size.height = static_cast<int16_t>(LoadU16(header + 6));
  }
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
