// Pictures of loaded entries, as restool's export, show and gallery draw them:
//   icon   - an indexed PNG of the display colour indices that ReadRow and
//            display::UnpackRow give back, with the display's shown colours
//            scaled from 6 to 8 bits as (v * 255 + 31) div 63;
//   raw    - the raw device-image file of the loaded image: width - 1,
//            height - 1 (2 bytes each), the device rows, the row size (2);
//   cursor - the cursor picture (resbuild/cursor_picture.h), with its hot spot
//            in a tEXt chunk (makers/cursor_png.h);
//   show   - two pixel rows per text line, "▀" with 24-bit colour escapes,
//            or without colours one plain character for the two pixels.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "container/persistent.h"
#include "imaging/device_image.h"
#include "records/kit_records.h"
#include "resbuild/png_writer.h"

namespace restool {

// The display's shown colours as 8-bit PNG palette entries.
PngPalette ShownPalette();

// A picture as rows of palette indices: an icon under the installed display,
// or a cursor.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  PngPalette palette;
  PngRowSource rows;  // valid while the loaded object lives
  PngTexts texts;     // written into a PNG of the picture
};
Picture IconPicture(DeviceImage& image);
Picture CursorPicture(const MouseCursor& cursor);

// Writes the picture as a PNG into `out` (resbuild/png_writer.h).
bool WritePicturePng(const Picture& picture, OutputFile& out, uint32_t scale, std::string& error);

// Writes the raw device-image file of `image` (RawImageFormat's WriteImage)
// into `out`; false with `error` set when it cannot.
bool WriteRawImage(DeviceImage& image, OutputFile& out, std::string& error);

// The picture for a terminal: ceil(height / 2) lines, each pixel pair drawn
// as "▀" with the top pixel's colour in front and the bottom pixel's behind;
// transparent pixels keep the terminal's own colours. Without `colours`, each
// pair is one character of the ramp ".:-=+*#%@" (dark to bright) by the
// pair's mean brightness (0.299 R + 0.587 G + 0.114 B; one transparent pixel
// counts the other alone), a transparent pair is a space, and the spaces at
// a line's end are left out.
std::string TerminalText(const Picture& picture, bool colours = true);

// A loaded entry, sorted by what it shows.
struct LoadedPictures {
  enum class Kind { Icon, Button, Cursor, Other } kind = Kind::Other;
  std::vector<DeviceImage*> images;  // icon: one; button: its images in order
  const MouseCursor* cursor = nullptr;
};
// Sorts `object` (owned by the caller). A button whose items are not all
// loaded images yields Other with `why` set.
LoadedPictures SortLoaded(const PersistentObject* object, std::string& why);

// "OUT's stem + "-K" + OUT's suffix": b.png, 1 -> b-1.png; dir/b -> dir/b-1.
std::string NumberedName(const std::string& out, size_t k);

}  // namespace restool
