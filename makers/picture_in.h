// Picture files in, for restool's add commands and the resource scripts. A
// file's kind is told by its first bytes, never by its name:
//   the PNG signature  -> a PNG, made into a record here;
//   anything else      -> an image file: the BMP road of PrepareIcon (which
//                         refuses what is not a BMP file); a cursor: the
//                         72-byte cursor file of ReadCursorFile.
// A PNG icon is the BMP file of makers/display_picture.h, held in memory and
// stored exactly as an icon made from that file would be. A PNG cursor is the
// picture of makers/cursor_png.h.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "makers/cursor_png.h"
#include "makers/display_picture.h"

class IconSource;
class MouseCursor;

namespace makers {

// True when the file begins with the PNG signature. A file that cannot be
// read is not a PNG here; the other road reports why it cannot be read.
bool IsPngFile(const std::string& path);

// The icon of a BMP file held in memory: the icon owns the bytes, and stores
// them as it stores a BMP file that it has opened.
IconSource* IconFromBmpBytes(std::vector<uint8_t> bmp);

// The icon of a PNG for a display, or nullptr with `why` set (without the
// file's name). Installs the display of the options (and its palette file).
IconSource* IconFromPng(const uint8_t* png, size_t size, const DisplayPictureOptions& options, std::string& why);
IconSource* IconFromPngFile(const std::string& path, const DisplayPictureOptions& options, std::string& why);

// The cursor of a PNG, or nullptr with `why` set (without the file's name);
// the hot spot as CursorHotSpot gives it.
MouseCursor* CursorFromPng(const uint8_t* png, size_t size, const std::optional<HotSpot>& given, std::string& why);
MouseCursor* CursorFromPngFile(const std::string& path, const std::optional<HotSpot>& given, std::string& why);

}  // namespace makers
