// The BMP header view: the table-entry rule, the two ways a header's form is
// read, bounded fields, bit-field masks and the file header; and what a
// loader makes of a stored picture.
#include "imaging/bmp_header.h"
#include "imaging/bmp_picture.h"

#include "tests/support.h"

namespace {

// Builds the Windows form: size, 32-bit width and height, one plane, depth, compression, image
// size 0, two resolutions, colours used and important colours 0, zero-padded to the size and never
// under 40 bytes.
Bytes WindowsHeader(uint32_t size, int32_t width, int32_t height, uint16_t bpp, uint32_t compression = 0,
                    uint32_t coloursUsed = 0) {
  Bytes h = Le32(size) + Le32(static_cast<uint32_t>(width)) + Le32(static_cast<uint32_t>(height)) + Le16(1) +
            Le16(bpp) + Le32(compression) + Le32(0) + Le32(2835) + Le32(2835) + Le32(coloursUsed) + Le32(0);
  h.resize(size < 40 ? 40 : size, 0);
  return h;
}
// Builds the 12-byte core form, whose width, height, planes and depth take 16 bits each.
Bytes CoreHeader(uint16_t width, uint16_t height, uint16_t bpp) {
  return Le32(12) + Le16(width) + Le16(height) + Le16(1) + Le16(bpp);
}

TEST(BmpHeaderTest, TableEntries) {
  struct Case {
    const char* what;
    Bytes header;
    uint32_t entries;
    uint32_t entrySize;
  };
  // A non-zero colours used gives its low 16 bits, so 65536 gives 0 and 65541 gives 5; otherwise
  // depths up to 8 give 2 to that power (0 bits gives 1), and deeper ones give none.
  const std::vector<Case> cases = {
      {"1 bit, colours used 0", WindowsHeader(40, 4, 4, 1), 2, 4},
      {"4 bits, colours used 0", WindowsHeader(40, 4, 4, 4), 16, 4},
      {"8 bits, colours used 0", WindowsHeader(40, 4, 4, 8), 256, 4},
      {"8 bits, colours used 17", WindowsHeader(40, 4, 4, 8, 0, 17), 17, 4},
      {"colours used above 256", WindowsHeader(40, 4, 4, 8, 0, 300), 300, 4},
      {"colours used 65536: its low 16 bits are 0", WindowsHeader(40, 4, 4, 8, 0, 0x10000), 0, 4},
      {"colours used 65541: its low 16 bits are 5", WindowsHeader(40, 4, 4, 4, 0, 0x10005), 5, 4},
      {"24 bits, colours used 0", WindowsHeader(40, 4, 4, 24), 0, 4},
      {"24 bits, colours used 3", WindowsHeader(40, 4, 4, 24, 0, 3), 3, 4},
      {"0 bits", WindowsHeader(40, 4, 4, 0), 1, 4},
      {"core form, 8 bits", CoreHeader(4, 4, 8), 256, 3},
      {"core form, 1 bit", CoreHeader(4, 4, 1), 2, 3},
      {"core form, 24 bits", CoreHeader(4, 4, 24), 0, 3},
  };
  for (const Case& c : cases) {
    const BmpInfoHeader info = BmpInfoHeader::OfRecord(c.header.data(), c.header.size());
    EXPECT_EQ(info.TableEntries(), c.entries) << c.what;
    // Windows entries take 4 bytes and core entries 3, so the core 8-bit table is 256 × 3 = 768
    // bytes.
    EXPECT_EQ(info.TableEntrySize(), c.entrySize) << c.what;
    EXPECT_EQ(info.TableBytes(), c.entries * c.entrySize) << c.what;
  }
}

TEST(BmpHeaderTest, FormOfARecordAndOfAFile) {
  // A 124-byte header: a file's is read in the Windows form, a record's (the
  // loader's rule: 40 or else core) in the core form.
  const Bytes v5 = WindowsHeader(124, 0x00030002, -7, 8, 1, 9);
  // OfFile reads this 124-byte header in the Windows form but uses only its first 40 bytes.
  const BmpInfoHeader inFile = BmpInfoHeader::OfFile(v5.data(), v5.size());
  EXPECT_TRUE(inFile.IsWindowsForm());
  EXPECT_EQ(inFile.Size(), 124u);
  EXPECT_EQ(inFile.FormBytes(), 40u);
  EXPECT_EQ(inFile.Width(), 0x00030002);
  EXPECT_EQ(inFile.Height(), -7);
  EXPECT_EQ(inFile.BitsPerPixel(), 8);
  EXPECT_EQ(inFile.Compression(), 1u);
  EXPECT_EQ(inFile.ColoursUsed(), 9u);
  // OfRecord reads it as core: 16-bit fields at offsets 4, 6, 8 and 10 take the halves of
  // 0x00030002 and of -7 (0xFFFFFFF9), so planes get 0xFFF9 and depth 0xFFFF.
  const BmpInfoHeader inRecord = BmpInfoHeader::OfRecord(v5.data(), v5.size());
  EXPECT_FALSE(inRecord.IsWindowsForm());
  EXPECT_EQ(inRecord.FormBytes(), 12u);
  EXPECT_EQ(inRecord.Width(), 2);  // 16 bits at offset 4
  EXPECT_EQ(inRecord.Height(), 3);
  EXPECT_EQ(inRecord.BitsPerPixel(), 65535);  // the high half of the height -7
  // The core form has no compression or colours-used field, so both read as 0.
  EXPECT_EQ(inRecord.Compression(), 0u);
  EXPECT_EQ(inRecord.ColoursUsed(), 0u);

  // The core form's sizes are unsigned 16-bit numbers.
  const Bytes core = CoreHeader(65535, 40000, 4);
  // Core sizes stay positive up to 65535 instead of wrapping to negative values.
  const BmpInfoHeader c = BmpInfoHeader::OfFile(core.data(), core.size());
  EXPECT_FALSE(c.IsWindowsForm());
  EXPECT_EQ(c.Width(), 65535);
  EXPECT_EQ(c.Height(), 40000);
  EXPECT_EQ(c.BitsPerPixel(), 4);
}

TEST(BmpHeaderTest, FieldsPastTheBytesGivenReadAsZero) {
  const Bytes w = WindowsHeader(40, 5, 6, 8, 0, 3);
  // The Windows form has dimensions only with 16 bytes, through the depth field; 15 is one short.
  EXPECT_FALSE(BmpInfoHeader::OfRecord(w.data(), 15).HasDimensions());
  const BmpInfoHeader cut = BmpInfoHeader::OfRecord(w.data(), 16);
  EXPECT_TRUE(cut.HasDimensions());
  EXPECT_EQ(cut.BitsPerPixel(), 8);
  EXPECT_EQ(cut.ColoursUsed(), 0u) << "colours used lies past 16 bytes";
  // With colours used unread, the count falls back to 2^8 = 256.
  EXPECT_EQ(cut.TableEntries(), 256u);
  const Bytes core = CoreHeader(5, 6, 1);
  EXPECT_FALSE(BmpInfoHeader::OfRecord(core.data(), 11).HasDimensions());
  EXPECT_TRUE(BmpInfoHeader::OfRecord(core.data(), 12).HasDimensions());
  // A 4-byte field with only 3 bytes given reads as 0, not partly.
  EXPECT_EQ(BmpInfoHeader::OfRecord(core.data(), 3).Size(), 0u);
}

TEST(BmpHeaderTest, BitFieldMasks) {
  const Bytes masks = Le32(0xF800) + Le32(0x07E0) + Le32(0x001F);
  // After a 40-byte header, in place of the colour table.
  const Bytes after = WindowsHeader(40, 2, 2, 16, 3) + masks;
  const BmpInfoHeader a = BmpInfoHeader::OfFile(after.data(), after.size());
  ASSERT_TRUE(a.HasMasks());
  EXPECT_EQ(a.Masks().red, 0xF800u);
  EXPECT_EQ(a.Masks().green, 0x07E0u);
  EXPECT_EQ(a.Masks().blue, 0x001Fu);
  EXPECT_EQ(a.Masks().alpha, 0u);
  // The blue mask ends at byte 52, so 51 bytes leave it one short, and no masks are taken.
  EXPECT_FALSE(BmpInfoHeader::OfFile(after.data(), 51).HasMasks()) << "the blue mask is cut short";
  // Inside a 56-byte header, with alpha.
  Bytes inside = WindowsHeader(56, 2, 2, 32, 3);
  const Bytes withAlpha = masks + Le32(0xFF000000u);
  // A 56-byte header holds the masks itself, at offset 40, with alpha at 52.
  std::copy(withAlpha.begin(), withAlpha.end(), inside.begin() + 40);
  const BmpInfoHeader b = BmpInfoHeader::OfFile(inside.data(), inside.size());
  ASSERT_TRUE(b.HasMasks());
  EXPECT_EQ(b.Masks().blue, 0x001Fu);
  EXPECT_EQ(b.Masks().alpha, 0xFF000000u);
  // Without bit-field compression there are none.
  const Bytes plain = WindowsHeader(40, 2, 2, 16) + masks;
  EXPECT_FALSE(BmpInfoHeader::OfFile(plain.data(), plain.size()).HasMasks());
  EXPECT_EQ(BmpInfoHeader::OfFile(plain.data(), plain.size()).Masks().red, 0u);
}

TEST(BmpHeaderTest, FileHeader) {
  struct Case {
    Bytes bytes;
    bool opens;
  };
  // A file header opens with the BM signature and a file size above the bits offset, compared as
  // signed numbers: 0xFFFFFFF0 reads as -16, below 100.
  const std::vector<Case> cases = {
      {Text("BM") + Le32(100) + Le32(0) + Le32(54), true},
      {Text("BM") + Le32(54) + Le32(0) + Le32(54), false},  // file size not above the bits offset
      {Text("MB") + Le32(100) + Le32(0) + Le32(54), false},
      {Text("BM") + Le32(100) + Le32(0) + Le32(0xFFFFFFF0u), true},  // a negative bits offset
  };
  for (const Case& c : cases) EXPECT_EQ(BmpFileHeader(c.bytes.data()).Opens(), c.opens) << Hex(c.bytes);
  const BmpFileHeader h(cases[0].bytes.data());
  EXPECT_EQ(h.Signature(), kBmpSignature);
  EXPECT_EQ(h.FileSize(), 100);
  EXPECT_EQ(h.BitsOffset(), 54);
}

}  // namespace

// What the loader makes of a stored picture: depth, table, size, and pixel
// data that runs past the end of the record.
TEST(BmpPictureTest, Verdicts) {
  // Two 4-byte table entries, matching colours used 2.
  const Bytes table2 = Bytes(8, 0);
  const Bytes rows3 = Bytes(12, 7);  // 4 x 3 at 8 bits: three padded rows of 4 bytes
  struct Case {
    const char* what;
    Bytes record;
    // The loader reads the width as its low 16 bits, signed, so 65535 becomes -1 and 65536 becomes
    // 0.
    BmpVerdict verdict;
    uint64_t needed, held;
  };
  // needed counts the pixel rows padded to 4 bytes except the last (width 3 at 8 bits: 2 × 4 + 3 =
  // 11; 16 at 1 bit: 4 + 2 = 6), and held is what follows the table; a cut table reports its 8
  // bytes instead.
  const std::vector<Case> cases = {
      {"shown", WindowsHeader(40, 4, 3, 8, 0, 2) + table2 + rows3, BmpVerdict::Shown, 12, 12},
      {"the last row unpadded is enough", WindowsHeader(40, 3, 3, 8, 0, 2) + table2 + Bytes(11, 0),
       BmpVerdict::Shown, 11, 11},
      {"one byte short", WindowsHeader(40, 3, 3, 8, 0, 2) + table2 + Bytes(10, 0), BmpVerdict::ShortPixels, 11, 10},
      {"table cut", WindowsHeader(40, 4, 3, 8, 0, 2) + Bytes(5, 0), BmpVerdict::ShortTable, 8, 5},
      {"depth 3", WindowsHeader(40, 4, 3, 3) + rows3, BmpVerdict::Depth, 0, 0},
      {"depth 24", WindowsHeader(40, 4, 3, 24) + rows3, BmpVerdict::Depth, 0, 0},
      {"300 entries", WindowsHeader(40, 4, 3, 8, 0, 300) + rows3, BmpVerdict::TableTooLarge, 0, 0},
      {"width 65535 reads as -1", WindowsHeader(40, 65535, 3, 8, 0, 2) + table2, BmpVerdict::NegativeWidth, 0, 0},
      {"no rows", WindowsHeader(40, 4, 0, 8, 0, 2) + table2, BmpVerdict::Empty, 0, 0},
      {"width 65536 reads as 0", WindowsHeader(40, 65536, 3, 8, 0, 2) + table2, BmpVerdict::Empty, 0, 0},
      {"top-down run-length", WindowsHeader(40, 4, -3, 8, 1, 2) + table2 + Bytes{0, 1}, BmpVerdict::TopDownRunLength,
       0, 0},
      {"core form, 1 bit", CoreHeader(16, 2, 1) + Bytes(6, 0) + Bytes(8, 0), BmpVerdict::Shown, 6, 8},
  };
  for (const Case& c : cases) {
    const BmpPictureCheck check = CheckStoredBmp(c.record.data(), c.record.size());
    EXPECT_EQ(check.verdict, c.verdict) << c.what;
    if (c.verdict == BmpVerdict::Shown || check.Short()) {
      EXPECT_EQ(check.needed, c.needed) << c.what;
      EXPECT_EQ(check.held, c.held) << c.what;
    }
    // Each verdict is shown, short or unshowable, and only a shown picture has no text.
    EXPECT_EQ(check.Unshowable(), c.verdict != BmpVerdict::Shown && !check.Short()) << c.what;
    EXPECT_EQ(BmpVerdictText(check).empty(), c.verdict == BmpVerdict::Shown) << c.what;
  }
}

TEST(BmpPictureTest, RunLengthExtent) {
  struct Case {
    const char* what;
    Bytes data;
    unsigned bpp;
    int32_t rows;
    int64_t extent;
  };
  // The extent is the bytes used until the given rows end or an end-of-bitmap code appears, or -1
  // when the data runs out first.
  const std::vector<Case> cases = {
      {"two rows of runs", {4, 1, 0, 0, 4, 2, 0, 0}, 8, 2, 8},
      {"end of bitmap first", {4, 1, 0, 1, 9, 9}, 8, 2, 4},
      {"delta takes two bytes", {0, 2, 5, 5, 0, 0}, 8, 1, 6},
      {"8-bit absolute run of 3 and its pad byte", {0, 3, 1, 2, 3, 0, 0, 0}, 8, 1, 8},
      {"4-bit absolute run of 3: two bytes, no pad", {0, 3, 0x12, 0x30, 0, 0}, 4, 1, 6},
      {"the codes run out", {4, 1, 0, 0, 4}, 8, 2, -1},
      {"an absolute run past the end", {0, 5, 1, 2}, 8, 1, -1},
  };
  // Escape 0,0 ends a row, 0,1 ends the bitmap and 0,2 takes two more bytes; an absolute run of n
  // pixels takes its bytes rounded up to even, so 3 at 8 bits takes 3 + 1 and 3 at 4 bits takes 2.
  for (const Case& c : cases) EXPECT_EQ(RunLengthExtent(c.data.data(), c.data.size(), c.bpp, c.rows), c.extent) << c.what;
}
