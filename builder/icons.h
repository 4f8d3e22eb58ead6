// Icons and bitmap buttons. A stored icon (type 90) is, after its type id:
// the type id 80 of its format object, the 40- or 12-byte BMP information
// header, and the rest of the BMP file after that header. A button is an
// ObjectList (type 50) of icons with capacity N (1 for none) and growBy 1.
#pragma once
#include <string>

#include "container/persistent.h"
#include "imaging/image_format.h"

class IconSource : public PersistentObject {
 public:
  BmpFormat* format = nullptr;  // owned

  // Opens the BMP file through the format object, which the icon owns.
  IconSource(ConstPString fileName, BmpFormat* format);
  ~IconSource() override;
  void Store(Stream& s) const;

  // Set by PrepareIcon for an information header longer than 40 bytes: the
  // icon is stored in the 40-byte form, its colour table taken from the file
  // after the real header and its pixel bits from the bits offset.
  bool extended = false;
  uint32_t realHeaderSize = 0;
  int32_t paletteBytes = 0;
  int32_t bitsOffset = 0;
  int32_t fileLength = 0;
};

extern StreamRegistration RIconSource;

// Makes the icon for a file name, or says on standard error why the file
// cannot be one and gives nullptr.
IconSource* PrepareIcon(const std::string& fileName);

void AddIcons();
void AddButtons();
