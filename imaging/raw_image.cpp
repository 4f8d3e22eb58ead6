// Raw device-image files (little-endian):
//   0      2          width - 1
//   2      2          height - 1
//   4      height*r   the device rows, row 0 first, r = RowSize bytes each
//   4+h*r  2          r, the row size under which the file was written
// Rows are read back with the reader's own RowSize; the trailing word is read
// and not compared.
#include "container/stream.h"
#include "imaging/device_image.h"
#include "imaging/image_format.h"
#include "platform/heap.h"

namespace {
// A row buffer of n bytes taken with the low-memory reserve kept, or nullptr
// (also when the heap has no block that large).
uint8_t* TakeRowBuffer(uint16_t n) {
  if (n == 0 || n > TheHeap().MaxAvail()) return nullptr;
  return static_cast<uint8_t*>(ReserveAlloc(n));
}
}  // namespace

int64_t RawRowsBytes(uint16_t maxX, uint16_t maxY, uint16_t planes, uint16_t bitsPerPixel) {
  const auto width = static_cast<int16_t>(static_cast<uint16_t>(maxX + 1));
  const auto height = static_cast<int16_t>(static_cast<uint16_t>(maxY + 1));
  if (width <= 0 || height <= 0) return 0;
  return static_cast<int64_t>(height) * DeviceRowSize(width, planes, bitsPerPixel);
}

void RawImageFormat::Open(ConstPString fileName) {
  lastError = 0;
  ReleaseStream();
  stream = new FileStream(fileName, ModeOpenRead);
  if (stream->status != Ok) {
    ReleaseStream();
    lastError = kErrorRawCannotOpen;
    return;
  }
  ReadHeader();
}

void RawImageFormat::ReadHeader() {
  maxX = stream->ReadU16();
  maxY = stream->ReadU16();
}

void RawImageFormat::GetImageSize(ImageSize& size) {
  size.width = static_cast<int16_t>(maxX + 1);
  size.height = static_cast<int16_t>(maxY + 1);
}

void RawImageFormat::ReadImage(DeviceImage* image) {
  if (!image) {
    lastError = kErrorNoImage;
    return;
  }
  uint16_t n = image->RowSize();
  uint16_t rows = static_cast<uint16_t>(maxY + 1);
  uint8_t* buffer = nullptr;
  if (n > 0 && rows > 0) {
    buffer = TakeRowBuffer(n);
    if (!buffer) {  // memory is low: no row is transferred
      lastError = kErrorLowMemory;
      return;
    }
  }
  for (uint32_t i = 0; buffer && i < rows; ++i) {
    stream->Read(buffer, n);
    // Rows past the image's own height are read over, not stored.
    if (static_cast<int32_t>(i) < image->height) image->WriteRow(static_cast<int16_t>(i), buffer);
  }
  stream->ReadU16();
  if (buffer) HeapFree(buffer, n);
}

void RawImageFormat::WriteImage(DeviceImage* image) {
  if (!image) {
    lastError = kErrorNoImage;
    return;
  }
  const uint16_t n = image->RowSize();
  const int32_t rows = image->height > 0 ? image->height : 0;
  // Rows are gathered into one buffer of up to 32 KB and written together:
  // the same bytes as one write a row, with far fewer calls to the stream.
  uint32_t perChunk = n ? 32768u / n : 0;
  if (perChunk < 1) perChunk = 1;
  if (perChunk > static_cast<uint32_t>(rows)) perChunk = static_cast<uint32_t>(rows);
  uint32_t chunkBytes = perChunk * n;
  uint8_t* buffer = nullptr;
  if (chunkBytes > 0) {
    buffer = TakeRowBuffer(static_cast<uint16_t>(chunkBytes));
    if (!buffer && perChunk > 1) {
      perChunk = 1;
      chunkBytes = n;
      buffer = TakeRowBuffer(n);
    }
    if (!buffer) {  // memory is low: nothing is written
      lastError = kErrorLowMemory;
      return;
    }
  }
  stream->WriteU16(static_cast<uint16_t>(image->width - 1));
  stream->WriteU16(static_cast<uint16_t>(image->height - 1));
  uint32_t held = 0;
  for (int32_t i = 0; buffer && i < rows; ++i) {
    image->ReadRow(static_cast<int16_t>(i), buffer + held * n);
    if (++held == perChunk || i == rows - 1) {
      stream->Write(buffer, static_cast<uint16_t>(held * n));
      held = 0;
    }
  }
  if (buffer) HeapFree(buffer, chunkBytes);
  stream->WriteU16(n);
}

void RawImageFormat::Save(ConstPString fileName, DeviceImage* image) {
  ReleaseStream();
  stream = new FileStream(fileName, ModeCreate);
  if (stream->status != Ok) {
    ReleaseStream();
    lastError = kErrorCannotOpen;
    return;
  }
  WriteImage(image);
  ReleaseStream();
}
