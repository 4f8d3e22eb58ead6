#include "makers/cursors.h"

#include "container/stream.h"
#include "platform/dos_file.h"
#include "platform/little_endian.h"
#include "platform/runtime.h"
#include "records/kit_records.h"

namespace {
constexpr int32_t kCursorFileBytes = 72;
constexpr uint32_t kPlaneArea = 32;
}  // namespace

MouseCursor* ReadCursorFile(const std::string& fileName) {
  ShortString name(fileName);
  std::string shown = FileNameOf(name.p());
  // The file is only read, but it is opened for reading and writing.
  FileStream file(name.p(), ModeOpenReadWrite);
  if (file.status != Ok) {
    Diagnostic(shown + ": cannot open it (" + dos::ErrorText(static_cast<uint16_t>(file.errorDetail)) +
               "); nothing is stored for it");
    return nullptr;
  }
  int32_t length = file.TellSize();
  if (length < kCursorFileBytes) {
    Diagnostic(shown + ": a cursor file holds 72 bytes, this one " + std::to_string(length < 0 ? 0 : length) +
               "; nothing is stored for it");
    return nullptr;
  }
  uint8_t size[4], hotSpot[4], planes[64];
  file.Read(size, 4);
  file.Read(hotSpot, 4);
  file.Read(planes, 64);
  uint16_t width = LoadU16(size), height = LoadU16(size + 2);
  uint32_t plane = static_cast<uint32_t>(width / 8) * height;
  if (plane > kPlaneArea) {
    Diagnostic(shown + ": its " + std::to_string(width) + " x " + std::to_string(height) + " mask planes need " +
               std::to_string(plane) +
               " bytes each, more than the 32 that a cursor file holds; nothing is stored for it");
    return nullptr;
  }
  return new MouseCursor(width, height, LoadU16(hotSpot), LoadU16(hotSpot + 2), planes, planes + kPlaneArea);
}
