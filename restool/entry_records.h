// The records that restool stores for an entry's input files. The add
// commands and `restool build` make their records here, so that both store
// the same bytes and refuse the same inputs; `restool unpack` makes them here
// too, to learn whether a line that it writes builds back to the bytes that
// an entry holds.
//
// A record's bytes are the stored object as the builder's resource file puts
// it, type id first:
//   icon    the icon of a BMP file (makers/icons.h), or of a PNG file made
//           for a display (makers/picture_in.h): the kind is told by the
//           file's first bytes;
//   raw     90, 81, then the raw device-image file's bytes;
//   button  50, count N, capacity N (1 for none), growBy 1, the N icons;
//   cursor  the mouse cursor of a 72-byte cursor file (makers/cursors.h) or
//           of a cursor PNG (makers/cursor_png.h), with the hot spot
//           replaced when one is given.
// Every input is read whole and closed before the record is made. A maker
// that refuses gives false with `why` naming the input file and the reason
// ("art/ok.bmp: not a BMP file (...)"); what the caller adds (the command's
// "nothing is stored", a script's line) is the caller's.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "makers/cursor_png.h"
#include "makers/display_picture.h"

namespace restool {

struct EntryRecord {
  std::vector<uint8_t> bytes;
  // Said on standard error when the record is stored (naming the input).
  std::vector<std::string> warnings;
};

using HotSpot = std::optional<makers::HotSpot>;

// How PNG images become pictures; BMP images are stored as they are.
struct EntryOptions {
  makers::DisplayPictureOptions picture;
};

bool IconRecordOf(const std::string& path, const EntryOptions& options, EntryRecord& record, std::string& why);
bool RawRecordOf(const std::string& path, EntryRecord& record, std::string& why);
bool ButtonRecordOf(const std::vector<std::string>& paths, const EntryOptions& options, EntryRecord& record,
                    std::string& why);
bool CursorRecordOf(const std::string& path, const HotSpot& hotSpot, EntryRecord& record, std::string& why);

// The same from a file's bytes already in memory; `shown` names the file in
// `why` and in warnings.
bool IconRecordFromBytes(const std::vector<uint8_t>& file, const std::string& shown, const EntryOptions& options,
                         EntryRecord& record, std::string& why);
bool RawRecordFromBytes(const std::vector<uint8_t>& file, const std::string& shown, EntryRecord& record,
                        std::string& why);
bool ButtonRecordFromBytes(const std::vector<std::vector<uint8_t>>& files, const std::vector<std::string>& shown,
                           const EntryOptions& options, EntryRecord& record, std::string& why);
bool CursorRecordFromBytes(const std::vector<uint8_t>& file, const std::string& shown, const HotSpot& hotSpot,
                           EntryRecord& record, std::string& why);

}  // namespace restool
