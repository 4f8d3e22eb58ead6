// What `restool unpack` writes for a resource file, and `restool list
// --script` prints: a resource script (restool/script.h) and one input file
// for each entry, such that `restool build` of the script gives the file's
// bytes as `restool compact` leaves them.
//
//   - A prefix (an executable image, or other blocks in front of the
//     resource data) becomes prefix.exe (when it begins with "MZ") or
//     prefix.bin, named by a `prefix` line.
//   - When the file holds resource data, an `index` line gives its capacity,
//     growth step and duplicates byte.
//   - The entries follow in the order of their positions in the file (for
//     equal positions, shorter records first, then index order), as compact
//     lays them out.
//   - Each entry becomes the line of its kind when that line builds back to
//     exactly the record's bytes, which is tried here with the makers that
//     build uses (restool/entry_records.h): an icon as the BMP file that
//     `extract --bmp` writes, a raw device image as its raw file, a button's
//     images as BMP files, a cursor as its 72-byte cursor file. Every other
//     entry, and every one that would not build back, becomes a `record`
//     line and a file of its record's bytes, with a comment saying why.
//   - File names come from entry names, made safe for every common file
//     system (SafeFileStem), and are unique without regard to case.
//   - Entries whose records share bytes are unpacked each with its own bytes,
//     with a note; an entry whose record does not lie in the file is left out
//     with a comment.
// Nothing in the output depends on the time or on the file's name or folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "resbuild/resource_view.h"

namespace restool {

struct UnpackedFile {
  std::string name;  // in DIR
  std::vector<uint8_t> bytes;
};

struct UnpackPlan {
  std::string script;               // the text of resources.txt
  std::vector<UnpackedFile> files;  // without resources.txt, in the order of the script's lines
  std::vector<std::string> notes;   // for standard error: entries that share bytes or are left out
};

constexpr char kUnpackScriptName[] = "resources.txt";

// The plan for a file's bytes and their reading. The writing side must be
// registered (the makers run), the machine and the vga256 display installed
// (a button's images are found where loading leaves them).
UnpackPlan PlanUnpack(const uint8_t* data, size_t size, const ResourceView& view);

// A file name's stem for an entry name: letters, digits, '-', '_' and '.'
// (not first) as they are, every other byte as '_', at most 64 bytes; a stem
// that names a device on some system (CON, PRN, AUX, NUL, COM0 to COM9, LPT0
// to LPT9, before any '.', in any case) gets '_' after that part. When anything was
// changed, '_' and eight hexadecimal digits of a hash of the whole name
// follow, so that names that differ keep different stems.
std::string SafeFileStem(const std::string& name);

// What unpack and list --script do before they write: FILE's bytes checked
// as `restool check` checks them, then planned. When the check finds damage,
// its findings go to standard error, one line each ("FILE: OFFSET: text"),
// and then a line saying that what could be read is `done`; the result is
// then false. The plan's notes go to standard error either way. Registers
// the loading side for the check, then the writing side in its place.
bool CheckAndPlan(const std::string& file, const uint8_t* data, size_t size, const std::string& done, UnpackPlan& plan);

}  // namespace restool
