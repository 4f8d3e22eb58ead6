#include "makers/display_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "platform/little_endian.h"

namespace makers {
namespace {

constexpr uint32_t kMaxLoadedSide = 32767;  // the loader keeps widths and heights in 16 signed bits
constexpr uint32_t kMaxRowBits = 65535;     // and a device row's size in 16 unsigned bits

uint8_t Widen(uint8_t v6) { return static_cast<uint8_t>((v6 * 255 + 31) / 63); }

// ---- CIELAB ------------------------------------------------------------------

struct Lab {
  double l, a, b;
};

// sRGB's 8-bit values as linear light.
const std::array<double, 256>& LinearTable() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      t[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return table;
}

double LabF(double t) {
  constexpr double kEdge = 216.0 / 24389.0;  // (6/29)^3
  return t > kEdge ? std::cbrt(t) : t * (24389.0 / 27.0 / 116.0) + 16.0 / 116.0;
}

// The three f values of CIELAB for an 8-bit colour (D65 white). Each grows
// with every one of red, green and blue.
std::array<double, 3> LabFs(int r, int g, int b) {
  const auto& lin = LinearTable();
  const double R = lin[r], G = lin[g], B = lin[b];
  const double x = (0.4124564 * R + 0.3575761 * G + 0.1804375 * B) / 0.95047;
  const double y = 0.2126729 * R + 0.7151522 * G + 0.0721750 * B;
  const double z = (0.0193339 * R + 0.1191920 * G + 0.9503041 * B) / 1.08883;
  return {LabF(x), LabF(y), LabF(z)};
}

Lab ToLab(int r, int g, int b) {
  const auto f = LabFs(r, g, b);
  return {116.0 * f[1] - 16.0, 500.0 * (f[0] - f[1]), 200.0 * (f[1] - f[2])};
}

double Distance2(const Lab& p, const Lab& q) {
  const double dl = p.l - q.l, da = p.a - q.a, db = p.b - q.b;
  return dl * dl + da * da + db * db;
}

// ---- Nearest table colour ---------------------------------------------------

// How far a table colour is from a wanted one: lab * ΔE76^2 + rgb * |ΔRGB|^2,
// the RGB difference taken in 8-bit units.
struct Metric {
  double lab;
  double rgb;
};
// Each pixel on its own: the distance that the eye judges.
constexpr Metric kPerceptual{1.0, 0.0};
// With error diffusion the error of each choice is carried to the pixels
// around it in RGB, so the choice also weighs how much error it leaves.
constexpr Metric kDiffusing{3.0, 1.0};

// Finds the nearest table colour of an 8-bit colour. The RGB cube is cut into
// cells of 8 x 8 x 8 values; for each cell that a query meets, the table
// entries that can be nearest to some colour of the cell are found once (from
// boxes in RGB and in CIELAB that hold the whole cell), so a query compares
// only those. The last answer for each of 65536 hashed colours is kept.
class NearestColourFinder {
 public:
  NearestColourFinder(const std::vector<Rgb8>& table, Metric metric) : metric_(metric) {
    for (const Rgb8& c : table)
      entries_.push_back({ToLab(c[0], c[1], c[2]), {double(c[0]), double(c[1]), double(c[2])}});
    cellStart_.assign(kCells, -1);
  }

  uint8_t Find(int r, int g, int b) {
    const uint32_t key = (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
    Answer& answer = answers_[(key * 2654435761u) >> (32 - kAnswerBits)];
    if (answer.key == key) return answer.index;
    const uint32_t cell = ((r >> kCellShift) << (2 * kCellBits)) | ((g >> kCellShift) << kCellBits) | (b >> kCellShift);
    if (cellStart_[cell] < 0) FillCell(cell);
    const Point q{metric_.lab > 0 ? ToLab(r, g, b) : Lab{}, {double(r), double(g), double(b)}};
    const int32_t start = cellStart_[cell];
    const int32_t count = cellCount_[cell];
    uint8_t best = candidates_[start];
    double bestDistance = Distance(q, entries_[best]);
    for (int32_t k = 1; k < count; ++k) {
      const uint8_t i = candidates_[start + k];
      const double d = Distance(q, entries_[i]);
      if (d < bestDistance) {  // candidates ascend, so the lowest index wins a tie
        best = i;
        bestDistance = d;
      }
    }
    answer.key = key;
    answer.index = best;
    return best;
  }

  // The nearest table colour of the middle (4r + 2, 4g + 2, 4b + 2) of a
  // 6-bit cell. Answers are kept for all 2^18 cells.
  uint8_t FindSixBit(int r6, int g6, int b6) {
    uint16_t& answer = sixBitAnswers_[(r6 << 12) | (g6 << 6) | b6];
    if (answer == 0) answer = static_cast<uint16_t>(Find(4 * r6 + 2, 4 * g6 + 2, 4 * b6 + 2) + 1);
    return static_cast<uint8_t>(answer - 1);
  }

 private:
  // Cells of 2^kCellShift values a side.
  static constexpr int kCellBits = 5;
  static constexpr int kCellShift = 8 - kCellBits;
  static constexpr uint32_t kCells = 1u << (3 * kCellBits);
  static constexpr int kAnswerBits = 16;

  // The answer last found for a colour whose key hashes to this slot.
  struct Answer {
    uint32_t key = UINT32_MAX;  // no colour
    uint8_t index = 0;
  };

  struct Point {
    Lab lab;
    Lab rgb;  // red, green, blue in the three places
  };

  double Distance(const Point& p, const Point& q) const {
    return metric_.lab * Distance2(p.lab, q.lab) + metric_.rgb * Distance2(p.rgb, q.rgb);
  }

  // The squared distances from a point to the nearest and the farthest point
  // of a box.
  static void BoxDistances(const double p[3], const double lo[3], const double hi[3], double& nearest,
                           double& farthest) {
    nearest = farthest = 0;
    for (int k = 0; k < 3; ++k) {
      const double below = lo[k] - p[k], above = p[k] - hi[k];
      const double out = below > 0 ? below : (above > 0 ? above : 0);
      nearest += out * out;
      const double far = std::max(std::fabs(p[k] - lo[k]), std::fabs(p[k] - hi[k]));
      farthest += far * far;
    }
  }

  void FillCell(uint32_t cell) {
    const int side = 1 << kCellShift;
    const int mask = (1 << kCellBits) - 1;
    const int r0 = static_cast<int>(cell >> (2 * kCellBits)) * side,
              g0 = static_cast<int>((cell >> kCellBits) & mask) * side, b0 = static_cast<int>(cell & mask) * side;
    // f is increasing in each of red, green and blue, so the cell's f values
    // lie between those of its lowest and highest corners.
    const auto lo = LabFs(r0, g0, b0);
    const auto hi = LabFs(r0 + side - 1, g0 + side - 1, b0 + side - 1);
    const double labLo[3] = {116.0 * lo[1] - 16.0, 500.0 * (lo[0] - hi[1]), 200.0 * (lo[1] - hi[2])};
    const double labHi[3] = {116.0 * hi[1] - 16.0, 500.0 * (hi[0] - lo[1]), 200.0 * (hi[1] - lo[2])};
    const double rgbLo[3] = {double(r0), double(g0), double(b0)};
    const double rgbHi[3] = {r0 + side - 1.0, g0 + side - 1.0, b0 + side - 1.0};
    std::vector<double> nearest(entries_.size());
    double bound = HUGE_VAL;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const double lab[3] = {entries_[i].lab.l, entries_[i].lab.a, entries_[i].lab.b};
      const double rgb[3] = {entries_[i].rgb.l, entries_[i].rgb.a, entries_[i].rgb.b};
      double labNear, labFar, rgbNear, rgbFar;
      BoxDistances(lab, labLo, labHi, labNear, labFar);
      BoxDistances(rgb, rgbLo, rgbHi, rgbNear, rgbFar);
      nearest[i] = metric_.lab * labNear + metric_.rgb * rgbNear;
      bound = std::min(bound, metric_.lab * labFar + metric_.rgb * rgbFar);
    }
    // Every colour of the cell lies within `bound` of some entry, so only
    // entries that come that close to the cell can be its nearest.
    bound = bound * (1 + 1e-9) + 1e-9;
    cellStart_[cell] = static_cast<int32_t>(candidates_.size());
    for (size_t i = 0; i < entries_.size(); ++i)
      if (nearest[i] <= bound) candidates_.push_back(static_cast<uint8_t>(i));
    cellCount_[cell] = static_cast<int32_t>(candidates_.size()) - cellStart_[cell];
  }

  Metric metric_;
  std::vector<Point> entries_;
  std::vector<int32_t> cellStart_;
  std::vector<int32_t> cellCount_ = std::vector<int32_t>(kCells);
  std::vector<uint8_t> candidates_;
  std::vector<Answer> answers_ = std::vector<Answer>(size_t{1} << kAnswerBits);
  std::vector<uint16_t> sixBitAnswers_ = std::vector<uint16_t>(size_t{1} << 18);  // index + 1, 0 while unknown
};

}  // namespace

// ---- Mapping -----------------------------------------------------------------

std::vector<uint8_t> CompositeOver(const RgbaPicture& picture, const Rgb8& background) {
  const size_t pixels = size_t{picture.width} * picture.height;
  std::vector<uint8_t> rgb(pixels * 3);
  const uint8_t* in = picture.rgba.data();
  uint8_t* out = rgb.data();
  for (size_t i = 0; i < pixels; ++i, in += 4, out += 3) {
    const unsigned a = in[3];
    if (a == 255) {
      std::memcpy(out, in, 3);
    } else {
      for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((in[c] * a + background[c] * (255 - a) + 127) / 255);
    }
  }
  return rgb;
}

namespace {

// The exact mapping: each pixel's 6-bit colour is a table colour (the lowest
// index that has it). False when some pixel's is not.
bool MapExactly(const std::vector<uint8_t>& rgb, const std::vector<Rgb8>& table, std::vector<uint8_t>& indices) {
  std::vector<int16_t> indexOf(size_t{1} << 18, -1);
  for (size_t i = table.size(); i-- > 0;)
    indexOf[(table[i][0] << 12) | (table[i][1] << 6) | table[i][2]] = static_cast<int16_t>(i);
  const size_t pixels = rgb.size() / 3;
  indices.resize(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* c = &rgb[i * 3];
    const int16_t index = indexOf[((c[0] >> 2) << 12) | ((c[1] >> 2) << 6) | (c[2] >> 2)];
    if (index < 0) return false;
    indices[i] = static_cast<uint8_t>(index);
  }
  return true;
}

std::vector<uint8_t> MapEach(const std::vector<uint8_t>& rgb, NearestColourFinder& finder) {
  const size_t pixels = rgb.size() / 3;
  std::vector<uint8_t> indices(pixels);
  for (size_t i = 0; i < pixels; ++i) indices[i] = finder.Find(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
  return indices;
}

// Floyd-Steinberg: 7/16 of a pixel's error to the next pixel of its row, 3/16,
// 5/16 and 1/16 to the pixels below behind it, below it and below ahead of it.
// Even rows run left to right, odd rows right to left.
std::vector<uint8_t> MapDiffused(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height,
                                 const std::vector<Rgb8>& table8, NearestColourFinder& finder) {
  std::vector<uint8_t> indices(size_t{width} * height);
  // Errors of this row and the next, with one spare pixel at each end.
  std::vector<float> here((size_t{width} + 2) * 3, 0.0f), below((size_t{width} + 2) * 3, 0.0f);
  for (uint32_t y = 0; y < height; ++y) {
    const bool forward = y % 2 == 0;
    const int step = forward ? 1 : -1;
    for (uint32_t n = 0; n < width; ++n) {
      const uint32_t x = forward ? n : width - 1 - n;
      const size_t at = size_t{y} * width + x;
      float* e = &here[(size_t{x} + 1) * 3];
      float want[3];
      int key[3];
      for (int c = 0; c < 3; ++c) {
        want[c] = std::clamp(rgb[at * 3 + c] + e[c], 0.0f, 255.0f);
        key[c] = static_cast<int>(want[c] + 0.5f) >> 2;
      }
      const uint8_t index = finder.FindSixBit(key[0], key[1], key[2]);
      indices[at] = index;
      float* ahead = e + step * 3;
      float* under = &below[(size_t{x} + 1) * 3];
      for (int c = 0; c < 3; ++c) {
        const float error = want[c] - table8[index][c];
        ahead[c] += error * (7.0f / 16.0f);
        under[c - step * 3] += error * (3.0f / 16.0f);
        under[c] += error * (5.0f / 16.0f);
        under[c + step * 3] += error * (1.0f / 16.0f);
      }
    }
    here.swap(below);
    std::fill(below.begin(), below.end(), 0.0f);
  }
  return indices;
}

}  // namespace

bool ParseDither(const std::string& text, Dither& dither) {
  if (text == "fs")
    dither = Dither::FloydSteinberg;
  else if (text == "none")
    dither = Dither::None;
  else
    return false;
  return true;
}

bool ParseBackground(const std::string& text, Rgb8& colour) {
  if (text.size() != 7 || text[0] != '#') return false;
  Rgb8 parsed;
  for (int c = 0; c < 3; ++c) {
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      const char d = text[1 + 2 * c + k];
      unsigned digit;
      if (d >= '0' && d <= '9')
        digit = static_cast<unsigned>(d - '0');
      else if (d >= 'a' && d <= 'f')
        digit = static_cast<unsigned>(d - 'a' + 10);
      else if (d >= 'A' && d <= 'F')
        digit = static_cast<unsigned>(d - 'A' + 10);
      else
        return false;
      v = v * 16 + digit;
    }
    parsed[c] = static_cast<uint8_t>(v);
  }
  colour = parsed;
  return true;
}

bool ColoursFor(const DisplayPictureOptions& options, DisplayColours& colours, std::string& why) {
  display::Install(options.display);
  // The reason names the palette file.
  if (!options.palettePath.empty() && !display::LoadPaletteFile(options.palettePath, why)) return false;
  colours.display = options.display;
  colours.colours = display::ShownColours();
  switch (options.display) {
    case display::Kind::Mono: colours.bitsPerPixel = 1; break;
    case display::Kind::Ega16: colours.bitsPerPixel = 4; break;
    case display::Kind::Vga256: colours.bitsPerPixel = 8; break;
  }
  // mono and ega16 keep 1 bit a pixel in a plane; vga256 8.
  const uint32_t bitsInPlane = options.display == display::Kind::Vga256 ? 8 : 1;
  colours.maxWidth = std::min(kMaxLoadedSide, kMaxRowBits / bitsInPlane);
  return true;
}

SizeCheck DisplaySizeCheck(const DisplayColours& colours) {
  const std::string name = display::KindName(colours.display);
  const uint32_t maxWidth = colours.maxWidth;
  return [name, maxWidth](uint32_t width, uint32_t height, std::string& why) {
    if (width > maxWidth) {
      why = "its width of " + std::to_string(width) + " pixels is more than the " + std::to_string(maxWidth) +
            " that the " + name + " display loads (" +
            (maxWidth < kMaxLoadedSide ? std::string("its rows hold at most 65535 bits")
                                       : std::string("a wider picture's width reads as negative")) +
            ")";
      return false;
    }
    if (height > kMaxLoadedSide) {
      why = "its height of " + std::to_string(height) + " rows is more than the 32767 that a display loads (a " +
            "taller picture's height reads as negative)";
      return false;
    }
    return true;
  };
}

std::vector<uint8_t> MapToDisplay(const RgbaPicture& picture, const DisplayColours& colours, Dither dither,
                                  const Rgb8& background) {
  const std::vector<uint8_t> rgb = CompositeOver(picture, background);
  std::vector<uint8_t> indices;
  if (MapExactly(rgb, colours.colours, indices)) return indices;
  std::vector<Rgb8> table8;
  for (const Rgb8& c : colours.colours) table8.push_back({Widen(c[0]), Widen(c[1]), Widen(c[2])});
  if (dither == Dither::None) {
    NearestColourFinder finder(table8, kPerceptual);
    return MapEach(rgb, finder);
  }
  NearestColourFinder finder(table8, kDiffusing);
  return MapDiffused(rgb, picture.width, picture.height, table8, finder);
}

std::vector<uint8_t> DisplayBmpFile(uint32_t width, uint32_t height, const DisplayColours& colours,
                                    const std::vector<uint8_t>& indices) {
  const uint32_t bits = colours.bitsPerPixel;
  const uint32_t entries = 1u << bits;
  const size_t rowBytes = (size_t{width} * bits + 31) / 32 * 4;
  const size_t tableBytes = size_t{entries} * 4;
  const size_t bitsOffset = 14 + 40 + tableBytes;
  const size_t imageBytes = rowBytes * height;
  std::vector<uint8_t> bmp(bitsOffset + imageBytes, 0);
  uint8_t* h = bmp.data();
  h[0] = 'B';
  h[1] = 'M';
  StoreU32(h + 2, static_cast<uint32_t>(bmp.size()));
  StoreU32(h + 10, static_cast<uint32_t>(bitsOffset));
  uint8_t* info = h + 14;
  StoreU32(info, 40);
  StoreU32(info + 4, width);
  StoreU32(info + 8, height);
  StoreU16(info + 12, 1);
  StoreU16(info + 14, static_cast<uint16_t>(bits));
  StoreU32(info + 20, static_cast<uint32_t>(imageBytes));
  uint8_t* table = info + 40;
  for (uint32_t i = 0; i < entries && i < colours.colours.size(); ++i) {
    const Rgb8& c = colours.colours[i];
    table[i * 4] = Widen(c[2]);
    table[i * 4 + 1] = Widen(c[1]);
    table[i * 4 + 2] = Widen(c[0]);
  }
  const uint32_t perByte = 8 / bits;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* source = indices.data() + size_t{y} * width;
    uint8_t* row = bmp.data() + bitsOffset + size_t{height - 1 - y} * rowBytes;  // bottom-up
    if (bits == 8) {
      std::memcpy(row, source, width);
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t shift = 8 - bits * (x % perByte + 1);  // leftmost pixel in the high bits
      row[x / perByte] |= static_cast<uint8_t>(source[x] << shift);
    }
  }
  return bmp;
}

namespace {

// Reads a picture under a size check.
using PictureReader = std::function<bool(const SizeCheck& check, RgbaPicture& picture, std::string& why)>;

bool ReadToDisplayBmp(const PictureReader& read, const DisplayPictureOptions& options, std::vector<uint8_t>& bmp,
                      std::string& why) {
  DisplayColours colours;
  if (!ColoursFor(options, colours, why)) return false;
  RgbaPicture picture;
  if (!read(DisplaySizeCheck(colours), picture, why)) return false;
  const std::vector<uint8_t> indices = MapToDisplay(picture, colours, options.dither, options.background);
  bmp = DisplayBmpFile(picture.width, picture.height, colours, indices);
  return true;
}

}  // namespace

bool PngToDisplayBmp(const uint8_t* png, size_t size, const DisplayPictureOptions& options, std::vector<uint8_t>& bmp,
                     std::string& why) {
  return ReadToDisplayBmp([png, size](const SizeCheck& check, RgbaPicture& picture,
                                      std::string& reason) { return ReadPng(png, size, check, picture, reason); },
                          options, bmp, why);
}

bool PngFileToDisplayBmp(const std::string& path, const DisplayPictureOptions& options, std::vector<uint8_t>& bmp,
                         std::string& why) {
  return ReadToDisplayBmp([&path](const SizeCheck& check, RgbaPicture& picture,
                                  std::string& reason) { return ReadPngFile(path, check, picture, reason); },
                          options, bmp, why);
}

}  // namespace makers
