// Reads bytes as a PNG file, then makes from what it gives a picture for a
// display (the display and the dithering chosen by the input's length) and a
// cursor.
#include "fuzz/fuzz_support.h"
#include "makers/cursor_png.h"
#include "makers/display_picture.h"
#include "makers/picture_in.h"
#include "records/kit_records.h"

namespace {
// Pictures of more pixels are refused here, so that every run stays small.
constexpr uint64_t kFuzzPixels = uint64_t{1} << 18;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  makers::DisplayPictureOptions options;
  options.display = static_cast<display::Kind>(size % 3);
  options.dither = size / 3 % 2 ? makers::Dither::None : makers::Dither::FloydSteinberg;
  makers::DisplayColours colours;
  std::string why;
  makers::ColoursFor(options, colours, why);
  const makers::SizeCheck displayCheck = makers::DisplaySizeCheck(colours);
  const makers::SizeCheck check = [&displayCheck](uint32_t width, uint32_t height, std::string& reason) {
    if (uint64_t{width} * height > kFuzzPixels) {
      reason = "too many pixels for a fuzz run";
      return false;
    }
    return displayCheck(width, height, reason);
  };
  makers::RgbaPicture picture;
  if (makers::ReadPng(data, size, check, picture, why)) {
    const std::vector<uint8_t> indices = makers::MapToDisplay(picture, colours, options.dither, options.background);
    makers::DisplayBmpFile(picture.width, picture.height, colours, indices);
    makers::CursorPlanes planes;
    makers::HotSpot hotSpot;
    makers::CursorPlanesOf(picture, planes, why);
    makers::CursorHotSpot(picture, std::nullopt, hotSpot, why);
  }
  RunGuarded([&] { delete makers::CursorFromPng(data, size, std::nullopt, why); });
  return 0;
}
