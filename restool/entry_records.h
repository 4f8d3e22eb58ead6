// The records that restool stores for an entry's input files. The add
// commands and `restool build` make their records here, so that both store
// the same bytes and refuse the same inputs; `restool unpack` makes them here
// too, to learn whether a line that it writes builds back to the bytes that
// an entry holds.
//
// A record's bytes are the stored object as the builder's resource file puts
// it, type id first:
//   icon    the icon record of a BMP file (makers/icons.h: MakeIconRecord),
//           or of the BMP file that a PNG file becomes for a display
//           (makers/display_picture.h); the kind is told by the file's first
//           bytes;
//   raw     90, 81, then the raw device-image file's bytes;
//   button  50, count N, capacity N (1 for none), growBy 1, the N icons;
//   cursor  the mouse cursor of a 72-byte cursor file (makers/cursors.h) or
//           of a cursor PNG (makers/cursor_png.h), with the hot spot
//           replaced when one is given.
// Every input is read whole before the record is made, and no file stays
// open.
//
// What is refused, and what --force (EntryOptions::force) stores all the
// same with a warning:
//   - always: a file that cannot be read, one that is not a BMP file, a
//     damaged or oversized PNG, a raw file of fewer than 4 bytes, a cursor
//     file of fewer than 72 bytes or with planes larger than it holds, a
//     cursor PNG with pixels of another kind;
//   - unless forced: a picture that no loading program shows, or whose
//     table or pixels run past the end of its record (makers/icons.h), a
//     button image other than the last after which loading does not stand
//     where the next image begins, and a raw file that holds fewer row bytes
//     than its width and height take under the display of the options.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "makers/cursor_png.h"
#include "makers/display_picture.h"

namespace restool {

struct EntryOptions {
  // How PNG images become pictures; its display is also the one that a raw
  // image's rows are measured under.
  makers::DisplayPictureOptions picture;
  bool force = false;
};

struct EntryRecord {
  std::vector<uint8_t> bytes;
  // Said on standard error when the record is stored ("PATH: warning: ...").
  std::vector<std::string> warnings;
};

// Why an input is refused: "PATH: reason"; `forceable` when --force would
// store it.
struct EntryFault {
  std::string text;
  bool forceable = false;
};

using HotSpot = std::optional<makers::HotSpot>;

bool IconRecordOf(const std::string& path, const EntryOptions& options, EntryRecord& record, EntryFault& fault);
bool RawRecordOf(const std::string& path, const EntryOptions& options, EntryRecord& record, EntryFault& fault);
bool ButtonRecordOf(const std::vector<std::string>& paths, const EntryOptions& options, EntryRecord& record,
                    EntryFault& fault);
bool CursorRecordOf(const std::string& path, const HotSpot& hotSpot, EntryRecord& record, EntryFault& fault);

// The same from files' bytes already in memory; `shown` names each file in
// faults and warnings.
bool IconRecordFromBytes(std::vector<uint8_t> file, const std::string& shown, const EntryOptions& options,
                         EntryRecord& record, EntryFault& fault);
bool RawRecordFromBytes(const std::vector<uint8_t>& file, const std::string& shown, const EntryOptions& options,
                        EntryRecord& record, EntryFault& fault);
bool ButtonRecordFromBytes(std::vector<std::vector<uint8_t>> files, const std::vector<std::string>& shown,
                           const EntryOptions& options, EntryRecord& record, EntryFault& fault);
bool CursorRecordFromBytes(const std::vector<uint8_t>& file, const std::string& shown, const HotSpot& hotSpot,
                           EntryRecord& record, EntryFault& fault);

// Where loading the stored icon that begins at `from` in `bytes` (its type
// id 90) leaves the stream, as a loader under the installed display and
// machine reads it; -1 when the loading stops the program. A button's next
// image is read from there.
int64_t LoadedIconEnd(const uint8_t* bytes, size_t size, size_t from);

}  // namespace restool
