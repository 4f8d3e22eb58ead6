// Icons and bitmap buttons. A stored icon (type 90) is, after its type id:
// the type id 80 of its format object, the 40- or 12-byte BMP information
// header, and the rest of the BMP file after that header; except that the
// pixel bits always follow the colour table that a loader reads (entries and
// entry size as imaging/bmp_header.h gives them), so a file with a gap or a
// short table before its bits is stored as header, table (zero-filled past
// the end of the file) and bits. A button is an ObjectList (type 50) of icons
// with capacity N (1 for none) and growBy 1.
//
// Icons are made in two ways, which store the same bytes: the builder's icon
// keeps its BMP file open until it is destroyed (one file handle an icon),
// while an icon record is made from a file's bytes read whole, so that no
// file stays open (restool's way).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "container/persistent.h"
#include "imaging/image_format.h"

class IconSource : public PersistentObject {
 public:
  BmpFormat* format = nullptr;  // owned

  // Opens the BMP file through the format object, which the icon owns.
  IconSource(ConstPString fileName, BmpFormat* format);
  // Takes a format object that already holds its stream, standing right
  // after the information header, and the header (a BMP file made in memory).
  explicit IconSource(BmpFormat* openFormat);
  ~IconSource() override;
  void Store(Stream& s) const;

  // Set by PrepareIcon when the record is laid out anew, because the record
  // carries no bits offset and the loader takes the pixel bits to follow the
  // colour table directly. Then the record is: the header (`storedHeader`
  // bytes; a header longer than 40 bytes is stored in the 40-byte form with
  // its size field set to 40), `tableBytes` bytes of colour table from file
  // offset `tableStart` (zero bytes for any past the end of the file), and
  // the pixel bits from `bitsOffset` to the end of the file.
  bool rearranged = false;
  uint32_t storedHeader = 0;
  int32_t tableStart = 0;
  int32_t tableBytes = 0;
  int32_t bitsOffset = 0;
  int32_t fileLength = 0;
};

extern StreamRegistration RIconSource;

// Makes the builder's icon for a file name, or says on standard error why
// the file cannot be one and gives nullptr. A picture that no loading
// program shows, or whose pixel data runs past the end of its record, is
// made all the same, with a warning on standard error.
IconSource* PrepareIcon(const std::string& fileName);

// The record of an icon made from a BMP file's bytes, exactly as the
// builder's icon of that file stores it (its type id 90 first).
struct IconRecord {
  std::vector<uint8_t> bytes;
  // Why no loading program shows the picture, or why its colour table or
  // pixel data runs past the end of the record (imaging/bmp_picture.h); ""
  // when a loader shows it.
  std::string unshown;
};
// Makes the record, or gives false with why the bytes cannot be an icon.
// The writing side must be registered.
bool MakeIconRecord(std::vector<uint8_t> file, IconRecord& record, std::string& why);
