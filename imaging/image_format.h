// Image-file format objects. A format object is attached to a stream, reads
// its format's header, reports the picture's size and reads or writes pixel
// data. Its stored form is its type id alone: 80 for BMP, 81 for raw images.
//
// BMP file header (14 bytes): "BM", file size (4, signed), two reserved
// words, bits offset (4, signed). The information header follows at offset
// 14; its first 4 bytes give its size. Size 40 is the Windows form (width 4,
// height 4, planes 2, bits per pixel 2, compression 4, image size 4, two
// resolutions 4 each, colours used 4, important colours 4); any other size is
// read as the 12-byte core form (width 2, height 2, planes 2, bits 2).
#pragma once
#include <cstdint>

#include "container/persistent.h"
#include "container/stream.h"

class DeviceImage;

struct ImageSize {
  int16_t width = 0;
  int16_t height = 0;
};

// Values of a format object's lastError; 0 while all is well.
constexpr int16_t kErrorNoImage = -1;           // no image given, or one not sized for this picture
constexpr int16_t kErrorCannotOpen = -2;        // BMP open, raw save: the file cannot be opened or created
constexpr int16_t kErrorNotBmp = -3;            // wrong signature, or file size not above bits offset
constexpr int16_t kErrorLowMemory = -5;         // a buffer could not be had; nothing was decoded
constexpr int16_t kErrorUnsupportedDepth = -6;  // bits per pixel other than 1, 2, 4 and 8
constexpr int16_t kErrorTableTooLarge = -7;     // a colour table of more than 256 entries
constexpr int16_t kErrorRawCannotOpen = -12;    // raw open: the file cannot be opened

class ImageFormat : public PersistentObject {
 public:
  Stream* stream = nullptr;  // owned
  int16_t lastError = 0;

  ~ImageFormat() override;
  virtual void Open(ConstPString fileName) = 0;
  virtual void GetImageSize(ImageSize& size) = 0;
  virtual void ReadHeader() = 0;
  virtual void ReadImage(DeviceImage* image) = 0;
  virtual void Save(ConstPString fileName, DeviceImage* image) = 0;
  virtual void WriteImage(DeviceImage* image) = 0;

 protected:
  void ReleaseStream();
};

constexpr uint16_t kBmpSignature = 19778;  // "BM"
constexpr uint32_t kWindowsHeaderSize = 40;
constexpr uint32_t kCoreHeaderSize = 12;

class BmpFormat : public ImageFormat {
 public:
  uint8_t header[40] = {};

  void Open(ConstPString fileName) override;
  void GetImageSize(ImageSize& size) override;
  void ReadHeader() override;
  void ReadImage(DeviceImage* image) override;
  void Save(ConstPString, DeviceImage*) override {}
  void WriteImage(DeviceImage*) override {}

  uint32_t HeaderSize() const;
  bool IsWindowsForm() const { return HeaderSize() == kWindowsHeaderSize; }
};

class RawImageFormat : public ImageFormat {
 public:
  uint16_t maxX = 0;
  uint16_t maxY = 0;

  void Open(ConstPString fileName) override;
  void GetImageSize(ImageSize& size) override;
  void ReadHeader() override;
  void ReadImage(DeviceImage* image) override;
  void Save(ConstPString fileName, DeviceImage* image) override;
  void WriteImage(DeviceImage* image) override;
};

extern StreamRegistration RBmpFormat;
extern StreamRegistration RRawImageFormat;
