/*
 * Turns loaded entries into pictures and writes them out. IconPicture and CursorPicture wrap a
 * device image or a cursor as a Picture whose rows callback produces one row of palette indices on
 * demand. WritePicturePng hands that callback to the PNG writer, and TerminalText renders it as
 * text. WriteRawImage instead sends the image's own raw format through a write-only stream onto an
 * OutputFile. SortLoaded decides which kind of picture a loaded object is, and NumberedName names
 * the separate outputs of a button's images. A Picture refers to the loaded object, so it must not
 * outlive it.
 */
#include "resbuild/picture_export.h"

#include <cstring>
#include <filesystem>
#include <memory>

#include "container/stream.h"
#include "display/display.h"
#include "imaging/image_format.h"
#include "makers/cursor_png.h"
#include "platform/runtime.h"
#include "resbuild/cursor_picture.h"

namespace restool {

PngPalette ShownPalette() {
  PngPalette palette;
  for (const auto& c : display::ShownColours()) {
    Rgb rgb;
    // Scales a 6-bit value 0..63 to 0..255 with rounding: 63 gives 16096/63 = 255, 32 gives
    // 8191/63 = 130, and 1 gives 286/63 = 4.
    for (int i = 0; i < 3; ++i) rgb[i] = static_cast<uint8_t>((c[i] * 255 + 31) / 63);
    palette.colours.push_back(rgb);
  }
  return palette;
}

Picture IconPicture(DeviceImage& image) {
  Picture p;
  // A width or height that is not positive becomes 0, which the PNG writer then refuses as nothing
  // to draw.
  p.width = image.width > 0 ? static_cast<uint32_t>(image.width) : 0;
  p.height = image.height > 0 ? static_cast<uint32_t>(image.height) : 0;
  p.palette = ShownPalette();
  // The row buffer is shared, so every copy of the rows callback (std::function copies it) uses
  // one buffer of the device's row size instead of allocating one per row.
  auto deviceRow = std::make_shared<std::vector<uint8_t>>(image.RowSize());
  // Captures the image by reference, so the callback is valid only while the image lives. Each
  // call reads device row y, then unpacks width colour indices into the caller's row.
  p.rows = [&image, deviceRow](uint32_t y, uint8_t* row) {
    image.ReadRow(static_cast<int16_t>(y), deviceRow->data());
    display::UnpackRow(deviceRow->data(), static_cast<uint16_t>(image.width), row);
  };
  return p;
}

Picture CursorPicture(const MouseCursor& cursor) {
  Picture p;
  p.width = cursor.width;
  p.height = cursor.height;
  p.palette = CursorPalette();
  p.rows = [&cursor](uint32_t y, uint8_t* row) { CursorRow(cursor, y, row); };
  p.texts.emplace_back(makers::kHotSpotKeyword, makers::HotSpotText(cursor.hotSpotX, cursor.hotSpotY));
  return p;
}

bool WritePicturePng(const Picture& picture, OutputFile& out, uint32_t scale, std::string& error) {
  return WriteIndexedPng(out, picture.width, picture.height, picture.palette, scale, picture.rows, error,
                         picture.texts);
}

namespace {

// A stream that only writes, onto an output file; its status records the
// first failed write.
class HostOutputStream : public Stream {
 public:
  explicit HostOutputStream(OutputFile& out) : out_(out) {}
  // Position and size are both the count of bytes written so far, since this stream only appends.
  int32_t TellPos() override { return pos_; }
  int32_t TellSize() override { return pos_; }
  // Reading, seeking and truncating are impossible on an output: each marks the stream failed, and
  // Read also zero-fills the buffer.
  void Read(void* buffer, uint16_t count) override {
    std::memset(buffer, 0, count);
    Error(AccessFailed, 0);
  }
  void Seek(int32_t) override { Error(AccessFailed, 0); }
  void Truncate() override { Error(AccessFailed, 0); }
  void Write(const void* buffer, uint16_t count) override {
    // After the first failure every later write is dropped, so status keeps the first error and
    // pos_ stays at the bytes actually written.
    if (status != Ok) return;
    if (!out_.Write(buffer, count)) {
      Error(AccessFailed, 0);
      return;
    }
    pos_ += count;
  }

 private:
  OutputFile& out_;
  int32_t pos_ = 0;
};

}  // namespace

bool WriteRawImage(DeviceImage& image, OutputFile& out, std::string& error) {
  HostOutputStream stream(out);
  RawImageFormat format;
  format.stream = &stream;  // lent for the write, never taken over
  format.WriteImage(&image);
  format.stream = nullptr;
  if (stream.status == Ok && format.lastError == 0) return true;
  // The output's own reason, with the system error, comes first; otherwise the format or stream
  // failed without a write error, and only a generic message can be given.
  error = out.Failed() ? out.error() : out.shown() + ": cannot write the raw image";
  return false;
}

namespace {
// Plain characters from dark to bright, for terminals without colours.
constexpr char kRamp[] = ".:-=+*#%@";
// sizeof counts the terminating NUL, so the ramp has nine levels.
constexpr int kRampLevels = sizeof kRamp - 1;

// The brightness of a colour, 0 to 255 (ITU-R BT.601 weights).
int Brightness(const Rgb& c) { return (299 * c[0] + 587 * c[1] + 114 * c[2]) / 1000; }
}  // namespace

std::string TerminalText(const Picture& picture, bool colours) {
  std::string out;
  std::vector<uint8_t> top(picture.width), bottom(picture.width);
  auto transparent = [&](uint8_t i) { return i < picture.palette.alpha.size() && picture.palette.alpha[i] == 0; };
  auto colour = [&](const char* layer, uint8_t i) {
    const Rgb& c = i < picture.palette.colours.size() ? picture.palette.colours[i] : Rgb{0, 0, 0};
    return std::string("\x1b[") + layer + ";2;" + std::to_string(c[0]) + ";" + std::to_string(c[1]) + ";" +
           std::to_string(c[2]) + "m";
  };
  auto shade = [&](bool t, uint8_t i, bool b, uint8_t j) {
    if (t && b) return ' ';
    const Rgb black{0, 0, 0};
    const Rgb& upper = i < picture.palette.colours.size() ? picture.palette.colours[i] : black;
    const Rgb& lower = j < picture.palette.colours.size() ? picture.palette.colours[j] : black;
    const int level = t ? Brightness(lower) : b ? Brightness(upper) : (Brightness(upper) + Brightness(lower)) / 2;
    // Maps 0..255 onto the nine levels: 0 gives '.', 128 gives 1152/256 = 4 ('+'), and 255 gives
    // 2295/256 = 8 ('@').
    return kRamp[level * kRampLevels / 256];
  };
  // Two pixel rows make one text line. For an odd height the last line has no bottom row, and the
  // missing pixel counts as transparent.
  for (uint32_t y = 0; y < picture.height; y += 2) {
    // Checks for a pending stop once per line, so a large picture can be interrupted.
    ActOnPendingStop();
    picture.rows(y, top.data());
    const bool hasBottom = y + 1 < picture.height;
    if (hasBottom) picture.rows(y + 1, bottom.data());
    if (!colours) {
      for (uint32_t x = 0; x < picture.width; ++x)
        out += shade(transparent(top[x]), top[x], !hasBottom || transparent(bottom[x]), hasBottom ? bottom[x] : 0);
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += "\n";
      continue;
    }
    for (uint32_t x = 0; x < picture.width; ++x) {
      const bool t = transparent(top[x]);
      const bool b = !hasBottom || transparent(bottom[x]);
      if (t && b) {
        // Both pixels transparent: the terminal's default foreground and background, then a space.
        out += "\x1b[39;49m ";
      } else if (t) {
        out += "\x1b[49m" + colour("38", bottom[x]) + "\xE2\x96\x84";  // ▄ with the bottom pixel in front
      } else if (b) {
        out += "\x1b[49m" + colour("38", top[x]) + "\xE2\x96\x80";  // ▀ over the terminal's background
      } else {
        out += colour("38", top[x]) + colour("48", bottom[x]) + "\xE2\x96\x80";
      }
    }
    // Resets attributes at the end of each line so the colours do not run into the next line or
    // into later terminal output.
    out += "\x1b[0m\n";
  }
  return out;
}

LoadedPictures SortLoaded(const PersistentObject* object, std::string& why) {
  LoadedPictures loaded;
  if (auto* image = dynamic_cast<const DeviceImage*>(object)) {
    loaded.kind = LoadedPictures::Kind::Icon;
    loaded.images.push_back(const_cast<DeviceImage*>(image));
  } else if (auto* cursor = dynamic_cast<const MouseCursor*>(object)) {
    loaded.kind = LoadedPictures::Kind::Cursor;
    loaded.cursor = cursor;
  } else if (auto* list = dynamic_cast<const ObjectList*>(object);
             list && typeid(*list) == typeid(ObjectList) && list->count >= 0) {
    for (int16_t k = 0; k < list->count; ++k) {
      auto* item = static_cast<PersistentObject*>(list->items[k]);
      auto* image = dynamic_cast<DeviceImage*>(item);
      // One bad item rejects the whole button: the result is an empty LoadedPictures (kind Other)
      // with why naming item k, where a null item means it failed to load.
      if (!image) {
        why = "image " + std::to_string(k) + " of the button " +
              (item ? std::string("is not a picture") : std::string("could not be loaded"));
        return LoadedPictures{};
      }
      loaded.images.push_back(image);
    }
    loaded.kind = LoadedPictures::Kind::Button;
  }
  // An object of none of these kinds yields Other with why left untouched; SortPictures tells this
  // case apart by why being empty.
  return loaded;
}

std::string NumberedName(const std::string& out, size_t k) {
  std::filesystem::path p(out);
  // stem and extension split at the last dot: a.tar.gz with k = 2 gives a.tar-2.gz.
  std::filesystem::path name = p.stem();
  name += "-" + std::to_string(k);
  name += p.extension();
  return (p.parent_path() / name).string();
}

}  // namespace restool
