// PNG pictures in: the reader's forms, limits and refusals; pictures made for
// each display (the exact path, the nearest colour, dithering, the BMP file);
// cursors from PNG pictures.
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <random>

#include "makers/icons.h"
#include "container/memory_streams.h"
#include "display/display.h"
#include "makers/cursor_png.h"
#include "makers/display_picture.h"
#include "makers/picture_in.h"
#include "makers/png_reader.h"
#include "platform/little_endian.h"
#include "records/kit_records.h"
#include "tests/support.h"

using makers::Rgb8;

namespace {

// ---- PNG files written with libpng for the tests ---------------------------

struct PngSpec {
  // Both start at 0; WritePng reads width x height x channels entries from samples, so samples
  // must be at least that long.
  uint32_t width = 0, height = 0;
  // RGBA is the default form, which Channels counts as 4 samples a pixel.
  int colourType = PNG_COLOR_TYPE_RGBA;
  int depth = 8;
  bool interlaced = false;
  // Samples below depth 16 are packed into bytes by OR-ing them in without a mask, so each value
  // must fit in `depth` bits.
  std::vector<uint16_t> samples;  // width x height x channels, top row first
  std::vector<Rgb8> palette;
  std::vector<uint8_t> paletteAlpha;        // tRNS of a palette picture
  // Left empty, no single-colour tRNS chunk is written.
  std::optional<png_color_16> transparent;  // tRNS of a grey or RGB picture
  // Each pair is written as an uncompressed tEXt chunk, key first.
  std::vector<std::pair<std::string, std::string>> texts;
};

// Samples per pixel for a colour type: grey and palette take one index or level, grey-alpha two,
// RGB three, and every other value falls to RGBA's four.
int Channels(int colourType) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
  }
}

// libpng's write callback: the io pointer is the Bytes given to png_set_write_fn, and each block
// libpng emits is appended to it in order.
void AppendBytes(png_structp png, png_bytep data, size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// Packs the spec's samples into PNG row bytes, hands rows, palette, tRNS and texts to libpng, and
// returns the whole file; on a libpng error it records a test failure and returns empty bytes.
Bytes WritePng(const PngSpec& spec) {
  Bytes out;
  // No error or warning callbacks are given, so libpng's errors reach the setjmp below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const int channels = Channels(spec.colourType);
  // Rows are built before libpng is set up; each row's bytes must stay in place while the pointers
  // below refer to them.
  std::vector<Bytes> rows(spec.height);
  for (uint32_t y = 0; y < spec.height; ++y) {
    Bytes& row = rows[y];
    uint32_t acc = 0, bits = 0;
    for (uint32_t i = 0; i < spec.width * channels; ++i) {
      const uint16_t s = spec.samples[size_t{y} * spec.width * channels + i];
      // 16-bit samples go out high byte first, as PNG stores them, and bypass the bit accumulator.
      if (spec.depth == 16) {
        row.push_back(static_cast<uint8_t>(s >> 8));
        row.push_back(static_cast<uint8_t>(s));
        continue;
      }
      // Sub-byte samples are shifted in from the right: at depth 2 the samples 0, 1, 3, 0 give 00
      // 01 11 00, the byte 0x1C.
      acc = (acc << spec.depth) | s;
      bits += spec.depth;
      // A byte is complete after exactly 8 bits, which holds because depths 1, 2, 4 and 8 all
      // divide 8.
      if (bits == 8) row.push_back(static_cast<uint8_t>(acc)), acc = 0, bits = 0;
    }
    // A row ending mid-byte is left-aligned and zero-padded: five 1-bit samples leave 5 bits,
    // shifted left by 3.
    if (bits) row.push_back(static_cast<uint8_t>(acc << (8 - bits)));
  }
  // Pointers into each row's buffer; libpng reads the rows through them in png_write_image.
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows) pointers.push_back(row.data());
  std::vector<png_color> palette;
  for (const Rgb8& c : spec.palette) palette.push_back({c[0], c[1], c[2]});
  std::vector<png_text> texts;
  for (const auto& [key, text] : spec.texts) {
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<char*>(key.c_str());
    t.text = const_cast<char*>(text.c_str());
    texts.push_back(t);
  }
  // libpng long-jumps here on any write error; the structs are freed and empty bytes returned, so
  // a caller then sees a read failure.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the test picture";
    return {};
  }
  // Output goes to `out` through AppendBytes instead of a FILE.
  png_set_write_fn(png, &out, AppendBytes, nullptr);
  png_set_IHDR(png, info, spec.width, spec.height, spec.depth, spec.colourType,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // A PLTE chunk is written only when palette entries were given; palette pictures need one.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  // Per-index alpha for a palette picture; indices past the given alphas stay opaque under PNG's
  // rules.
  if (!spec.paletteAlpha.empty())
    png_set_tRNS(png, info, spec.paletteAlpha.data(), static_cast<int>(spec.paletteAlpha.size()), nullptr);
  // One fully transparent colour for a grey or RGB picture; libpng writes the grey field for grey
  // forms and the three colour fields for RGB.
  if (spec.transparent) {
    png_color_16 colour = *spec.transparent;
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
  png_write_info(png, info);
  // With Adam7 on, this makes png_write_image write every pass from the full rows, so the rows
  // need no interlaced layout.
  if (spec.interlaced) png_set_interlace_handling(png);
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// An 8-bit RGBA picture as a PNG, from its pixels.
Bytes RgbaPng(uint32_t width, uint32_t height, const Bytes& rgba,
              std::vector<std::pair<std::string, std::string>> texts = {}) {
  // Default spec fields give 8-bit RGBA, non-interlaced, with no palette or tRNS.
  PngSpec spec;
  spec.width = width;
  spec.height = height;
  // Each 8-bit value widens to one uint16 sample.
  spec.samples.assign(rgba.begin(), rgba.end());
  spec.texts = std::move(texts);
  return WritePng(spec);
}

// The offset of the first chunk of the kind, and its data length.
size_t FindChunk(const Bytes& png, const char* kind, uint32_t* length = nullptr) {
  // Chunks start after the 8-byte signature; each takes 4 length bytes, 4 type bytes, its data and
  // a 4-byte CRC, hence the step of 12 + n. The walk stops when under 12 bytes remain and then
  // gives npos.
  for (size_t at = 8; at + 12 <= png.size();) {
    // Chunk lengths are big-endian.
    const uint32_t n = (uint32_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    if (std::memcmp(&png[at + 4], kind, 4) == 0) {
      if (length) *length = n;
      return at;
    }
    at += 12 + n;
  }
  return std::string::npos;
}

// Recomputes a chunk's CRC with zlib's crc32 over its type and data (n + 4 bytes from chunkAt + 4)
// and stores it big-endian after the data, so an edited chunk passes libpng's CRC check.
void FixCrc(Bytes& png, size_t chunkAt) {
  const uint32_t n =
      (uint32_t{png[chunkAt]} << 24) | (png[chunkAt + 1] << 16) | (png[chunkAt + 2] << 8) | png[chunkAt + 3];
  const uint32_t crc = static_cast<uint32_t>(crc32(0, &png[chunkAt + 4], n + 4));
  for (int i = 0; i < 4; ++i) png[chunkAt + 8 + n + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

// IHDR's data starts at byte 16 (8 signature + 4 length + 4 type): width at 16 to 19, height at 20
// to 23, both big-endian; then the IHDR chunk at offset 8 gets a fresh CRC.
void SetIhdr(Bytes& png, uint32_t width, uint32_t height) {
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  FixCrc(png, 8);
}

// The default SizeCheck is empty, so only the reader's own limits apply.
bool Read(const Bytes& png, makers::RgbaPicture& picture, std::string& why, const makers::SizeCheck& check = {}) {
  return makers::ReadPng(png.data(), png.size(), check, picture, why);
}

// ---- The reader ------------------------------------------------------------

// A 5 x 3 picture in each form, with the RGBA that every form must give.
struct Form {
  const char* name;
  int colourType;
  int depth;
  bool interlaced;
  bool withTrns;
};

class PngForms : public ::testing::TestWithParam<Form> {};

TEST_P(PngForms, GiveTheirPixelsAsEightBitRgba) {
  const Form& form = GetParam();
  PngSpec spec;
  spec.width = 5;
  spec.height = 3;
  spec.colourType = form.colourType;
  spec.depth = form.depth;
  spec.interlaced = form.interlaced;
  // Largest sample of the depth: 1 at depth 1, 15 at depth 4, 65535 at depth 16; a palette's top
  // is also its highest index.
  const uint32_t top = (1u << form.depth) - 1;
  // Expected 8-bit value of a sample, and a sample for each pixel.
  auto eight = [&](uint32_t s) -> uint8_t {
    // 16-bit samples scale to 8 bits with rounding: 32768 gives (8355840 + 32767) / 65535 = 128.
    if (form.depth == 16) return static_cast<uint8_t>((s * 255 + 32767) / 65535);
    // Lower depths divide exactly without rounding: depth 2 sample 1 gives 255 / 3 = 85, and depth
    // 4 sample 5 gives 1275 / 15 = 85.
    return static_cast<uint8_t>(s * 255 / top);
  };
  Bytes expected;
  for (uint32_t y = 0; y < spec.height; ++y) {
    for (uint32_t x = 0; x < spec.width; ++x) {
      const uint32_t k = y * spec.width + x;
      // Multiplying the pixel number by a large odd constant scatters the samples across 0..top.
      const uint32_t s = (k * 2654435761u >> 7) % (top + 1);  // scattered samples, reaching both ends
      // Pixel 0 takes 0 and pixel 1 takes top, so every form has both extremes whatever the
      // scatter gives.
      const uint32_t v = k == 0 ? 0 : (k == 1 ? top : s);
      switch (form.colourType) {
        case PNG_COLOR_TYPE_PALETTE: {
          const uint32_t index = v;
          spec.samples.push_back(static_cast<uint16_t>(index));
          // Matches paletteAlpha {0, 77} set below: index 0 clear, index 1 at 77, the rest opaque.
          const uint8_t alpha = form.withTrns && index < 2 ? (index == 0 ? 0 : 77) : 255;
          // Same formula as the palette built below, so the expected colour is the entry the index
          // selects; at depth 8 both wrap the same way through the uint8_t cast.
          const Rgb8 c{static_cast<uint8_t>(index * 40 + 3), static_cast<uint8_t>(255 - index), 9};
          expected.insert(expected.end(), {c[0], c[1], c[2], alpha});
          break;
        }
        // With tRNS, only the level equal to top is transparent, matching the tRNS grey set to top
        // below.
        case PNG_COLOR_TYPE_GRAY:
          spec.samples.push_back(static_cast<uint16_t>(v));
          expected.insert(expected.end(),
                          {eight(v), eight(v), eight(v), static_cast<uint8_t>(form.withTrns && v == top ? 0 : 255)});
          break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
          // Alpha runs opposite to the level: pixel 0 is opaque black, pixel 1 transparent white.
          spec.samples.insert(spec.samples.end(), {static_cast<uint16_t>(v), static_cast<uint16_t>(top - v)});
          expected.insert(expected.end(), {eight(v), eight(v), eight(v), eight(top - v)});
          break;
        case PNG_COLOR_TYPE_RGB: {
          const uint32_t g = top - v, b = (v * 3) % (top + 1);
          spec.samples.insert(spec.samples.end(),
                              {static_cast<uint16_t>(v), static_cast<uint16_t>(g), static_cast<uint16_t>(b)});
          // Only v == top can match the tRNS colour since its red is top; then g is 0 and b is top
          // * 3 mod (top + 1), exactly the tRNS green and blue.
          const bool clear = form.withTrns && v == top;  // the tRNS colour is (top, 0, top * 3 mod)
          expected.insert(expected.end(), {eight(v), eight(g), eight(b), static_cast<uint8_t>(clear ? 0 : 255)});
          break;
        }
        default: {
          // RGBA values come from v by separate formulas so channels differ; no tRNS is used.
          const uint32_t g = top - v, b = (v * 5) % (top + 1), a = (v * 7) % (top + 1);
          spec.samples.insert(spec.samples.end(), {static_cast<uint16_t>(v), static_cast<uint16_t>(g),
                                                   static_cast<uint16_t>(b), static_cast<uint16_t>(a)});
          expected.insert(expected.end(), {eight(v), eight(g), eight(b), eight(a)});
        }
      }
    }
  }
  // The palette gets top + 1 entries, so every index a sample can take is in range.
  if (form.colourType == PNG_COLOR_TYPE_PALETTE) {
    for (uint32_t i = 0; i <= top; ++i)
      spec.palette.push_back({static_cast<uint8_t>(i * 40 + 3), static_cast<uint8_t>(255 - i), 9});
    if (form.withTrns) spec.paletteAlpha = {0, 77};
  } else if (form.withTrns) {
    png_color_16 t{};
    t.gray = static_cast<png_uint_16>(top);
    t.red = static_cast<png_uint_16>(top);
    t.green = 0;
    t.blue = static_cast<png_uint_16>((top * 3) % (top + 1));
    spec.transparent = t;
  }
  const Bytes png = WritePng(spec);
  makers::RgbaPicture picture;
  std::string why;
  // The reader's reason is printed if it refuses a valid form.
  ASSERT_TRUE(Read(png, picture, why)) << why;
  EXPECT_EQ(picture.width, 5u);
  EXPECT_EQ(picture.height, 3u);
  // Compared as hex text so a mismatch shows the differing bytes readably.
  EXPECT_EQ(Hex(picture.rgba), Hex(expected));
}

// Each Form runs the test once; the name lambda makes its name the test's suffix.
INSTANTIATE_TEST_SUITE_P(Reader, PngForms,
                         ::testing::Values(Form{"palette1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
                                           Form{"palette2_trns", PNG_COLOR_TYPE_PALETTE, 2, false, true},
                                           Form{"palette4_interlaced", PNG_COLOR_TYPE_PALETTE, 4, true, true},
                                           Form{"palette8_trns", PNG_COLOR_TYPE_PALETTE, 8, false, true},
                                           Form{"grey1", PNG_COLOR_TYPE_GRAY, 1, false, false},
                                           Form{"grey2_trns", PNG_COLOR_TYPE_GRAY, 2, false, true},
                                           Form{"grey4", PNG_COLOR_TYPE_GRAY, 4, true, false},
                                           Form{"grey8_trns", PNG_COLOR_TYPE_GRAY, 8, false, true},
                                           Form{"grey16_trns_interlaced", PNG_COLOR_TYPE_GRAY, 16, true, true},
                                           Form{"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
                                           Form{"grey_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, false},
                                           Form{"rgb8_trns", PNG_COLOR_TYPE_RGB, 8, false, true},
                                           Form{"rgb16_trns", PNG_COLOR_TYPE_RGB, 16, false, true},
                                           Form{"rgb8_interlaced", PNG_COLOR_TYPE_RGB, 8, true, false},
                                           Form{"rgba8", PNG_COLOR_TYPE_RGBA, 8, false, false},
                                           Form{"rgba16_interlaced", PNG_COLOR_TYPE_RGBA, 16, true, false}),
                         [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

TEST(PngReader, KeepsTextChunksBeforeAndAfterTheImage) {
  PngSpec spec;
  spec.width = spec.height = 1;
  spec.samples = {1, 2, 3, 4};
  // A HotSpot text in the same "x,y" form the cursor maker parses, plus an unrelated Comment; both
  // must come back in order.
  spec.texts = {{"HotSpot", "3,-4"}, {"Comment", "made for a test"}};
  makers::RgbaPicture picture;
  std::string why;
  ASSERT_TRUE(Read(WritePng(spec), picture, why)) << why;
  ASSERT_EQ(picture.texts.size(), 2u);
  EXPECT_EQ(picture.texts[0], std::make_pair(std::string("HotSpot"), std::string("3,-4")));
  EXPECT_EQ(picture.texts[1].first, "Comment");
}

TEST(PngReader, SkipsOtherAncillaryChunksAndTakesValuesAsStored) {
  // A gAMA chunk of 1.0 (linear) would change every value if it were applied.
  Bytes png = RgbaPng(1, 1, {200, 100, 50, 255});
  // A gAMA chunk: 4-byte length, type, 4 data bytes, then a zero CRC that FixCrc replaces.
  const Bytes gama = {0, 0, 0, 4, 'g', 'A', 'M', 'A', 0, 1, 0x86, 0xA0, 0, 0, 0, 0};
  // Offset 33 is just past the signature (8) and IHDR (12 + 13), so gAMA sits before IDAT as PNG
  // requires.
  png.insert(png.begin() + 33, gama.begin(), gama.end());
  FixCrc(png, 33);
  makers::RgbaPicture picture;
  std::string why;
  ASSERT_TRUE(Read(png, picture, why)) << why;
  // The stored values come back unchanged, showing no gamma was applied.
  EXPECT_EQ(Hex(picture.rgba), Hex({200, 100, 50, 255}));
}

TEST(PngReader, ChecksTheDeclaredSizeBeforeReadingAnyPixel) {
  // Only the signature and the header: a refusal by size must come before
  // libpng looks for the image data that is not there.
  Bytes png = RgbaPng(1, 1, {0, 0, 0, 255});
  // 33 bytes keep only the signature and the IHDR chunk; any attempt to read pixels would hit the
  // end of data.
  png.resize(33);
  struct Case {
    uint32_t width, height;
    const char* reason;
  };
  // 8192 x 8193 is one row over 2^26 = 8192 x 8192; 2^20 x 2^20 is 2^40, which a 32-bit product
  // would wrap to 0, so the limit must hold without that wrap; 300 x 2 is small but wider than the
  // check's 200.
  const Case cases[] = {
      {8192, 8193, "more than the 67108864 (2^26) that a picture may have"},
      {1u << 20, 1u << 20, "more than the 67108864 (2^26)"},
      {300, 2, "refused by the caller"},
  };
  for (const Case& c : cases) {
    SetIhdr(png, c.width, c.height);
    std::vector<std::pair<uint32_t, uint32_t>> asked;
    makers::SizeCheck check = [&asked](uint32_t w, uint32_t h, std::string& why) {
      asked.emplace_back(w, h);
      // The comma expression sets the reason and yields false.
      if (w > 200) return why = "refused by the caller", false;
      return true;
    };
    makers::RgbaPicture picture;
    std::string why;
    EXPECT_FALSE(Read(png, picture, why, check));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    // A refused picture gets no pixel bytes.
    EXPECT_TRUE(picture.rgba.empty());
  }
  // 2^26 pixels exactly pass the reader's own limit and reach the check.
  SetIhdr(png, 8192, 8192);
  bool asked = false;
  makers::RgbaPicture picture;
  std::string why;
  // This check refuses everything, so the read fails either way; the point is that it was called
  // at all.
  EXPECT_FALSE(Read(png, picture, why, [&asked](uint32_t, uint32_t, std::string& reason) {
    asked = true;
    reason = "stop here";
    return false;
  }));
  EXPECT_TRUE(asked);
}

TEST(PngReader, RefusesDamagedFilesWithLibpngsReport) {
  // A 4 x 4 grey picture with a tEXt chunk, so damage can be put in the image data and in a text
  // chunk separately.
  const Bytes good = RgbaPng(4, 4, Bytes(64, 0x80), {{"HotSpot", "1,1"}});
  uint32_t idatLength = 0;
  const size_t idat = FindChunk(good, "IDAT", &idatLength);
  const size_t text = FindChunk(good, "tEXt");
  const size_t iend = FindChunk(good, "IEND");
  ASSERT_NE(idat, std::string::npos);
  ASSERT_NE(text, std::string::npos);
  struct Case {
    const char* name;
    std::function<Bytes()> make;
  };
  // Makes a case whose header states a size the image data does not match, with a valid IHDR CRC
  // so only the size is wrong.
  auto withIhdr = [&good](uint32_t width, uint32_t height) {
    return [&good, width, height] {
      Bytes b = good;
      SetIhdr(b, width, height);
      return b;
    };
  };
  const Case cases[] = {
      {"empty", [] { return Bytes(); }},
      {"not a PNG", [] { return Text("GIF89a and more bytes"); }},
      {"signature only", [&] { return Bytes(good.begin(), good.begin() + 8); }},
      {"bad CRC in the image data",
       [&] {
         Bytes b = good;
         // idat + 8 + idatLength is the first byte of the IDAT CRC; one flipped bit breaks the
         // check.
         b[idat + 8 + idatLength] ^= 1;
         return b;
       }},
      {"bad CRC in a text chunk",
       [&] {
         Bytes b = good;
         // text + 8 is the first data byte of the tEXt chunk, so this flips a bit in its key
         // without fixing the CRC.
         b[text + 9] ^= 1;
         return b;
       }},
      {"cut off in the image data", [&] { return Bytes(good.begin(), good.begin() + idat + 20); }},
      {"cut off before IEND", [&] { return Bytes(good.begin(), good.begin() + iend); }},
      {"header says more rows", withIhdr(4, 6)},
      {"header says fewer rows", withIhdr(4, 2)},
      {"zero width", withIhdr(0, 4)},
      {"zero height", withIhdr(4, 0)},
      {"bad zlib data",
       [&] {
         Bytes b = good;
         // The first IDAT data byte is the start of the zlib stream; the CRC is fixed so only the
         // compressed data is wrong.
         b[idat + 8] ^= 0xFF;
         FixCrc(b, idat);
         return b;
       }},
  };
  // Every damaged file must be refused with a non-empty reason and no pixels.
  for (const Case& c : cases) {
    makers::RgbaPicture picture;
    std::string why;
    const Bytes bytes = c.make();
    EXPECT_FALSE(Read(bytes, picture, why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    EXPECT_TRUE(picture.rgba.empty()) << c.name;
  }
}

TEST(PngReader, RefusesAPaletteIndexOutsideThePalette) {
  PngSpec spec;
  spec.width = 4;
  spec.height = 1;
  spec.colourType = PNG_COLOR_TYPE_PALETTE;
  spec.depth = 2;
  spec.palette = {{1, 2, 3}, {4, 5, 6}};
  // Index 3 at x = 2 points past the two-entry palette.
  spec.samples = {0, 1, 3, 0};
  makers::RgbaPicture picture;
  std::string why;
  EXPECT_FALSE(Read(WritePng(spec), picture, why));
  EXPECT_NE(why.find("palette"), std::string::npos) << why;
}

TEST(PngReader, ReadsAFileAndNamesWhyItCannot) {
  TempDir dir;
  WriteFileBytes(dir.Path("a.png"), RgbaPng(2, 1, {1, 2, 3, 255, 4, 5, 6, 0}));
  makers::RgbaPicture picture;
  std::string why;
  ASSERT_TRUE(makers::ReadPngFile(dir.Path("a.png"), {}, picture, why)) << why;
  EXPECT_EQ(Hex(picture.rgba), Hex({1, 2, 3, 255, 4, 5, 6, 0}));
  EXPECT_FALSE(makers::ReadPngFile(dir.Path("missing.png"), {}, picture, why));
  EXPECT_NE(why.find("cannot open it"), std::string::npos) << why;
  // A folder path is refused too; its reason is not checked here.
  EXPECT_FALSE(makers::ReadPngFile(dir.dir(), {}, picture, why));  // a folder
}

TEST(PngReader, TellsPngFilesByTheirFirstBytes) {
  const Bytes png = RgbaPng(1, 1, {0, 0, 0, 0});
  EXPECT_TRUE(makers::IsPng(png.data(), png.size()));
  // Seven bytes are one short of the 8-byte signature.
  EXPECT_FALSE(makers::IsPng(png.data(), 7));
  // The PNG signature appears only after "BM", so the file does not start with it.
  const Bytes bmp = Text("BM\x89PNG\r\n\x1a\n");
  EXPECT_FALSE(makers::IsPng(bmp.data(), bmp.size()));
}

// ---- Pictures for a display ------------------------------------------------

makers::DisplayColours ColoursOf(display::Kind kind) {
  makers::DisplayPictureOptions options;
  options.display = kind;
  makers::DisplayColours colours;
  std::string why;
  EXPECT_TRUE(makers::ColoursFor(options, colours, why)) << why;
  return colours;
}

// Scales a 6-bit colour to 8 bits with rounding: 63 gives 255, and 40 gives 10231 / 63 = 162.
Rgb8 Widened(const Rgb8& c) {
  Rgb8 out;
  for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>((c[i] * 255 + 31) / 63);
  return out;
}

makers::RgbaPicture Picture(uint32_t width, uint32_t height, const Bytes& rgba) {
  makers::RgbaPicture p;
  p.width = width;
  p.height = height;
  p.rgba = rgba;
  return p;
}

// Table colours are 6-bit values, 0 to 63 a channel.
TEST(DisplayPicture, ColoursAndWidthsOfEachDisplay) {
  const makers::DisplayColours mono = ColoursOf(display::Kind::Mono);
  EXPECT_EQ(mono.bitsPerPixel, 1);
  EXPECT_EQ(mono.colours, (std::vector<Rgb8>{{0, 0, 0}, {63, 63, 63}}));
  EXPECT_EQ(mono.maxWidth, 32767u);
  const makers::DisplayColours ega = ColoursOf(display::Kind::Ega16);
  EXPECT_EQ(ega.bitsPerPixel, 4);
  EXPECT_EQ(ega.colours.size(), 16u);
  EXPECT_EQ(ega.colours[4], (Rgb8{40, 7, 7}));
  EXPECT_EQ(ega.maxWidth, 32767u);
  const makers::DisplayColours vga = ColoursOf(display::Kind::Vga256);
  EXPECT_EQ(vga.bitsPerPixel, 8);
  EXPECT_EQ(vga.colours.size(), 256u);
  EXPECT_EQ(vga.maxWidth, 8191u);

  std::string why;
  // The check bounds width by the display's maximum and height by 32767: vga takes 8191 x 32767
  // but refuses 8192.
  EXPECT_TRUE(makers::DisplaySizeCheck(vga)(8191, 32767, why));
  EXPECT_FALSE(makers::DisplaySizeCheck(vga)(8192, 1, why));
  EXPECT_NE(why.find("8191 that the vga256 display loads"), std::string::npos) << why;
  EXPECT_TRUE(makers::DisplaySizeCheck(mono)(32767, 1, why));
  EXPECT_FALSE(makers::DisplaySizeCheck(mono)(32768, 1, why));
  EXPECT_NE(why.find("32767 that the mono display loads"), std::string::npos) << why;
  EXPECT_FALSE(makers::DisplaySizeCheck(ega)(1, 32768, why));
  EXPECT_NE(why.find("32767"), std::string::npos) << why;
}

TEST(DisplayPicture, APaletteFileGivesVgaItsColoursAndARefusalNamesIt) {
  TempDir dir;
  // 768 bytes are 256 entries of three 6-bit values; entry 1 takes bytes 3, 4 and 5.
  Bytes pal(768);
  for (size_t i = 0; i < pal.size(); ++i) pal[i] = static_cast<uint8_t>(i % 64);
  WriteFileBytes(dir.Path("p.pal"), pal);
  makers::DisplayPictureOptions options;
  options.palettePath = dir.Path("p.pal");
  makers::DisplayColours colours;
  std::string why;
  ASSERT_TRUE(makers::ColoursFor(options, colours, why)) << why;
  EXPECT_EQ(colours.colours[1], (Rgb8{3, 4, 5}));
  // One byte short of 768 is refused, and the reason names the file.
  WriteFileBytes(dir.Path("bad.pal"), Bytes(767));
  options.palettePath = dir.Path("bad.pal");
  EXPECT_FALSE(makers::ColoursFor(options, colours, why));
  EXPECT_NE(why.find("bad.pal"), std::string::npos) << why;
}

// A picture drawn only in the display's colours, as export writes them (and
// with their low two bits changed, which the 6-bit comparison drops), maps
// to exactly those colours under every display, whatever the dithering.
TEST(DisplayPicture, DisplayColoursMapExactly) {
  for (display::Kind kind : {display::Kind::Mono, display::Kind::Ega16, display::Kind::Vga256}) {
    const makers::DisplayColours colours = ColoursOf(kind);
    const uint32_t n = static_cast<uint32_t>(colours.colours.size());
    // Height is rounded up so there are at least 3n pixels: vga's 256 colours take 110 rows of 7,
    // mono's 2 take one row.
    const uint32_t width = 7, height = (n * 3 + width - 1) / width;
    Bytes rgba;
    std::vector<Rgb8> want;
    for (uint32_t k = 0; k < width * height; ++k) {
      // Stepping by 5 mod n places different colours side by side, so diffusion has neighbours to
      // spread error to.
      const Rgb8 c = Widened(colours.colours[(k * 5) % n]);
      const uint8_t low = static_cast<uint8_t>(k % 4);
      // The low two bits of each 8-bit channel are replaced with k mod 4, so all values of one
      // 6-bit cell must map to the same colour.
      rgba.insert(rgba.end(), {static_cast<uint8_t>((c[0] & ~3) | low), static_cast<uint8_t>((c[1] & ~3) | low),
                               static_cast<uint8_t>((c[2] & ~3) | low), 255});
      want.push_back(c);
    }
    for (makers::Dither dither : {makers::Dither::FloydSteinberg, makers::Dither::None}) {
      const std::vector<uint8_t> indices =
          makers::MapToDisplay(Picture(width, height, rgba), colours, dither, Rgb8{0, 0, 0});
      ASSERT_EQ(indices.size(), want.size());
      for (size_t i = 0; i < indices.size(); ++i)
        ASSERT_EQ(Widened(colours.colours[indices[i]]), want[i]) << display::KindName(kind) << " pixel " << i;
    }
  }
}

TEST(DisplayPicture, CompositesOverTheBackgroundWithEightBitValues) {
  // (c * a + bg * (255 - a) + 127) div 255 in each channel.
  struct Case {
    uint8_t c, a, bg, want;
  };
  const Case cases[] = {
      {238, 171, 0, 160},  // 159.6 rounds up
      {9, 0, 200, 200},   {100, 255, 7, 100}, {255, 128, 0, 128}, {0, 128, 255, 127}, {255, 1, 0, 1},
  };
  for (const Case& k : cases) {
    const auto rgb = makers::CompositeOver(Picture(1, 1, {k.c, k.c, k.c, k.a}), Rgb8{k.bg, k.bg, k.bg});
    EXPECT_EQ(Hex(rgb), Hex({k.want, k.want, k.want})) << int(k.c) << " " << int(k.a) << " " << int(k.bg);
  }
  // Transparent pixels become the background, which then maps exactly.
  const makers::DisplayColours ega = ColoursOf(display::Kind::Ega16);
  // The transparent pixel becomes (255, 255, 72); the opaque one is 0xA2 = 162, which Widened
  // gives for 6-bit 40.
  const auto indices = makers::MapToDisplay(Picture(2, 1, {9, 9, 9, 0, 0, 0, 0xA2, 255}), ega,
                                            makers::Dither::FloydSteinberg, Rgb8{255, 255, 72});
  EXPECT_EQ(indices, (std::vector<uint8_t>{14, 1}));  // (63, 63, 18) and (0, 0, 40)
}

// CIELAB (D65) of an 8-bit sRGB colour, computed here on its own.
std::array<double, 3> LabOf(const Rgb8& c) {
  // sRGB decoding to linear light: a straight line below 0.04045, a 2.4 power curve above.
  auto lin = [](int v) {
    const double x = v / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  const double r = lin(c[0]), g = lin(c[1]), b = lin(c[2]);
  // X and Z are divided by the D65 white's X and Z so white maps to (1, 1, 1).
  const double xyz[3] = {(0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047,
                         0.2126729 * r + 0.7151522 * g + 0.0721750 * b,
                         (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883};
  double f[3];
  // CIELAB's f: a cube root above (6/29)^3, the linear segment below it.
  for (int i = 0; i < 3; ++i)
    f[i] = xyz[i] > 216.0 / 24389.0 ? std::cbrt(xyz[i]) : xyz[i] * (24389.0 / 27.0 / 116.0) + 16.0 / 116.0;
  return {116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}

// The index of the table colour for which lab * ΔE76^2 + rgb * |ΔRGB|^2 is
// least, the lowest among equals: every entry is tried.
size_t Nearest(const makers::DisplayColours& colours, const Rgb8& c, double lab, double rgb) {
  // The 8-bit colour is compared with each table colour widened to 8 bits, in both CIELAB and RGB.
  const auto q = LabOf(c);
  size_t best = 0;
  double bestDistance = HUGE_VAL;
  for (size_t k = 0; k < colours.colours.size(); ++k) {
    const Rgb8 t = Widened(colours.colours[k]);
    const auto p = LabOf(t);
    double d = 0;
    for (int i = 0; i < 3; ++i) d += lab * (q[i] - p[i]) * (q[i] - p[i]) + rgb * double(c[i] - t[i]) * (c[i] - t[i]);
    // Strict < keeps the earlier index when two distances tie.
    if (d < bestDistance) best = k, bestDistance = d;
  }
  return best;
}

// The colour that a pixel gets without dithering is the table colour nearest
// in CIELAB, the lowest index among equals, for colours all over the cube.
TEST(DisplayPicture, NearestColourIsTheNearestInCielab) {
  // A fixed seed gives the same colours on every run.
  std::mt19937 random(7);
  for (display::Kind kind : {display::Kind::Mono, display::Kind::Ega16, display::Kind::Vga256}) {
    const makers::DisplayColours colours = ColoursOf(kind);
    const uint32_t count = 4000;
    Bytes rgba;
    for (uint32_t i = 0; i < count; ++i) {
      // The three low bytes of each draw give red, green and blue.
      const uint32_t v = random();
      rgba.insert(rgba.end(),
                  {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), 255});
    }
    // One row of 4000 pixels; with no dithering each index depends only on that pixel's colour.
    const std::vector<uint8_t> indices =
        makers::MapToDisplay(Picture(count, 1, rgba), colours, makers::Dither::None, Rgb8{0, 0, 0});
    for (uint32_t i = 0; i < count; ++i)
      ASSERT_EQ(indices[i], Nearest(colours, {rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]}, 1, 0))
          << display::KindName(kind) << " colour " << i;
  }
}

// With diffusion, the first pixel (no error carried to it yet) gets the
// colour nearest to the middle of its 6-bit cell by 3 ΔE76^2 + |ΔRGB|^2.
TEST(DisplayPicture, DiffusionChoosesByLookAndCarriedError) {
  std::mt19937 random(11);
  for (display::Kind kind : {display::Kind::Mono, display::Kind::Ega16, display::Kind::Vga256}) {
    const makers::DisplayColours colours = ColoursOf(kind);
    for (int n = 0; n < 600; ++n) {
      const uint32_t v = random();
      const Rgb8 c{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
      // The 6-bit cell of the colour: 201 goes to 50.
      const Rgb8 six{static_cast<uint8_t>(c[0] >> 2), static_cast<uint8_t>(c[1] >> 2), static_cast<uint8_t>(c[2] >> 2)};
      // Colours whose cell is a table entry are skipped; those map exactly, as
      // DisplayColoursMapExactly shows.
      if (std::find(colours.colours.begin(), colours.colours.end(), six) != colours.colours.end()) continue;
      const auto index = makers::MapToDisplay(Picture(1, 1, {c[0], c[1], c[2], 255}), colours,
                                              makers::Dither::FloydSteinberg, Rgb8{0, 0, 0});
      // The cell's middle in 8 bits: cell 50 gives 202.
      const Rgb8 middle{static_cast<uint8_t>(six[0] * 4 + 2), static_cast<uint8_t>(six[1] * 4 + 2),
                        static_cast<uint8_t>(six[2] * 4 + 2)};
      // Weights 3 and 1 make CIELAB three times as heavy as RGB.
      ASSERT_EQ(index[0], Nearest(colours, middle, 3, 1)) << display::KindName(kind) << " colour " << n;
    }
  }
}

// Floyd-Steinberg keeps a flat area's colour on average: a 30% grey under
// mono becomes about 30% white pixels (by value), where mapping each pixel on
// its own gives all black.
TEST(DisplayPicture, DiffusionKeepsTheMeanOfAFlatArea) {
  const makers::DisplayColours mono = ColoursOf(display::Kind::Mono);
  const uint32_t side = 64;
  Bytes rgba;
  // 77 of 255 is about 30% grey.
  for (uint32_t i = 0; i < side * side; ++i) rgba.insert(rgba.end(), {77, 77, 77, 255});
  const auto diffused =
      makers::MapToDisplay(Picture(side, side, rgba), mono, makers::Dither::FloydSteinberg, Rgb8{0, 0, 0});
  const auto each = makers::MapToDisplay(Picture(side, side, rgba), mono, makers::Dither::None, Rgb8{0, 0, 0});
  size_t white = 0;
  // Mono indices are only 0 or 1, so their sum is the count of white pixels.
  for (uint8_t i : diffused) white += i;
  // The white fraction must be within 0.01 of 77/255.
  EXPECT_NEAR(static_cast<double>(white) / (side * side), 77.0 / 255.0, 0.01);
  // Mapped pixel by pixel, the grey always goes to black.
  for (uint8_t i : each) ASSERT_EQ(i, 0);
}

// The BMP of a 3 x 2 picture at each depth, byte for byte.
TEST(DisplayPicture, BmpFileOfEachDisplay) {
  // Indices are given top row first, left to right.
  const std::vector<uint8_t> indices = {1, 0, 1,   // top row
                                        0, 1, 1};  // bottom row
  struct Case {
    display::Kind kind;
    uint16_t bits;
    Bytes rows;  // bottom row first, each padded to 4 bytes
  };
  // Mono's bottom row 0, 1, 1 packs to 0110 0000 = 0x60 and the top row 1, 0, 1 to 0xA0; ega puts
  // two pixels a byte high nibble first; every row is padded to 4 bytes.
  const Case cases[] = {
      {display::Kind::Mono, 1, {0x60, 0, 0, 0, 0xA0, 0, 0, 0}},
      {display::Kind::Ega16, 4, {0x01, 0x10, 0, 0, 0x10, 0x10, 0, 0}},
      {display::Kind::Vga256, 8, {0, 1, 1, 0, 1, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    const makers::DisplayColours colours = ColoursOf(c.kind);
    const Bytes bmp = makers::DisplayBmpFile(3, 2, colours, indices);
    // The table has 2^bits entries; the pixel offset is 14 file-header bytes, 40 info bytes and 4
    // per entry, so ega's is 14 + 40 + 64 = 118.
    const uint32_t entries = 1u << c.bits;
    const uint32_t offset = 14 + 40 + entries * 4;
    Bytes table;
    for (const Rgb8& e : colours.colours) {
      const Rgb8 w = Widened(e);
      // BMP table entries are blue, green, red, then a zero byte.
      table.insert(table.end(), {w[2], w[1], w[0], 0});
    }
    // File size is the offset plus two 4-byte rows, and the image size field is those 8 bytes.
    const Bytes want = Text("BM") + Le32(offset + 8) + Le32(0) + Le32(offset) + Le32(40) + Le32(3) + Le32(2) + Le16(1) +
                       Le16(c.bits) + Le32(0) + Le32(8) + Le32(0) + Le32(0) + Le32(0) + Le32(0) + table + c.rows;
    EXPECT_EQ(Hex(bmp), Hex(want)) << display::KindName(c.kind);
  }
  // mono's table is black and white.
  const Bytes mono = makers::DisplayBmpFile(1, 1, ColoursOf(display::Kind::Mono), {1});
  // Bytes 54 to 61 are mono's two entries: black, then 63 widened to 255.
  EXPECT_EQ(Hex(Bytes(mono.begin() + 54, mono.begin() + 62)), Hex({0, 0, 0, 0, 255, 255, 255, 0}));
}

TEST(DisplayPicture, PngToBmpRefusesWhatTheDisplayCannotLoad) {
  Bytes png = RgbaPng(1, 1, {0, 0, 0, 255});
  // The header claims 8192 x 2 while the data holds one pixel.
  SetIhdr(png, 8192, 2);
  makers::DisplayPictureOptions options;
  Bytes bmp;
  std::string why;
  // The default display refuses the width from the header alone, before the data, and leaves bmp
  // empty.
  EXPECT_FALSE(makers::PngToDisplayBmp(png.data(), png.size(), options, bmp, why));
  EXPECT_NE(why.find("8191"), std::string::npos) << why;
  EXPECT_TRUE(bmp.empty());
  // ega16 accepts 8192 columns, so the read gets to the short data and fails there, with no width
  // limit in the reason.
  options.display = display::Kind::Ega16;  // 8192 pixels fit ega16; the file's data then does not
  EXPECT_FALSE(makers::PngToDisplayBmp(png.data(), png.size(), options, bmp, why));
  EXPECT_EQ(why.find("8191"), std::string::npos) << why;
}

TEST(DisplayPicture, ParsesBackgroundsAndDitherModes) {
  Rgb8 c{};
  // A hash and six hex digits, in either case.
  EXPECT_TRUE(makers::ParseBackground("#0aFf10", c));
  EXPECT_EQ(c, (Rgb8{0x0A, 0xFF, 0x10}));
  for (const char* bad : {"", "#", "0aff10", "#0aff1", "#0aff100", "#0afg10", "# aff10", "#-1ff10"})
    EXPECT_FALSE(makers::ParseBackground(bad, c)) << bad;
  makers::Dither d;
  EXPECT_TRUE(makers::ParseDither("none", d));
  EXPECT_EQ(d, makers::Dither::None);
  EXPECT_TRUE(makers::ParseDither("fs", d));
  EXPECT_EQ(d, makers::Dither::FloydSteinberg);
  // Mode names are case-sensitive.
  EXPECT_FALSE(makers::ParseDither("FS", d));
  EXPECT_FALSE(makers::ParseDither("riemersma", d));
}

// ---- Cursors ----------------------------------------------------------------

const uint8_t kClear[4] = {0, 0, 0, 0}, kBlack[4] = {0, 0, 0, 255}, kWhite[4] = {255, 255, 255, 255},
              kInverted[4] = {255, 0, 255, 255}, kSecondBad[4] = {1, 2, 3, 4};

// Builds a picture by asking `at` for each pixel's four RGBA bytes, top row first.
makers::RgbaPicture CursorPicture(uint32_t width, uint32_t height, const std::function<const uint8_t*(int, int)>& at) {
  Bytes rgba;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) rgba.insert(rgba.end(), at(x, y), at(x, y) + 4);
  return Picture(width, height, rgba);
}

TEST(CursorPng, PlanesAreTheInverseOfExportsPicture) {
  // A 12 x 2 cursor: one byte of mask a row; columns 8 to 11 have none.
  const uint8_t* kinds[4] = {kClear, kBlack, kWhite, kInverted};
  const auto picture = CursorPicture(12, 2, [&](int x, int y) { return x >= 8 ? kClear : kinds[(x + y) % 4]; });
  makers::CursorPlanes planes;
  std::string why;
  ASSERT_TRUE(makers::CursorPlanesOf(picture, planes, why)) << why;
  EXPECT_EQ(planes.width, 12);
  EXPECT_EQ(planes.height, 2);
  // Row 0 kinds: clear black white inverted ... -> first 1 0 0 1, second 0 0 1 1.
  EXPECT_EQ(Hex(planes.first), Hex({0x99, 0x33}));
  EXPECT_EQ(Hex(planes.second), Hex({0x33, 0x66}));
}

TEST(CursorPng, RefusesOtherPixelsNamingTheFirst) {
  struct Case {
    const char* name;
    uint32_t width, height;
    int badX, badY;
    Bytes bad;
    const char* reason;
  };
  // The mask covers whole bytes a row only: 10 columns have one byte, for columns 0 to 7, and 7
  // columns have none, so an opaque pixel past them is refused.
  const Case cases[] = {
      {"partial alpha", 16, 2, 3, 1, {0, 0, 0, 254}, "pixel (3, 1) is (0, 0, 0, 254)"},
      {"grey", 16, 2, 15, 0, {128, 128, 128, 255}, "pixel (15, 0) is (128, 128, 128, 255)"},
      {"red", 8, 4, 0, 3, {255, 0, 0, 255}, "pixel (0, 3) is (255, 0, 0, 255)"},
      {"opaque without mask bits", 10, 2, 9, 1, {0, 0, 0, 255}, "opaque where its row has no mask bits"},
      {"opaque in a narrow cursor", 7, 3, 6, 0, {255, 255, 255, 255}, "opaque where its row has no mask bits"},
  };
  for (const Case& c : cases) {
    const auto picture = CursorPicture(c.width, c.height, [&](int x, int y) {
      if (x == c.badX && y == c.badY) return static_cast<const uint8_t*>(c.bad.data());
      // A second bad pixel after it: the first in row order is the one named.
      if (x == static_cast<int>(c.width) - 1 && y == static_cast<int>(c.height) - 1) return kSecondBad;
      return kClear;
    });
    makers::CursorPlanes planes;
    std::string why;
    EXPECT_FALSE(makers::CursorPlanesOf(picture, planes, why)) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
  }
}

TEST(CursorPng, SizeLimits) {
  std::string why;
  const makers::SizeCheck check = makers::CursorSizeCheck();
  EXPECT_TRUE(check(16, 16, why));
  // A row takes width div 8 mask bytes: 23 gives 2, and 2 x 16 = 32 fits.
  EXPECT_TRUE(check(23, 16, why));  // 2 bytes a row
  EXPECT_TRUE(check(7, 65535, why));
  // 24 wide is 3 bytes a row, and 3 x 11 = 33 is over 32.
  EXPECT_FALSE(check(24, 11, why));
  EXPECT_NE(why.find("33 bytes each, more than the 32"), std::string::npos) << why;
  // Each side must fit 16 bits, 65535 at most.
  EXPECT_FALSE(check(1, 65536, why));
  EXPECT_FALSE(check(65536, 1, why));
}

TEST(CursorPng, HotSpotTexts) {
  struct Case {
    const char* text;
    bool ok;
    uint16_t x, y;
  };
  const Case cases[] = {
      {"0,0", true, 0, 0},
      {"3,15", true, 3, 15},
      {"-1,-32768", true, 0xFFFF, 0x8000},
      {"65535,+2", true, 0xFFFF, 2},
      {"-32769,0", false, 0, 0},
      {"0,65536", false, 0, 0},
      {"1", false, 0, 0},
      {"1,2,3", false, 0, 0},
      {" 1,2", false, 0, 0},
      {"1, 2", false, 0, 0},
      {"0x10,1", false, 0, 0},
      {",", false, 0, 0},
      {"1,", false, 0, 0},
      {"-,1", false, 0, 0},
      {"0000001,1", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts at 7, 7; the value is checked only after a successful parse.
    makers::HotSpot h{7, 7};
    EXPECT_EQ(makers::ParseHotSpot(c.text, h), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(h.x, c.x) << c.text;
      EXPECT_EQ(h.y, c.y) << c.text;
    }
  }
  // Values of 0x8000 and up print as negative.
  EXPECT_EQ(makers::HotSpotText(0xFFFF, 5), "-1,5");
  EXPECT_EQ(makers::HotSpotText(0x8000, 0x7FFF), "-32768,32767");
}

class PngCursor : public SystemTest {};

// A given hot spot wins over the chunk, the HotSpot chunk over zero, and a bad chunk text only
// fails when no hot spot is given.
TEST_F(PngCursor, TakesTheHotSpotFromTheOptionTheChunkOrZero) {
  Bytes rgba;
  // 8 x 2, every pixel opaque white.
  for (int i = 0; i < 8 * 2; ++i) rgba.insert(rgba.end(), kWhite, kWhite + 4);
  struct Case {
    std::vector<std::pair<std::string, std::string>> texts;
    std::optional<makers::HotSpot> given;
    bool ok;
    uint16_t x, y;
  };
  const Case cases[] = {
      {{}, std::nullopt, true, 0, 0},
      {{{"HotSpot", "5,-2"}}, std::nullopt, true, 5, 0xFFFE},
      {{{"HotSpot", "5,-2"}}, makers::HotSpot{1, 1}, true, 1, 1},
      {{{"Comment", "9,9"}}, std::nullopt, true, 0, 0},
      {{{"HotSpot", "five,two"}}, std::nullopt, false, 0, 0},
      {{{"HotSpot", "five,two"}}, makers::HotSpot{2, 3}, true, 2, 3},
  };
  for (const Case& c : cases) {
    const Bytes png = RgbaPng(8, 2, rgba, c.texts);
    std::string why;
    MouseCursor* cursor = makers::CursorFromPng(png.data(), png.size(), c.given, why);
    ASSERT_EQ(cursor != nullptr, c.ok) << why;
    if (!cursor) {
      EXPECT_NE(why.find("\"five,two\" is not two integers"), std::string::npos) << why;
      continue;
    }
    EXPECT_EQ(cursor->width, 8);
    EXPECT_EQ(cursor->height, 2);
    EXPECT_EQ(cursor->hotSpotX, c.x);
    EXPECT_EQ(cursor->hotSpotY, c.y);
    ASSERT_EQ(cursor->MaskSize(), 4);
    // 2 rows of one byte in each plane: white has first 0 and second 1, so the first plane's bytes
    // come before the second's.
    EXPECT_EQ(Hex(Bytes(cursor->mask, cursor->mask + 4)), Hex({0, 0, 0xFF, 0xFF}));
    // The caller owns the returned cursor.
    delete cursor;
  }
}

}  // namespace

namespace {

class PngIcon : public SystemTest {};

// The icon of a PNG stores 90, 80 and the BMP file from its byte 14 on, as an
// icon opened on that file does.
TEST_F(PngIcon, StoresTheBmpFileMadeInMemory) {
  // Both registrations are needed before an icon can be put on a stream.
  AddRegistration(RBmpFormat);
  AddRegistration(RIconSource);
  // 3 x 2 with a transparent pixel and a near-black (9, 9, 9), both to be mapped for mono.
  const Bytes png = RgbaPng(3, 2, {255, 255, 255, 255, 0,   0,   0,   255, 0, 0, 0, 0,  //
                                   0,   0,   0,   255, 255, 255, 255, 255, 9, 9, 9, 255});
  makers::DisplayPictureOptions options;
  options.display = display::Kind::Mono;
  Bytes bmp;
  std::string why;
  // The BMP made on its own is the reference the stored icon must contain.
  ASSERT_TRUE(makers::PngToDisplayBmp(png.data(), png.size(), options, bmp, why)) << why;
  IconSource* icon = makers::IconFromPng(png.data(), png.size(), options, why);
  ASSERT_NE(icon, nullptr) << why;
  HeapStream out(0, 1024);
  out.PutObject(icon);
  delete icon;
  // The stored record is type 90, format 80, then the BMP without its 14-byte file header.
  EXPECT_EQ(Hex(StreamBytes(out)), Hex(Le16(90) + Le16(80) + Bytes(bmp.begin() + 14, bmp.end())));

  TempDir dir;
  WriteFileBytes(dir.Path("p.png"), png);
  icon = makers::IconFromPngFile(dir.Path("p.png"), options, why);
  ASSERT_NE(icon, nullptr) << why;
  HeapStream again(0, 1024);
  again.PutObject(icon);
  delete icon;
  // An icon made from the file stores the same bytes as one made in memory.
  EXPECT_EQ(Hex(StreamBytes(again)), Hex(StreamBytes(out)));
  EXPECT_EQ(makers::IconFromPngFile(dir.Path("none.png"), options, why), nullptr);
  EXPECT_NE(why.find("cannot open it"), std::string::npos) << why;
  EXPECT_TRUE(makers::IsPngFile(dir.Path("p.png")));
  // A path that cannot be opened is not a PNG file.
  EXPECT_FALSE(makers::IsPngFile(dir.Path("none.png")));
}

}  // namespace
