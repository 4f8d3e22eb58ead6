/*
 * Selects one of three device row layouts and keeps the choice in g_kind. Install sets the shared
 * display globals (planes, bits per pixel, PackRow and, for vga256, the palette) that row writers
 * elsewhere read. The PackMono, PackEga and PackVga routines turn image colour indices into device
 * bytes through the colour map's deviceIndex table, and UnpackRow reverses whichever layout g_kind
 * names. LoadPaletteFile reads a bounded amount of a palette file and changes DisplayPalette only
 * after the whole file parses.
 */
#include "display/display.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "imaging/colour_match.h"
#include "imaging/display_setup.h"
#include "platform/runtime.h"

namespace display {
namespace {
// Installed, UnpackRow and ShownColours answer vga256 before any Install call, but nothing in this
// file fills DisplayPalette until Install runs.
Kind g_kind = Kind::Vga256;
// A JASC-PAL file of 256 entries takes some 3 KB, a 6-bit palette 768 bytes.
constexpr size_t kMaxPaletteFile = 65536;

// mono: bit 7 - (x mod 8) of byte x div 8 is set when the colour is odd.
void PackMono(const uint8_t* pixels, uint8_t* row, uint16_t count, const ColourMap& map) {
  uint16_t x = 0;
  // Whole bytes first: after eight shifts pixel x lands in bit 7, so low bits 1,0,0,0,0,0,0,1 give
  // 0x81.
  for (; x + 8 <= count; x += 8) {
    unsigned byte = 0;
    for (int i = 0; i < 8; ++i) byte = (byte << 1) | (map.deviceIndex[pixels[x + i]] & 1u);
    row[x / 8] = static_cast<uint8_t>(byte);
  }
  // Tail of 1 to 7 pixels: with count 10, x is 8 and pixels 8 and 9 fill bits 7 and 6 of byte 1,
  // leaving the lower bits zero.
  if (x < count) {
    unsigned byte = 0;
    for (uint16_t i = x; i < count; ++i) byte |= (map.deviceIndex[pixels[i]] & 1u) << (7 - (i - x));
    row[x / 8] = static_cast<uint8_t>(byte);
  }
}

// ega16: four planes of ceil(count / 8) bytes; plane p holds bit p.
void PackEga(const uint8_t* pixels, uint8_t* row, uint16_t count, const ColourMap& map) {
  // Bytes per plane, rounded up: count 10 gives 2, so the planes start at offsets 0, 2, 4 and 6
  // and the row needs 8 bytes.
  const uint16_t plane = static_cast<uint16_t>((count + 7u) / 8u);
  uint8_t* p0 = row;
  uint8_t* p1 = row + plane;
  uint8_t* p2 = row + 2 * plane;
  uint8_t* p3 = row + 3 * plane;
  for (uint16_t x = 0; x < count; x += 8) {
    unsigned b0 = 0, b1 = 0, b2 = 0, b3 = 0;
    for (int i = 0; i < 8; ++i) {
      // Pixels past count pack as 0, so the unused low bits of the last byte stay clear in every
      // plane.
      unsigned c = x + i < count ? map.deviceIndex[pixels[x + i]] : 0u;
      b0 = (b0 << 1) | (c & 1u);
      b1 = (b1 << 1) | ((c >> 1) & 1u);
      b2 = (b2 << 1) | ((c >> 2) & 1u);
      b3 = (b3 << 1) | ((c >> 3) & 1u);
    }
    const uint16_t at = x / 8;
    p0[at] = static_cast<uint8_t>(b0);
    p1[at] = static_cast<uint8_t>(b1);
    p2[at] = static_cast<uint8_t>(b2);
    p3[at] = static_cast<uint8_t>(b3);
  }
}

// vga256: byte x is the display colour.
void PackVga(const uint8_t* pixels, uint8_t* row, uint16_t count, const ColourMap& map) {
  const uint8_t* table = map.deviceIndex;
  uint32_t x = 0;
  // Eight pixels a step: one load and one store of 8 bytes, 8 look-ups.
  for (; x + 8 <= count; x += 8) {
    // Each look-up is taken from byte i of the input word and put back at the same shift, so
    // output byte k matches input byte k on either byte order.
    uint64_t in, out = 0;
    std::memcpy(&in, pixels + x, 8);
    for (int i = 0; i < 8; ++i) out |= static_cast<uint64_t>(table[(in >> (8 * i)) & 0xFF]) << (8 * i);
    std::memcpy(row + x, &out, 8);
  }
  // The last 0 to 7 pixels, one at a time.
  for (; x < count; ++x) row[x] = table[pixels[x]];
}

void FillVgaPalette() {
  std::memcpy(DisplayPalette, DefaultPalette, sizeof DefaultPalette);
  // Maps cube steps 0 to 5 onto the 6-bit levels 0, 13, 25, 38, 50 and 63.
  auto level = [](int c) { return static_cast<uint8_t>((63 * c + 2) / 5); };
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) {
        // Entries 16 to 231: r, g and b all 5 give 16 + 180 + 30 + 5 = 231.
        uint8_t* e = DisplayPalette[16 + 36 * r + 6 * g + b];
        e[0] = level(r);
        e[1] = level(g);
        e[2] = level(b);
      }
  for (int k = 0; k < 24; ++k) {
    // Entries 232 to 255 run from 3 (k = 0) to 60 (k = 23).
    auto grey = static_cast<uint8_t>(((k + 1) * 63 + 12) / 25);
    std::memset(DisplayPalette[232 + k], grey, 3);
  }
}

// A JASC-PAL text: "JASC-PAL", "0100", "256", then 256 lines of three
// decimal values 0 to 255. Line ends LF or CR LF; blank lines may follow.
bool ParseJasc(const std::string& text, uint8_t (&palette)[256][3], std::string& error) {
  std::istringstream in(text);
  std::string line;
  auto next = [&](std::string& out) {
    if (!std::getline(in, out)) return false;
    // Drops the CR of a CR LF line end.
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return true;
  };
  std::string magic, version, count;
  if (!next(magic) || magic != "JASC-PAL" || !next(version) || version != "0100") {
    error = "not a JASC-PAL palette or a 768-byte palette";
    return false;
  }
  if (!next(count) || count != "256") {
    error = "a JASC-PAL palette must have 256 entries";
    return false;
  }
  for (int i = 0; i < 256; ++i) {
    if (!next(line)) {
      error = "the JASC-PAL palette ends after " + std::to_string(i) + " of its 256 entries";
      return false;
    }
    std::istringstream fields(line);
    long v[3];
    std::string rest;
    // Fails on fewer than three numbers, on a non-number, or on any further token in the line.
    if (!(fields >> v[0] >> v[1] >> v[2]) || (fields >> rest)) {
      error = "entry " + std::to_string(i) + " of the JASC-PAL palette is not three numbers";
      return false;
    }
    for (int c = 0; c < 3; ++c) {
      if (v[c] < 0 || v[c] > 255) {
        error = "entry " + std::to_string(i) + " of the JASC-PAL palette has a value outside 0 to 255";
        return false;
      }
      // Scales 8-bit values to 6-bit: 255 becomes 63 and 128 becomes 32.
      palette[i][c] = static_cast<uint8_t>(v[c] >> 2);
    }
  }
  // Lines after entry 256 may hold only spaces and tabs; any other text counts as an extra entry.
  while (next(line))
    if (line.find_first_not_of(" \t") != std::string::npos) {
      error = "the JASC-PAL palette has more than 256 entries";
      return false;
    }
  return true;
}
}  // namespace

// On an unknown name the function returns false and leaves kind as it was.
bool ParseKind(const std::string& name, Kind& kind) {
  if (name == "mono")
    kind = Kind::Mono;
  else if (name == "ega16")
    kind = Kind::Ega16;
  else if (name == "vga256")
    kind = Kind::Vga256;
  else
    return false;
  return true;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Mono: return "mono";
    case Kind::Ega16: return "ega16";
    case Kind::Vga256: return "vga256";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

// For vga256 this rewrites at least entries 16 to 255 of DisplayPalette, so a palette loaded
// before this call is lost.
void Install(Kind kind) {
  g_kind = kind;
  switch (kind) {
    case Kind::Mono:
      DisplayPlanes = 1;
      DisplayBitsPerPixel = 1;
      PackRow = PackMono;
      break;
    case Kind::Ega16:
      DisplayPlanes = 4;
      DisplayBitsPerPixel = 1;
      PackRow = PackEga;
      break;
    case Kind::Vga256:
      DisplayPlanes = 1;
      DisplayBitsPerPixel = 8;
      PackRow = PackVga;
      FillVgaPalette();
      break;
  }
}

Kind Installed() { return g_kind; }

bool LoadPaletteFile(const std::string& path, std::string& error) {
  // O_NOCTTY keeps a terminal path from becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": cannot open the palette file (" + std::strerror(errno) + ")";
    return false;
  }
  // A palette file is small; reading stops past the largest one, so that a
  // device that never ends (/dev/zero) is refused rather than read forever.
  std::string bytes;
  char buffer[4096];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An interrupted read gives a pending stop its turn and then retries.
    if (n < 0 && errno == EINTR) {
      ActOnPendingStop();
      continue;
    }
    if (n < 0) err = errno;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // Stops once more than kMaxPaletteFile bytes are held, at most one buffer past the limit.
    if (bytes.size() > kMaxPaletteFile) break;
  }
  ::close(fd);
  if (err) {
    error = path + ": cannot read the palette file (" + std::strerror(err) + ")";
    return false;
  }
  if (bytes.size() > kMaxPaletteFile) {
    error = path + ": holds more than " + std::to_string(kMaxPaletteFile) + " bytes, more than any palette file";
    return false;
  }
  uint8_t palette[256][3];
  // A prefix test: the text must begin with the magic.
  if (bytes.rfind("JASC-PAL", 0) == 0) {
    std::string why;
    if (!ParseJasc(bytes, palette, why)) {
      error = path + ": " + why;
      return false;
    }
  } else if (bytes.size() == 768) {
    for (size_t i = 0; i < 768; ++i) {
      auto v = static_cast<uint8_t>(bytes[i]);
      if (v > 63) {
        error = path + ": byte " + std::to_string(i) + " of the 768-byte palette is " + std::to_string(v) +
                ", above the 6-bit maximum of 63";
        return false;
      }
      palette[i / 3][i % 3] = v;
    }
  } else {
    error = path + ": not a JASC-PAL palette or a 768-byte palette of 6-bit values";
    return false;
  }
  // Reached only after the whole file parsed, so any failure leaves DisplayPalette untouched.
  std::memcpy(DisplayPalette, palette, sizeof palette);
  return true;
}

// indices needs width bytes, and the row must have been packed under the kind installed now.
void UnpackRow(const uint8_t* row, uint16_t width, uint8_t* indices) {
  switch (g_kind) {
    case Kind::Mono:
      for (uint16_t x = 0; x < width; ++x) indices[x] = (row[x / 8] >> (7 - x % 8)) & 1u;
      break;
    case Kind::Ega16: {
      const uint16_t plane = static_cast<uint16_t>((width + 7u) / 8u);
      for (uint16_t x = 0; x < width; ++x) {
        unsigned c = 0;
        // Bit p of the index comes from plane p: pixel 9 reads bit 6 of byte 1 in each plane.
        for (int p = 0; p < 4; ++p) c |= ((row[p * plane + x / 8] >> (7 - x % 8)) & 1u) << p;
        indices[x] = static_cast<uint8_t>(c);
      }
      break;
    }
    case Kind::Vga256: std::memcpy(indices, row, width); break;
  }
}

std::vector<std::array<uint8_t, 3>> ShownColours() {
  std::vector<std::array<uint8_t, 3>> colours;
  auto add = [&](const uint8_t* e) { colours.push_back({e[0], e[1], e[2]}); };
  switch (g_kind) {
    case Kind::Mono:
      // Black and white at the 6-bit levels 0 and 63.
      colours.push_back({0, 0, 0});
      colours.push_back({63, 63, 63});
      break;
    case Kind::Ega16:
      // ega16 reports DefaultPalette, not DisplayPalette.
      for (const auto& e : DefaultPalette) add(e);
      break;
    case Kind::Vga256:
      for (const auto& e : DisplayPalette) add(e);
      break;
  }
  return colours;
}

}  // namespace display
