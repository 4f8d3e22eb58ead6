#include "imaging/device_image.h"

#include "container/memory_streams.h"
#include "imaging/display_setup.h"
#include "imaging/image_format.h"
#include "records/kit_records.h"
#include "xms/xms_driver.h"
#include "xms/xms_stream.h"

const char* LoadFailureText(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::None: return "no failure";
    case LoadFailure::NoFormat: return "its source format is missing or unknown";
    case LoadFailure::BadSize: return "its width or height is out of range";
    case LoadFailure::TopDownRunLength: return "it is a top-down run-length picture";
    case LoadFailure::TooWide: return "its rows are too wide for the display";
    case LoadFailure::NoStorage: return "the storage for its rows could not be had";
  }
  return "unknown failure";
}

namespace {
constexpr int32_t kMaxXmsBlockBytes = 65535 * 1024;

// Bytes in one plane of a row, and in the whole row, without the 16-bit cut.
uint32_t FullRowBytes(int32_t width) {
  uint32_t bits = static_cast<uint32_t>(width) * DisplayBitsPerPixel;
  return (bits / 8 + (bits % 8 != 0)) * DisplayPlanes;
}

// Notes the outcome of one image's load: where its record began and where
// the load left the stream.
void Note(Stream& s, LoadFailure failure, int32_t from) {
  if (s.loadNotes) s.loadNotes->push_back({static_cast<int16_t>(failure), from, s.TellPos()});
}

LoadFailure CheckSize(ImageFormat& format, DeviceImage& image) {
  if (image.width < 0) return LoadFailure::BadSize;
  if (dynamic_cast<RawImageFormat*>(&format) && (image.width <= 0 || image.height <= 0)) return LoadFailure::BadSize;
  if (image.height < 0) {
    auto* bmp = dynamic_cast<BmpFormat*>(&format);
    if (bmp && bmp->Info().Compression() != 0) return LoadFailure::TopDownRunLength;
    if (image.height == INT16_MIN) return LoadFailure::BadSize;
    image.height = static_cast<int16_t>(-image.height);
  }
  // RowSize keeps 16 bits: wider rows would be cut short.
  if (static_cast<uint32_t>(image.width) * DisplayBitsPerPixel > 65535 || FullRowBytes(image.width) > 65535)
    return LoadFailure::TooWide;
  return LoadFailure::None;
}
}  // namespace

PersistentObject* DeviceImage::Load(Stream& s) {
  const int32_t from = s.loadNotes ? s.TellPos() - 2 : 0;  // the record's type id 90
  auto* image = new DeviceImage();
  PersistentObject* object = s.GetObject();
  auto* format = dynamic_cast<ImageFormat*>(object);
  if (!format) {
    delete object;
    delete image;
    Note(s, LoadFailure::NoFormat, from);
    return nullptr;
  }
  format->stream = &s;  // lent, never taken over
  format->ReadHeader();
  ImageSize size;
  format->GetImageSize(size);
  image->width = size.width;
  image->height = size.height;
  LoadFailure failure = CheckSize(*format, *image);
  if (failure == LoadFailure::None) {
    image->storage = image->CreateStorage();
    if (!image->storage) failure = LoadFailure::NoStorage;
  }
  if (failure == LoadFailure::None) format->ReadImage(image);
  format->stream = nullptr;
  delete format;
  Note(s, failure, from);
  if (failure != LoadFailure::None) {
    delete image;
    return nullptr;
  }
  return image;
}

DeviceImage::~DeviceImage() {
  delete storage;
  storage = nullptr;
}

uint16_t DeviceRowSize(int16_t width, uint16_t planes, uint16_t bitsPerPixel) {
  auto p = static_cast<uint16_t>(static_cast<uint16_t>(width) * bitsPerPixel);
  auto b = static_cast<uint16_t>(p / 8 + (p % 8 != 0));
  return static_cast<uint16_t>(b * planes);
}

uint16_t DeviceImage::RowSize() const { return DeviceRowSize(width, DisplayPlanes, DisplayBitsPerPixel); }

Stream* DeviceImage::CreateStorage() {
  if (height < 0) return nullptr;
  int32_t size = static_cast<int32_t>(height) * static_cast<int32_t>(RowSize());
  Stream* s;
  if (size > kHeapImageLimit) {
    // An XMS driver that is present but short of memory does not lead on to
    // EMS; only a missing driver does.
    // One XMS block holds at most 65535 KB (a 16-bit count of kilobytes); a
    // larger picture cannot be had there.
    if (XmsPresent && size > kMaxXmsBlockBytes) return nullptr;
    s = XmsBlockStream::Create(size);
    if (!s) s = new EmsPageStream(size, size);
  } else {
    s = new HeapStream(size, 1024);
  }
  if (s->status != Ok) {
    delete s;
    return nullptr;
  }
  return s;
}

void DeviceImage::ReadRow(int16_t row, void* buffer) {
  uint16_t n = RowSize();
  int32_t pos = static_cast<int32_t>(row) * n;
  if (storage->TellPos() != pos) storage->Seek(pos);
  storage->Read(buffer, n);
}

void DeviceImage::WriteRow(int16_t row, const void* buffer) {
  uint16_t n = RowSize();
  int32_t pos = static_cast<int32_t>(row) * n;
  if (storage->TellPos() != pos) storage->Seek(pos);
  storage->Write(buffer, n);
}

StreamRegistration RDeviceImage{90, &typeid(DeviceImage), DeviceImage::Load, nullptr, nullptr};

void RegisterImageLoading() {
  RegisterSharedTypes();
  AddRegistration(RBmpFormat);
  AddRegistration(RRawImageFormat);
  AddRegistration(RDeviceImage);
}
