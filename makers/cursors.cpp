/*
 * Builds a MouseCursor from a cursor file's fixed 72-byte layout. ReadCursorFile opens the file
 * and reads its first 72 bytes only when it holds that many. It passes the smaller of the file's
 * length and 72 to CursorOfFileBytes, which checks the length and plane area before building the
 * cursor. Each failure is reported through Diagnostic with the file's name and gives nullptr.
 */
#include "makers/cursors.h"

#include "container/stream.h"
#include "platform/dos_file.h"
#include "platform/little_endian.h"
#include "platform/runtime.h"
#include "records/kit_records.h"

namespace {
constexpr size_t kCursorFileBytes = 72;
constexpr uint32_t kPlaneArea = 32;
}  // namespace

MouseCursor* CursorOfFileBytes(const uint8_t* bytes, size_t size, std::string& why) {
  if (size < kCursorFileBytes) {
    why = "a cursor file holds 72 bytes, this one " + std::to_string(size);
    return nullptr;
  }
  const uint16_t width = LoadU16(bytes), height = LoadU16(bytes + 2);
  // Both planes must fit their 32-byte areas: 16 x 16 needs 32 bytes and passes, 16 x 17 needs 34
  // and fails.
  const uint32_t plane = static_cast<uint32_t>(width / 8) * height;
  if (plane > kPlaneArea) {
    why = "its " + std::to_string(width) + " x " + std::to_string(height) + " mask planes need " +
          std::to_string(plane) + " bytes each, more than the 32 that a cursor file holds";
    return nullptr;
  }
  // The hot spot is at offsets 4 and 6, the first plane area at 8 and the second at 40.
  return new MouseCursor(width, height, LoadU16(bytes + 4), LoadU16(bytes + 6), bytes + 8, bytes + 8 + kPlaneArea);
}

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
  const int32_t length = file.TellSize();
  // A negative size is taken as 0, so the reason then says "this one 0".
  const size_t held = length < 0 ? 0 : static_cast<size_t>(length);
  uint8_t bytes[kCursorFileBytes] = {};
  // A shorter file is never read; its zeroed bytes are refused by the size test.
  if (held >= kCursorFileBytes) file.Read(bytes, kCursorFileBytes);
  std::string why;
  MouseCursor* cursor = CursorOfFileBytes(bytes, held < kCursorFileBytes ? held : kCursorFileBytes, why);
  if (!cursor) Diagnostic(shown + ": " + why + "; nothing is stored for it");
  return cursor;
}
