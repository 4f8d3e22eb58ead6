// restool's picture output: indexed PNG files read back with libpng, cursor
// pictures from mask planes, and the gallery page's text.
#include <png.h>

#include <csetjmp>
#include <filesystem>

#include "records/kit_records.h"
#include "resbuild/cursor_picture.h"
#include "resbuild/png_writer.h"
#include "restool/gallery.h"
#include "tests/support.h"

using restool::PngPalette;
using restool::Rgb;

namespace {

// The fields that ReadPng fills from a PNG file through libpng.
struct PngFile {
  uint32_t width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  std::vector<Rgb> palette;
  std::vector<uint8_t> alpha;  // tRNS entries, empty when absent
  Bytes pixels;                // one byte per pixel
};

// Returns false when the file cannot be opened or when libpng reports an error while reading.
bool ReadPng(const std::string& path, PngFile& out) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  // With no error callbacks given, libpng's errors jump back to the setjmp below.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // setjmp returns non-zero only when libpng jumps back after an error; the structures and the
  // file are then released.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.bitDepth = png_get_bit_depth(png, info);
  out.colourType = png_get_color_type(png, info);
  png_colorp colours = nullptr;
  int count = 0;
  // Only palette images carry a PLTE chunk, so the palette stays empty for others.
  if (png_get_PLTE(png, info, &colours, &count)) {
    for (int i = 0; i < count; ++i) out.palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
  }
  png_bytep trans = nullptr;
  int transCount = 0;
  if (png_get_tRNS(png, info, &trans, &transCount, nullptr)) out.alpha.assign(trans, trans + transCount);
  // Packing spreads 1-, 2- and 4-bit samples into one byte each. That way pixels holds one index
  // per byte at every bit depth, and the update applies this before the rows are read.
  png_set_packing(png);
  png_read_update_info(png, info);
  // 0xEE marks any byte that no row read writes.
  out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0xEE);
  for (uint32_t y = 0; y < out.height; ++y) png_read_row(png, out.pixels.data() + size_t{y} * out.width, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return true;
}

// n colours that differ from each other for n up to 256, because red equals the index. For
// example, index 3 gives {3, 252, 21}; the uint8_t casts wrap larger values.
PngPalette Greys(size_t n) {
  PngPalette p;
  for (size_t i = 0; i < n; ++i) p.colours.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
  return p;
}

}  // namespace

TEST(PngWriter, IndicesAndPaletteComeBackExactlyAtEachBitDepth) {
  TempDir dir;
  const struct {
    size_t colours;
    int depth;
  } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {16, 4}, {17, 8}, {256, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colours);
    // 13 pixels take 13, 26 and 52 bits at 1, 2 and 4 bits per pixel. Each row therefore leaves 3,
    // 6 and 4 bits unused in its last byte.
    const uint32_t w = 13, h = 5;  // rows that do not fill their last byte at 1, 2 and 4 bits
    Bytes pixels(w * h);
    // The index pattern varies from pixel to pixel and row to row, and the modulo keeps it below
    // the palette size.
    for (uint32_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 37 + i / w) % c.colours);
    std::string error;
    const std::string path = dir.Path("p.png");
    ASSERT_TRUE(restool::WriteIndexedPng(path, w, h, Greys(c.colours), 1, pixels, error)) << error;
    PngFile png;
    ASSERT_TRUE(ReadPng(path, png));
    EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png.bitDepth, c.depth);
    EXPECT_EQ(png.width, w);
    EXPECT_EQ(png.height, h);
    EXPECT_EQ(png.palette, Greys(c.colours).colours);
    EXPECT_TRUE(png.alpha.empty());
    EXPECT_EQ(png.pixels, pixels);
  }
}

TEST(PngWriter, ScaleMakesBlocksAndTransparencyIsKept) {
  TempDir dir;
  PngPalette palette = Greys(3);
  // A single alpha of 0 makes palette index 0 fully transparent; it must come back as a one-entry
  // tRNS chunk.
  palette.alpha = {0};
  const Bytes pixels = {0, 1, 2, 1, 0, 2};  // 3 x 2
  std::string error;
  ASSERT_TRUE(restool::WriteIndexedPng(dir.Path("s.png"), 3, 2, palette, 3, pixels, error)) << error;
  PngFile png;
  ASSERT_TRUE(ReadPng(dir.Path("s.png"), png));
  ASSERT_EQ(png.width, 9u);
  ASSERT_EQ(png.height, 6u);
  EXPECT_EQ(png.alpha, Bytes{0});
  Bytes expected;
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 9; ++x) expected.push_back(pixels[(y / 3) * 3 + x / 3]);
  EXPECT_EQ(png.pixels, expected);
}

TEST(PngWriter, RefusalsLeaveNoFile) {
  TempDir dir;
  const std::string path = dir.Path("r.png");
  std::string error;
  const struct {
    const char* what;
    uint32_t w, h, scale;
    size_t colours;
    Bytes pixels;
  } cases[] = {
      {"no width", 0, 2, 1, 2, {}},
      {"no height", 2, 0, 1, 2, {}},
      {"index outside the palette", 2, 2, 1, 2, {0, 1, 2, 0}},
      {"scale 0", 1, 1, 0, 2, {0}},
      {"scaled past 2^31 - 1", 65535, 1, 40000, 2, Bytes(65535)},
      {"empty palette", 1, 1, 1, 0, {0}},
      {"palette of 257", 1, 1, 1, 257, {0}},
      {"pixel count", 2, 2, 1, 2, {0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    error.clear();
    // Each refusal must explain itself and leave no file at the path.
    EXPECT_FALSE(restool::WriteIndexedPng(path, c.w, c.h, Greys(c.colours), c.scale, c.pixels, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  error.clear();
  // A path inside a missing folder fails on opening, and the error text must name that path.
  EXPECT_FALSE(restool::WriteIndexedPng(dir.Path("no/such/folder.png"), 1, 1, Greys(2), 1, Bytes{0}, error));
  EXPECT_NE(error.find("no/such/folder.png"), std::string::npos) << error;
}

TEST(PngWriter, WriteFailureIsReportedAndTheDeviceIsLeftAlone) {
  // Writes to /dev/full fail for lack of space even though opening it succeeds.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string error;
  EXPECT_FALSE(restool::WriteIndexedPng("/dev/full", 64, 64, Greys(256), 1, Bytes(64 * 64, 5), error));
  EXPECT_NE(error.find("/dev/full"), std::string::npos) << error;
  // The failed write must not remove the device it was given as a path.
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// Picture tests for MouseCursor run with the system fixture set up.
class CursorPicture : public SystemTest {};

// Each pixel's index comes from its bit in the first plane and its bit in the second plane, taken
// from the most significant bit first. The pairs (0,0), (0,1), (1,0) and (1,1) give 1, 2, 0 and 3:
// 0 is transparent, 1 black, 2 white and 3 magenta.
TEST_F(CursorPicture, PlaneBitsGiveTheFourIndicesMostSignificantBitFirst) {
  // 16 x 2: row 0 byte 0 walks the four combinations twice; byte 1 all (1,0).
  const uint8_t first[] = {0b00110011, 0xFF, 0x80, 0x00};
  const uint8_t second[] = {0b01010101, 0x00, 0x00, 0x01};
  MouseCursor cursor(16, 2, 3, 4, first, second);
  Bytes row(16);
  restool::CursorRow(cursor, 0, row.data());
  EXPECT_EQ(row, (Bytes{1, 2, 0, 3, 1, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}));
  restool::CursorRow(cursor, 1, row.data());
  // Row 1 uses the second byte pair: the first pixel has (1,0), giving 0; the last has (0,1),
  // giving 2; the rest have (0,0), giving 1.
  EXPECT_EQ(row, (Bytes{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}));
  const PngPalette palette = restool::CursorPalette();
  EXPECT_EQ(palette.colours, (std::vector<Rgb>{{0, 0, 0}, {0, 0, 0}, {255, 255, 255}, {255, 0, 255}}));
  EXPECT_EQ(palette.alpha, Bytes{0});
}

TEST_F(CursorPicture, PixelsWithoutMaskBitsAreTransparent) {
  // All-zero planes give index 1 wherever a pixel has mask bits, so any 0 in a row marks a pixel
  // without bits.
  const uint8_t zeros[64] = {};
  {
    SCOPED_TRACE("width 12: one byte per row, pixels 8 to 11 have no bits");
    MouseCursor cursor(12, 1, 0, 0, zeros, zeros);
    Bytes row(12, 0xEE);
    restool::CursorRow(cursor, 0, row.data());
    // A row holds width / 8 bytes rounded down, so 12 pixels get one byte, and pixels 8 to 11 fall
    // outside it.
    EXPECT_EQ(row, (Bytes{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
  }
  {
    SCOPED_TRACE("width 7: no mask at all");
    MouseCursor cursor(7, 2, 0, 0, zeros, zeros);
    // A width under 8 gives rows of no bytes, so the mask is empty.
    EXPECT_EQ(cursor.MaskSize(), 0);
    Bytes row(7, 0xEE);
    restool::CursorRow(cursor, 1, row.data());
    EXPECT_EQ(row, Bytes(7, 0));
  }
  {
    SCOPED_TRACE("a mask size that wraps at 16 bits: 257 bytes x 256 rows keeps 256 bytes a plane");
    Bytes firstPlane(300, 0x00), secondPlane(300, 0xFF);
    MouseCursor cursor(257 * 8, 256, 0, 0, firstPlane.data(), secondPlane.data());
    // Each plane would need 257 * 256 = 65792 bytes, which wraps at 16 bits to 256. So MaskSize is
    // 2 * 256, and only the first 256 bytes of row 0 lie inside the first plane.
    ASSERT_EQ(cursor.MaskSize(), 512);
    Bytes row(257 * 8, 0xEE);
    restool::CursorRow(cursor, 0, row.data());
    EXPECT_EQ(Bytes(row.begin(), row.begin() + 256 * 8), Bytes(256 * 8, 2));
    EXPECT_EQ(Bytes(row.begin() + 256 * 8, row.end()), Bytes(8, 0));  // not read from the second plane
    restool::CursorRow(cursor, 255, row.data());
    // Row 255 would start at byte 255 * 257, far past the 256 bytes kept, so every pixel is
    // transparent.
    EXPECT_EQ(row, Bytes(257 * 8, 0));
  }
}

// HtmlText escapes the five HTML-special characters and keeps valid UTF-8. Each byte of an invalid
// sequence is taken as the code point of the same value. Control bytes become three-byte
// characters whose last byte is the control byte plus 0x80.
TEST(GalleryText, NamesAreEscapedAndShownAsUtf8) {
  const struct {
    std::string bytes, html;
  } cases[] = {
      {"<b>&\"x\"</b>", "&lt;b&gt;&amp;&quot;x&quot;&lt;/b&gt;"},
      {"it's", "it&#39;s"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},                // valid UTF-8 stays
      {"caf\xE9", "caf\xC3\xA9"},                    // a lone byte is U+00E9
      {"\xC0\x80", "\xC3\x80\xC2\x80"},              // an overlong form is two bytes
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // a surrogate is three bytes
      {"\xE2\x82", "\xC3\xA2\xC2\x82"},              // cut short
      {std::string("a\0b\x1F", 4),
       "a\xE2\x90\x80"
       "b\xE2\x90\x9F"},
  };
  // On failure, the message shows the input as hexadecimal bytes.
  for (const auto& c : cases) EXPECT_EQ(restool::HtmlText(c.bytes), c.html) << Hex(Text(c.bytes));
}

TEST(GalleryPage, HoldsEveryEntryWithRelativePicturesAndNoOutsideResources) {
  std::vector<restool::GalleryEntry> entries(3);
  entries[0].name = "<b>&\"x\"</b>";
  entries[0].kind = "icon";
  entries[0].size = 123;
  entries[0].pictures = {{"e0.png", 32, 16}};
  entries[1].name = "arrow";
  entries[1].kind = "cursor";
  entries[1].size = 74;
  entries[1].pictures = {{"e1.png", 64, 64}};
  entries[1].hasHotSpot = true;
  entries[1].hotSpotX = 12;
  entries[1].hotSpotY = 40;
  entries[1].hotSpotText = "hot spot (3, 10)";
  entries[2].name = "blob";
  entries[2].kind = "data";
  entries[2].size = 7;
  entries[2].note = "no picture";
  const std::string page = restool::GalleryPage("file.res", entries);
  // rfind from position 0 checks that the page starts with the doctype.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("<td class=\"name\">&lt;b&gt;&amp;&quot;x&quot;&lt;/b&gt;</td><td>icon</td>"
                      "<td class=\"size\">123</td>"),
            std::string::npos);
  // No raw "<b>" anywhere proves the name is escaped everywhere it appears, not just in its table
  // cell.
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("<img src=\"e0.png\" width=\"32\" height=\"16\""), std::string::npos);
  // The hot-spot marker is placed at hotSpotX and hotSpotY in pixels, while the caption shows
  // hotSpotText as given.
  EXPECT_NE(page.find("<span class=\"hot\" style=\"left:12px;top:40px\"></span>"), std::string::npos);
  EXPECT_NE(page.find("hot spot (3, 10)"), std::string::npos);
  EXPECT_NE(page.find("no picture"), std::string::npos);
  // The page must load nothing from outside itself: no links, scripts, imports, CSS urls or
  // absolute and protocol-relative addresses, only the relative picture names.
  for (const char* outside : {"http:", "https:", "//", "url(", "@import", "<link", "<script"}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
}
