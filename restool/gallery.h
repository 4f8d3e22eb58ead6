// The gallery page: DIR/index.html, a self-contained page (inline style, no
// outside resources) with a table of every entry of a resource file: its
// name, kind, size and pictures. Pictures are PNG files beside the page,
// referenced by relative names; a cursor's hot spot is marked on its picture.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace restool {

struct GalleryPicture {
  std::string file;    // relative to the page
  uint32_t width = 0;  // of the PNG file, in pixels
  uint32_t height = 0;
};

struct GalleryEntry {
  std::string name;  // the stored name's bytes
  std::string kind;  // icon, button, cursor, data, unknown
  int32_t size = 0;
  std::vector<GalleryPicture> pictures;
  bool hasHotSpot = false;
  int32_t hotSpotX = 0;  // in the PNG's pixels (already scaled)
  int32_t hotSpotY = 0;
  std::string hotSpotText;  // e.g. "hot spot (3, 4)"
  std::string note;         // why a picture is missing, or empty
};

// Text for an HTML page: the bytes as UTF-8 when they are valid UTF-8, else
// each byte as U+00XX; then &, <, >, " and ' as character references, and
// control characters as references to their visible symbols (U+2400 + c).
std::string HtmlText(const std::string& bytes);

// The page's text.
std::string GalleryPage(const std::string& title, const std::vector<GalleryEntry>& entries);

}  // namespace restool
