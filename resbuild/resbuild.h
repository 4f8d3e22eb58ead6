// Reading resource files from other programs: the entries of a file, the
// stored bytes of a record, and the pictures of an icon, a bitmap button or a
// mouse cursor as an application loads them under a display.
//
//   resbuild::ResourceFile file = resbuild::ResourceFile::Open("ui.res");
//   for (const resbuild::Entry& e : file.Entries()) ...
//   std::vector<resbuild::Picture> pictures = file.Load("ok", resbuild::Display::Ega16);
//
// Every failure throws resbuild::Error whose what() is the message that
// restool prints for it (without restool's "restool: " in front): a file
// that cannot be read, one that is not a resource file or whose index is
// damaged, a name that the file does not hold, an entry that does not load,
// a run-time error of the libraries while an entry is read. Nothing here
// ends the process or writes to standard output or standard error, and a
// call leaves nothing of its own behind: after a failure the next call works
// as if it were the first.
//
// One ResourceFile may be used from one thread at a time; calls on
// different ResourceFiles may come from different threads (the loading
// machine that they share takes one call at a time).
//
// Link with the CMake target resbuild::resbuild (find_package(resbuild
// CONFIG)) or with `pkg-config --cflags --libs resbuild`.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define RESBUILD_API __attribute__((visibility("default")))
#else
#define RESBUILD_API
#endif

namespace resbuild {

struct RESBUILD_API Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The displays that pictures are loaded under: mono (1 plane of 1 bit, black
// and white), ega16 (4 planes of 1 bit, the 16 default colours) and vga256
// (1 byte a pixel, 256 colours).
enum class Display { Mono, Ega16, Vga256 };

struct Entry {
  std::string name;   // the key's bytes
  std::string kind;   // "icon", "button", "cursor", "data" or "unknown", as restool list --json
  uint32_t position;  // of the record, from the start of the file
  uint32_t size;      // of the record in bytes
};

// One loaded picture: colour indices and the display's palette. An icon or a
// button image holds the display's colour indices with the display's
// colours. A cursor holds 0 transparent, 1 black, 2 white and 3 inverted,
// with the palette (0, 0, 0), (0, 0, 0), (255, 255, 255), (255, 0, 255).
struct Picture {
  int width, height;
  std::vector<uint8_t> pixels;                  // width * height indices, top row first
  std::vector<std::array<uint8_t, 3>> palette;  // 8-bit RGB, as restool export writes it
};

class RESBUILD_API ResourceFile {
 public:
  // Opens the resource file at PATH and reads its header and index. An
  // empty file is a resource file without entries. Throws Error.
  static ResourceFile Open(const std::string& path);

  // Every entry, in index order. Throws Error when the file was cut short
  // while it was read.
  std::vector<Entry> Entries() const;
  // The stored bytes of the entry NAME, as restool extract writes them.
  std::vector<uint8_t> Record(const std::string& name) const;
  // The pictures of the entry NAME under the display: one for an icon, one
  // for each image of a button in order, one for a cursor. Their pixels and
  // palettes are those that restool export writes for the same entry and
  // display (its defaults otherwise: 64 MB of extended memory, no expanded
  // memory, vga256's own colours).
  std::vector<Picture> Load(const std::string& name, Display display = Display::Vga256) const;

  ResourceFile(ResourceFile&&) noexcept;
  ResourceFile& operator=(ResourceFile&&) noexcept;
  ~ResourceFile();

 private:
  struct Impl;
  explicit ResourceFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace resbuild
