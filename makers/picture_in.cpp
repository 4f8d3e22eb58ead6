/*
 * Makes icons and cursors from PNG pictures, judging a file's kind by its signature. An icon's PNG
 * becomes a display's BMP file in memory through PngToDisplayBmp, and IconFromBmpBytes wraps those
 * bytes in a format object that the icon owns and stores like an opened BMP file. A cursor's PNG
 * is read under the cursor's size check, then given its hot spot and planes.
 */
#include "makers/picture_in.h"

#include <cstdio>
#include <memory>

#include "makers/icons.h"
#include "container/bytes_stream.h"
#include "imaging/image_format.h"
#include "records/kit_records.h"

namespace makers {

bool IsPngFile(const std::string& path) {
  // A file that cannot be opened, or holds fewer than 8 bytes, gives false.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  uint8_t head[8];
  return file && std::fread(head, 1, sizeof head, file.get()) == sizeof head && IsPng(head, sizeof head);
}

IconSource* IconFromBmpBytes(std::vector<uint8_t> bmp) {
  auto* format = new BmpFormat();
  format->stream = new HeldBytesStream(std::move(bmp));
  // ReadHeader reads the information header from offset 14; the icon then owns the format object
  // and its bytes.
  format->stream->Seek(14);  // past the file header, at the information header
  format->ReadHeader();
  return new IconSource(format);
}

IconSource* IconFromPng(const uint8_t* png, size_t size, const DisplayPictureOptions& options, std::string& why) {
  std::vector<uint8_t> bmp;
  if (!PngToDisplayBmp(png, size, options, bmp, why)) return nullptr;
  return IconFromBmpBytes(std::move(bmp));
}

IconSource* IconFromPngFile(const std::string& path, const DisplayPictureOptions& options, std::string& why) {
  std::vector<uint8_t> bmp;
  if (!PngFileToDisplayBmp(path, options, bmp, why)) return nullptr;
  return IconFromBmpBytes(std::move(bmp));
}

namespace {

// The hot spot is settled before the planes; either failing gives nullptr with `why` set by that
// step.
MouseCursor* MakeCursor(const RgbaPicture& picture, const std::optional<HotSpot>& given, std::string& why) {
  HotSpot hotSpot;
  if (!CursorHotSpot(picture, given, hotSpot, why)) return nullptr;
  CursorPlanes planes;
  if (!CursorPlanesOf(picture, planes, why)) return nullptr;
  return new MouseCursor(planes.width, planes.height, hotSpot.x, hotSpot.y, planes.first.data(), planes.second.data());
}

}  // namespace

MouseCursor* CursorFromPng(const uint8_t* png, size_t size, const std::optional<HotSpot>& given, std::string& why) {
  RgbaPicture picture;
  // CursorSizeCheck applies instead of a display's limits.
  if (!ReadPng(png, size, CursorSizeCheck(), picture, why)) return nullptr;
  return MakeCursor(picture, given, why);
}

MouseCursor* CursorFromPngFile(const std::string& path, const std::optional<HotSpot>& given, std::string& why) {
  RgbaPicture picture;
  if (!ReadPngFile(path, CursorSizeCheck(), picture, why)) return nullptr;
  return MakeCursor(picture, given, why);
}

}  // namespace makers
