// Image-file format objects. A format object is attached to a stream, reads
// its format's header, reports the picture's size and reads or writes pixel
// data. Its stored form is its type id alone: 80 for BMP, 81 for raw images.
//
// A BMP format object reads the 14-byte file header and the information
// header (imaging/bmp_header.h). Size 40 is the Windows form; any other size
// is read as the 12-byte core form.
#pragma once
#include <cstdint>

#include "container/persistent.h"
#include "container/stream.h"
#include "imaging/bmp_header.h"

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

class BmpFormat : public ImageFormat {
 public:
  uint8_t header[40] = {};

  void Open(ConstPString fileName) override;
  void GetImageSize(ImageSize& size) override;
  void ReadHeader() override;
  void ReadImage(DeviceImage* image) override;
  void Save(ConstPString, DeviceImage*) override {}
  void WriteImage(DeviceImage*) override {}

  // The information header as it is held (its first 40 bytes), read as a
  // stored record's.
  BmpInfoHeader Info() const { return BmpInfoHeader::OfRecord(header, sizeof header); }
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

// The bytes of the rows that a raw picture of these header words takes under
// a display of `planes` planes of `bitsPerPixel` bits: height rows of
// RowSize bytes; 0 when its width or height (maxX + 1, maxY + 1 as 16-bit
// signed numbers) is 0 or less, since such a picture is not loaded.
int64_t RawRowsBytes(uint16_t maxX, uint16_t maxY, uint16_t planes, uint16_t bitsPerPixel);

extern StreamRegistration RBmpFormat;
extern StreamRegistration RRawImageFormat;
