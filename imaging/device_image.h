// A picture in the display's own row layout. Row i occupies bytes
// i * RowSize to (i + 1) * RowSize - 1 of `storage`; row 0 is the top row.
// RowSize is computed afresh from `width` and the display parameters on every
// row access.
//
// Stored icon record (type 90) as loaded, after the type id: the type id of
// the source format (80 BMP, 81 raw), then for BMP the 40- or 12-byte
// information header, the colour table and the pixel bits directly after it;
// for raw: width - 1, height - 1 (2 bytes each), height rows of RowSize bytes
// and one 16-bit word.
#pragma once
#include <cstdint>

#include "container/persistent.h"
#include "container/stream.h"

// Device images larger than this live in XMS (else EMS), smaller ones in the
// heap.
constexpr int32_t kHeapImageLimit = 65520;

class DeviceImage : public PersistentObject {
 public:
  int16_t width = 0;
  int16_t height = 0;
  Stream* storage = nullptr;  // owned

  // Builds the image from the record that stands next in `s` (after its type
  // id 90); nullptr when the format type is 0, unregistered or not a format,
  // when the picture cannot be held (a negative width; a raw picture whose
  // width or height is 0 or less; a top-down run-length BMP picture; width *
  // DisplayBitsPerPixel above 65535) or when no storage can be had.
  // Whatever was made is then released again. When the stream keeps load
  // notes, every load appends one: its LoadFailure (None when the image was
  // built), where its record began and where the stream stands after it. A
  // top-down uncompressed BMP picture (negative height -h) loads with height
  // h, its first stored row as row 0. `s` stays the caller's.
  static PersistentObject* Load(Stream& s);
  ~DeviceImage() override;

  // Bytes in one device row for this width, in 16-bit arithmetic.
  uint16_t RowSize() const;
  // A new stream with room for `height` rows (XMS above kHeapImageLimit
  // bytes, EMS only when no XMS driver is present, else the heap), or nullptr.
  Stream* CreateStorage();
  // Move RowSize bytes between a caller's buffer and row `row` of storage;
  // neither the row number nor the presence of storage is checked.
  void ReadRow(int16_t row, void* buffer);
  void WriteRow(int16_t row, const void* buffer);
};

// RowSize of an image of `width` pixels under a display of `planes` planes
// of `bitsPerPixel` bits, in 16-bit arithmetic.
uint16_t DeviceRowSize(int16_t width, uint16_t planes, uint16_t bitsPerPixel);

// Why a DeviceImage::Load yielded nothing: the codes that it notes on the
// stream (None: the image was built).
enum class LoadFailure : int16_t { None, NoFormat, BadSize, TopDownRunLength, TooWide, NoStorage };
// A short text for messages, e.g. "the storage for its rows could not be had".
const char* LoadFailureText(LoadFailure failure);

// Type 90, load only.
extern StreamRegistration RDeviceImage;

// Registers what a loading program needs to read every entry of a resource
// file: the shared step (the list types 50, 51, 69, then the kit records 53,
// 54), the formats 80 and 81, and the device image 90. A program registers
// either this or the writing side (makers/writing_side.h), never both, and
// each once: a second registration of a type id stops the program with
// run-time error 212.
void RegisterImageLoading();
