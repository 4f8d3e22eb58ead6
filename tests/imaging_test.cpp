// The loading side: colour matching, device images and their storage, BMP
// decoding, raw device images and the three display set-ups.
#include <array>
#include <fstream>
#include <memory>
#include <sstream>

#include "container/memory_streams.h"
#include "display/display.h"
#include "imaging/colour_match.h"
#include "imaging/device_image.h"
#include "imaging/display_setup.h"
#include "imaging/image_format.h"
#include "makers/icons.h"
#include "platform/ems_emulator.h"
#include "platform/heap.h"
#include "platform/xms_emulator.h"
#include "tests/support.h"
#include "xms/xms_driver.h"
#include "xms/xms_stream.h"

namespace {

const std::string kBmpSuite = std::string(RESBUILD_SOURCE_DIR) + "/../shared/testdata/bmpsuite/";

// A 40-byte information header.
Bytes WindowsHeader(int32_t width, int32_t height, uint16_t bpp, uint32_t compression = 0, uint32_t imageSize = 0,
                    uint32_t coloursUsed = 0) {
  return Le32(40) + Le32(static_cast<uint32_t>(width)) + Le32(static_cast<uint32_t>(height)) + Le16(1) + Le16(bpp) +
         Le32(compression) + Le32(imageSize) + Le32(2835) + Le32(2835) + Le32(coloursUsed) + Le32(0);
}
Bytes CoreHeader(int16_t width, int16_t height, uint16_t bpp) {
  return Le32(12) + Le16(static_cast<uint16_t>(width)) + Le16(static_cast<uint16_t>(height)) + Le16(1) + Le16(bpp);
}
// A colour table whose entry i is grey level i * 255 / (n - 1), 4 bytes each.
Bytes GreyTable(int n, int entrySize = 4) {
  Bytes t;
  for (int i = 0; i < n; ++i) {
    auto v = static_cast<uint8_t>(n == 1 ? 0 : i * 255 / (n - 1));
    t.insert(t.end(), {v, v, v});
    if (entrySize == 4) t.push_back(0);
  }
  return t;
}
// A table that maps image colour i to DefaultPalette entry i (for 16 colours).
Bytes DefaultTable(int n) {
  Bytes t;
  for (int i = 0; i < n; ++i)
    t.insert(t.end(), {static_cast<uint8_t>(DefaultPalette[i][2] << 2), static_cast<uint8_t>(DefaultPalette[i][1] << 2),
                       static_cast<uint8_t>(DefaultPalette[i][0] << 2), 0});
  return t;
}
// The display colour that image colour i of a DefaultTable picture of `bpp`
// bits gets (8-bit pictures are matched against DisplayPalette, where black,
// for one, is also entry 16 and the last of equal entries wins).
uint8_t Shown(unsigned bpp, uint8_t i) {
  return NearestColour(static_cast<int16_t>(1 << bpp), static_cast<uint8_t>(DefaultPalette[i][0] << 2),
                       static_cast<uint8_t>(DefaultPalette[i][1] << 2),
                       static_cast<uint8_t>(DefaultPalette[i][2] << 2));
}
// The same for a row written as hex image colours ("01 02 03").
std::string Shown(unsigned bpp, const std::string& indices) {
  std::istringstream in(indices);
  Bytes out;
  unsigned v;
  while (in >> std::hex >> v) out.push_back(Shown(bpp, static_cast<uint8_t>(v)));
  return Hex(out);
}
// Type ids 90 and 80, then the record's body.
Bytes BmpRecord(const Bytes& body) { return Le16(90) + Le16(80) + body; }

struct Deleter {
  void operator()(PersistentObject* o) const { delete o; }
};
using ImagePtr = std::unique_ptr<DeviceImage, Deleter>;

class ImagingTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    UseXms(&xms);
    RegisterImageLoading();
    display::Install(display::Kind::Vga256);
  }
  void TearDown() override {
    ems.Uninstall();
    UseXms(nullptr);
    DisplayPlanes = DisplayBitsPerPixel = 0;
    PackRow = nullptr;
    SystemTest::TearDown();
  }
  static void UseXms(XmsDriverService* driver) {
    SetXmsService(driver);
    XmsPresent = driver ? XmsDetect() : false;
  }
  // Loads the record held in `bytes` through GetObject, as an application
  // does; lastFailure is why the device image did not load (None when it did).
  ImagePtr Load(const Bytes& bytes, int16_t* status = nullptr) {
    HeapStream s(0, 1024);
    for (size_t at = 0; at < bytes.size(); at += 32768)
      s.Write(bytes.data() + at, static_cast<uint16_t>(std::min<size_t>(32768, bytes.size() - at)));
    s.Seek(0);
    LoadNotes notes;
    s.loadNotes = &notes;
    PersistentObject* o = s.GetObject();
    lastFailure = notes.empty() ? LoadFailure::None : static_cast<LoadFailure>(notes.back().code);
    if (status) *status = s.status;
    auto* image = dynamic_cast<DeviceImage*>(o);
    if (o && !image) delete o;
    return ImagePtr(image);
  }
  // The display colour index of every pixel, rows top first.
  static std::vector<Bytes> Pixels(DeviceImage& image) {
    std::vector<Bytes> rows;
    Bytes device(image.RowSize());
    for (int16_t y = 0; y < image.height; ++y) {
      image.ReadRow(y, device.data());
      Bytes indices(static_cast<size_t>(image.width));
      display::UnpackRow(device.data(), static_cast<uint16_t>(image.width), indices.data());
      rows.push_back(indices);
    }
    return rows;
  }
  EmulatedXms xms;
  EmulatedEms ems{0x40};
  LoadFailure lastFailure = LoadFailure::None;
};

// A BmpFormat decoding `body` (header, table, bits) into an image made here,
// for the outcomes that Load does not show (lastError, rows left alone).
struct DirectDecode {
  explicit DirectDecode(const Bytes& body, Bytes after = Bytes(64, 0)) : stream(0, 1024) {
    Bytes all = body + after;
    stream.Write(all.data(), static_cast<uint16_t>(all.size()));
    stream.Seek(0);
    format.stream = &stream;
    format.ReadHeader();
    ImageSize size;
    format.GetImageSize(size);
    image.width = size.width;
    image.height = size.height < 0 ? static_cast<int16_t>(-size.height) : size.height;
    image.storage = image.CreateStorage();
    // Rows that decoding leaves alone read as this marker.
    Bytes marker(image.RowSize(), 0xEE);
    for (int16_t y = 0; y < image.height; ++y) image.WriteRow(y, marker.data());
    format.ReadImage(&image);
  }
  ~DirectDecode() { format.stream = nullptr; }
  Bytes Row(int16_t y) {
    Bytes r(image.RowSize());
    image.ReadRow(y, r.data());
    return r;
  }
  HeapStream stream;
  BmpFormat format;
  DeviceImage image;
};

// ---- NearestColour ----------------------------------------------------------------------------

TEST_F(ImagingTest, NearestColourPicksTheLastOfEquallyNearEntries) {
  std::memset(DisplayPalette, 0, sizeof DisplayPalette);
  struct Case {
    int16_t count;
    uint8_t r, g, b;
    uint8_t expected;
  };
  for (const Case& c : std::vector<Case>{
           {16, 255, 255, 255, 15},
           {16, 0, 0, 0, 0},
           {16, 0, 0, 80, 1},  // 400 away from entries 0 and 1: the later wins
           {16, 128, 128, 128, 8},
           {16, 192, 192, 192, 7},
           {2, 255, 255, 255, 1},  // only entries 0 and 1 are searched
           {4, 255, 255, 255, 3},
           {256, 200, 10, 30, 255},  // an all-zero display palette: the last entry
           {17, 255, 255, 255, 16},
           {16, 252, 0, 0, 12},
           {16, 255, 3, 3, 12},  // the two low bits are dropped
       })
    EXPECT_EQ(NearestColour(c.count, c.r, c.g, c.b), c.expected)
        << c.count << ": " << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

TEST_F(ImagingTest, DefaultPaletteBytes) {
  EXPECT_EQ(Hex(Bytes(&DefaultPalette[0][0], &DefaultPalette[0][0] + 48)),
            "00 00 00 00 00 28 00 28 00 00 28 28 28 07 07 28 00 28 28 1E 00 31 31 31 1A 1A 1A 00 00 3F 09 3F 09 00 "
            "3F 3F 3F 0A 0A 2C 00 3F 3F 3F 12 3F 3F 3F");
}

// ---- Display set-ups ----------------------------------------------------------------------

TEST_F(ImagingTest, DisplayRowLayouts) {
  // Ten pixels whose image colours map to display colours 0..9 (an identity map).
  ColourMap map{};
  for (int i = 0; i < 256; ++i) map.deviceIndex[i] = static_cast<uint8_t>(i);
  map.entryCount = 256;
  const Bytes pixels = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15};
  struct Case {
    display::Kind kind;
    uint16_t planes, bits;
    std::string row;
  };
  for (const Case& c : std::vector<Case>{
           // mono: odd colours set, bit 7 first
           {display::Kind::Mono, 1, 1, "55 60"},
           // ega16: planes 0..3 of 2 bytes each
           {display::Kind::Ega16, 4, 1, "55 60 33 20 0F 20 00 E0"},
           {display::Kind::Vga256, 1, 8, "00 01 02 03 04 05 06 07 08 09 0F"},
       }) {
    display::Install(c.kind);
    EXPECT_EQ(DisplayPlanes, c.planes);
    EXPECT_EQ(DisplayBitsPerPixel, c.bits);
    DeviceImage image;
    image.width = static_cast<int16_t>(pixels.size());
    Bytes row(image.RowSize(), 0xAA);
    PackRow(pixels.data(), row.data(), static_cast<uint16_t>(pixels.size()), map);
    EXPECT_EQ(Hex(row), c.row) << display::KindName(c.kind);
    Bytes back(pixels.size());
    display::UnpackRow(row.data(), static_cast<uint16_t>(pixels.size()), back.data());
    Bytes expected = pixels;
    for (auto& v : expected) v = c.kind == display::Kind::Mono ? (v & 1) : v;
    EXPECT_EQ(back, expected) << display::KindName(c.kind);
  }
}

TEST_F(ImagingTest, DisplayColours) {
  display::Install(display::Kind::Mono);
  EXPECT_EQ(display::ShownColours(), (std::vector<std::array<uint8_t, 3>>{{0, 0, 0}, {63, 63, 63}}));
  display::Install(display::Kind::Ega16);
  auto ega = display::ShownColours();
  ASSERT_EQ(ega.size(), 16u);
  EXPECT_EQ(ega[13], (std::array<uint8_t, 3>{44, 0, 63}));
  display::Install(display::Kind::Vga256);
  auto vga = display::ShownColours();
  ASSERT_EQ(vga.size(), 256u);
  auto at = [&](int i) { return vga[static_cast<size_t>(i)]; };
  EXPECT_EQ(at(4), (std::array<uint8_t, 3>{40, 7, 7}));
  EXPECT_EQ(at(16), (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(at(16 + 36 * 1 + 6 * 2 + 3), (std::array<uint8_t, 3>{13, 25, 38}));  // L = 13, 25, 38, 50, 63
  EXPECT_EQ(at(16 + 36 * 5 + 6 * 4 + 5), (std::array<uint8_t, 3>{63, 50, 63}));
  EXPECT_EQ(at(232), (std::array<uint8_t, 3>{3, 3, 3}));  // (63 + 12) div 25
  EXPECT_EQ(at(255), (std::array<uint8_t, 3>{60, 60, 60}));
  display::Kind kind;
  EXPECT_TRUE(display::ParseKind("ega16", kind));
  EXPECT_EQ(kind, display::Kind::Ega16);
  EXPECT_FALSE(display::ParseKind("VGA256", kind));
  EXPECT_FALSE(display::ParseKind("", kind));
}

TEST_F(ImagingTest, PaletteFiles) {
  TempDir dir;
  std::string jasc = "JASC-PAL\r\n0100\r\n256\r\n";
  for (int i = 0; i < 256; ++i) jasc += std::to_string(255 - i) + " " + std::to_string(i) + " 7\r\n";
  Bytes six(768);
  for (size_t i = 0; i < 768; ++i) six[i] = static_cast<uint8_t>(i % 64);
  Bytes sixHigh = six;
  sixHigh[700] = 64;
  std::string shortJasc = "JASC-PAL\n0100\n256\n1 2 3\n";
  std::string badValue = jasc;
  badValue.replace(badValue.find("255 0 7"), 7, "256 0 7");
  struct Case {
    std::string name;
    Bytes content;
    bool ok;
    std::array<uint8_t, 3> entry0, entry255;
    std::string message;  // part of the refusal
  };
  for (const Case& c : std::vector<Case>{
           {"jasc", Text(jasc), true, {63, 0, 1}, {0, 63, 1}, ""},
           {"jasc-lf", Text("JASC-PAL\n0100\n256\n" + jasc.substr(21)), true, {63, 0, 1}, {0, 63, 1}, ""},
           {"six", six, true, {0, 1, 2}, {61, 62, 63}, ""},
           {"six-high", sixHigh, false, {}, {}, "above the 6-bit maximum"},
           {"short-jasc", Text(shortJasc), false, {}, {}, "ends after 1"},
           {"jasc-16", Text("JASC-PAL\n0100\n16\n"), false, {}, {}, "256 entries"},
           {"jasc-value", Text(badValue), false, {}, {}, "outside 0 to 255"},
           {"767", Bytes(767, 0), false, {}, {}, "not a JASC-PAL palette or a 768-byte"},
           {"empty", Bytes(), false, {}, {}, "not a JASC-PAL"},
       }) {
    display::Install(display::Kind::Vga256);
    WriteFileBytes(dir.Path(c.name), c.content);
    std::string error;
    EXPECT_EQ(display::LoadPaletteFile(dir.Path(c.name), error), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(error, "");
      EXPECT_EQ((std::array<uint8_t, 3>{DisplayPalette[0][0], DisplayPalette[0][1], DisplayPalette[0][2]}), c.entry0)
          << c.name;
      EXPECT_EQ((std::array<uint8_t, 3>{DisplayPalette[255][0], DisplayPalette[255][1], DisplayPalette[255][2]}),
                c.entry255)
          << c.name;
    } else {
      EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
      EXPECT_EQ(DisplayPalette[232][0], 3) << c.name << ": a refused file changes nothing";
    }
  }
  std::string error;
  EXPECT_FALSE(display::LoadPaletteFile(dir.Path("missing"), error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

// ---- Device images and their storage ----------------------------------------------------

TEST_F(ImagingTest, RowSizeFollowsTheDisplay) {
  DeviceImage image;
  image.width = 10;
  DisplayPlanes = 4;
  DisplayBitsPerPixel = 1;
  EXPECT_EQ(image.RowSize(), 8);
  DisplayPlanes = 1;
  DisplayBitsPerPixel = 8;
  EXPECT_EQ(image.RowSize(), 10);
  DisplayPlanes = DisplayBitsPerPixel = 0;
  EXPECT_EQ(image.RowSize(), 0);
}

TEST_F(ImagingTest, StorageByImageSize) {
  // vga256, 16 pixels wide: 4095 rows are 65520 bytes (heap), 4096 go to XMS.
  auto record = [](int16_t height) {
    return BmpRecord(WindowsHeader(16, height, 8) + GreyTable(256) + Bytes(16 * static_cast<size_t>(height), 0));
  };
  ImagePtr heap = Load(record(4095));
  ASSERT_TRUE(heap);
  EXPECT_NE(dynamic_cast<HeapStream*>(heap->storage), nullptr);
  EXPECT_EQ(heap->storage->TellSize(), 65520);
  ImagePtr big = Load(record(4096));
  ASSERT_TRUE(big);
  EXPECT_NE(dynamic_cast<XmsBlockStream*>(big->storage), nullptr);
  EXPECT_EQ(big->storage->TellSize(), 65536);
  big.reset();

  // More than one XMS block can hold (65535 KB): 8191 x 8200 bytes.
  EXPECT_FALSE(Load(BmpRecord(WindowsHeader(8191, 8200, 8) + GreyTable(256) + Bytes(64, 0))));
  EXPECT_EQ(lastFailure, LoadFailure::NoStorage);
  EXPECT_EQ(xms.HandlesInUse(), 0);

  // XMS present but too small: no fall-back to EMS.
  EmulatedXms small(32);
  UseXms(&small);
  ems.Install();
  ImagePtr none = Load(record(4096));
  EXPECT_FALSE(none);
  EXPECT_EQ(lastFailure, LoadFailure::NoStorage);
  EXPECT_EQ(small.HandlesInUse(), 0) << "the XMS block of the failed storage is freed";

  // No XMS driver: EMS.
  UseXms(nullptr);
  ImagePtr inEms = Load(record(4096));
  ASSERT_TRUE(inEms);
  EXPECT_NE(dynamic_cast<EmsPageStream*>(inEms->storage), nullptr);
  inEms.reset();
  // Neither: nothing loads, and the heap holds what it held before.
  ems.Uninstall();
  uint32_t before = TheHeap().BytesInUse();
  EXPECT_FALSE(Load(record(4096)));
  EXPECT_EQ(lastFailure, LoadFailure::NoStorage);
  EXPECT_EQ(TheHeap().BytesInUse(), before);
}

TEST_F(ImagingTest, RowsReachStorageInOrderAndBack) {
  // An 8-bit picture under vga256 in XMS: the decoder writes the bottom row
  // first, row 0 is the top row.
  const int16_t h = 4200;  // 4200 * 16 > 65520: XMS
  Bytes bits;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 16; ++x) bits.push_back(static_cast<uint8_t>((y + x) % 16));
  ImagePtr image = Load(BmpRecord(WindowsHeader(16, h, 8, 0, 0, 16) + DefaultTable(16) + bits));
  ASSERT_TRUE(image);
  ASSERT_NE(dynamic_cast<XmsBlockStream*>(image->storage), nullptr);
  auto rows = Pixels(*image);
  for (int y : {0, 1, h - 1}) {
    int stored = h - 1 - y;
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(rows[static_cast<size_t>(y)][static_cast<size_t>(x)], Shown(8, static_cast<uint8_t>((stored + x) % 16)))
          << y << "," << x;
  }
}

TEST_F(ImagingTest, RecordsThatDoNotLoad) {
  int16_t status = 0;
  // A format type id that is not registered.
  EXPECT_FALSE(Load(Le16(90) + Le16(77) + Bytes(60, 0), &status));
  EXPECT_EQ(status, UnknownTypeOnGet);
  EXPECT_EQ(lastFailure, LoadFailure::NoFormat);
  // Type id 0, and a registered type that is not a format.
  EXPECT_FALSE(Load(Le16(90) + Le16(0) + Bytes(60, 0)));
  EXPECT_FALSE(Load(Le16(90) + Le16(53) + Le16(2) + Bytes(60, 0)));
  EXPECT_EQ(lastFailure, LoadFailure::NoFormat);

  // Rows wider than 16 bits: 8192 pixels of 8 bits; 8191 still load.
  EXPECT_FALSE(Load(BmpRecord(WindowsHeader(8192, 1, 8) + GreyTable(256) + Bytes(8192, 0))));
  EXPECT_EQ(lastFailure, LoadFailure::TooWide);
  EXPECT_TRUE(Load(BmpRecord(WindowsHeader(8191, 1, 8) + GreyTable(256) + Bytes(8192, 0))));
  // ... while 8192 pixels of one bit fit on ega16.
  display::Install(display::Kind::Ega16);
  EXPECT_TRUE(Load(BmpRecord(WindowsHeader(8192, 1, 1) + GreyTable(2) + Bytes(1024, 0))));
  display::Install(display::Kind::Vga256);

  // Negative width; top-down run-length.
  EXPECT_FALSE(Load(BmpRecord(WindowsHeader(-4, 1, 8) + GreyTable(256) + Bytes(8, 0))));
  EXPECT_EQ(lastFailure, LoadFailure::BadSize);
  EXPECT_FALSE(Load(BmpRecord(WindowsHeader(4, -2, 8, 1) + GreyTable(256) + Bytes{4, 1, 0, 0, 4, 2, 0, 1})));
  EXPECT_EQ(lastFailure, LoadFailure::TopDownRunLength);

  // Raw records whose width or height is 0 or less.
  for (auto [maxX, maxY] : std::vector<std::pair<uint16_t, uint16_t>>{{65535, 0}, {0, 65535}, {32767, 0}, {0, 40000}}) {
    EXPECT_FALSE(Load(Le16(90) + Le16(81) + Le16(maxX) + Le16(maxY) + Bytes(40, 0))) << maxX << "," << maxY;
    EXPECT_EQ(lastFailure, LoadFailure::BadSize);
  }
  // An empty BMP picture loads with no rows.
  ImagePtr empty = Load(BmpRecord(WindowsHeader(5, 0, 8) + GreyTable(256)));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->height, 0);
  EXPECT_EQ(empty->storage->TellSize(), 0);
}

TEST_F(ImagingTest, TopDownUncompressedLoadsFirstStoredRowFirst) {
  ImagePtr image =
      Load(BmpRecord(WindowsHeader(3, -2, 8, 0, 0, 16) + DefaultTable(16) + Bytes{1, 2, 3, 0, 4, 5, 6, 0}));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->height, 2);
  EXPECT_EQ(Pixels(*image), (std::vector<Bytes>{{1, 2, 3}, {4, 5, 6}}));
}

// ---- BMP decoding ---------------------------------------------------------------------------

TEST_F(ImagingTest, CoreHeaderOneBitPicture) {
  // 16 x 16, 1 bit: rows of 2 bytes padded to 4; the first stored row is row 15.
  Bytes bits;
  for (int y = 0; y < 16; ++y) bits = bits + Bytes{static_cast<uint8_t>(1u << (y % 8)), 0x80, 0xFF, 0xFF};
  display::Install(display::Kind::Ega16);
  ImagePtr image = Load(BmpRecord(CoreHeader(16, 16, 1) + Bytes{0, 0, 0, 255, 255, 255} + bits));
  ASSERT_TRUE(image);
  auto rows = Pixels(*image);
  // White matched among DefaultPalette entries 0 and 1 only: colour 1.
  Bytes expected(16, 0);
  expected[8] = 1;
  expected[7 - 0] = 1;  // stored row 0 (bit 0 set) is device row 15
  EXPECT_EQ(rows[15], expected);
  expected[7] = 0;
  expected[7 - 7] = 1;  // stored row 7: bit 7, the leftmost pixel
  EXPECT_EQ(rows[8], expected);
}

TEST_F(ImagingTest, ColoursUsedSetsTheTableSize) {
  // 4 bits, colours used 2: two entries read, the bits follow 8 bytes after the header.
  display::Install(display::Kind::Ega16);
  Bytes table = {0, 0, 0xFF, 0, 0xFF, 0, 0, 0};  // red, blue
  ImagePtr image = Load(BmpRecord(WindowsHeader(4, 1, 4, 0, 0, 2) + table + Bytes{0x01, 0x10, 0, 0}));
  ASSERT_TRUE(image);
  EXPECT_EQ(Pixels(*image), (std::vector<Bytes>{{12, 9, 9, 12}}));
}

TEST_F(ImagingTest, CapacityTestAndUnsupportedDepths) {
  display::Install(display::Kind::Ega16);
  {
    // 8 bits on 4 planes of 1 bit: nothing decoded, nothing recorded.
    DirectDecode d(WindowsHeader(4, 1, 8) + GreyTable(256) + Bytes{1, 2, 3, 4});
    EXPECT_EQ(d.format.lastError, 0);
    EXPECT_EQ(Hex(d.Row(0)), "EE EE EE EE");
  }
  {
    DirectDecode d(WindowsHeader(4, 1, 4, 0, 0, 16) + DefaultTable(16) + Bytes{0x12, 0x3F, 0, 0});
    EXPECT_EQ(d.format.lastError, 0);
    EXPECT_EQ(Hex(d.Row(0)), "B0 70 10 10");
  }
  display::Install(display::Kind::Vga256);
  for (uint16_t bpp : {0, 3, 5, 6, 7}) {
    DirectDecode d(WindowsHeader(4, 1, bpp) + Bytes(64, 1));
    EXPECT_EQ(d.format.lastError, kErrorUnsupportedDepth) << bpp;
    EXPECT_EQ(Hex(d.Row(0)), "EE EE EE EE") << bpp;
  }
  {
    DirectDecode d(WindowsHeader(4, 1, 8, 0, 0, 257) + Bytes(257 * 4 + 4, 1));
    EXPECT_EQ(d.format.lastError, kErrorTableTooLarge);
    EXPECT_EQ(Hex(d.Row(0)), "EE EE EE EE");
  }
  {
    // 16 bits on an 8-bit display: the capacity test, silent.
    DirectDecode d(WindowsHeader(4, 1, 16) + Bytes(8, 1));
    EXPECT_EQ(d.format.lastError, 0);
  }
}

TEST_F(ImagingTest, LowMemoryRecordsMinusFive) {
  Bytes body = WindowsHeader(4, 1, 8, 0, 0, 16) + DefaultTable(16) + Bytes{1, 2, 3, 4};
  HeapStream s(0, 1024);
  s.Write(body.data(), static_cast<uint16_t>(body.size()));
  s.Seek(0);
  BmpFormat format;
  format.stream = &s;
  format.ReadHeader();
  DeviceImage image;
  image.width = 4;
  image.height = 1;
  image.storage = image.CreateStorage();
  image.WriteRow(0, Bytes(4, 0xEE).data());
  // Fill the heap up to just above its low-memory reserve, then ask for more.
  std::vector<std::pair<void*, uint32_t>> taken;
  const uint32_t reserve = kLowMemoryReserveParagraphs * 16;
  while (TheHeap().MaxAvail() > reserve / 2) {
    uint32_t n = TheHeap().MaxAvail() - reserve / 4;
    if (n > 1u << 20) n = 1u << 20;
    taken.emplace_back(HeapAllocOrDie(n), n);
  }
  format.ReadImage(&image);
  EXPECT_EQ(format.lastError, kErrorLowMemory);
  for (auto [p, n] : taken) HeapFree(p, n);
  Bytes row(4);
  image.ReadRow(0, row.data());
  EXPECT_EQ(Hex(row), "EE EE EE EE") << "nothing written";
  format.stream = nullptr;
}

TEST_F(ImagingTest, RowBufferThatCannotBeHadRecordsMinusFive) {
  // The heap is above its reserve on entry, but its largest block is smaller
  // than the 8191-byte row buffer.
  Bytes body = WindowsHeader(8191, 1, 8, 0, 0, 16) + DefaultTable(16) + Bytes(8192, 3);
  HeapStream s(0, 1024);
  s.Write(body.data(), static_cast<uint16_t>(body.size()));
  s.Seek(0);
  BmpFormat format;
  format.stream = &s;
  format.ReadHeader();
  DeviceImage image;
  image.width = 8191;
  image.height = 1;
  image.storage = image.CreateStorage();
  image.WriteRow(0, Bytes(8191, 0xEE).data());
  std::vector<std::pair<void*, uint32_t>> taken;
  while (TheHeap().MaxAvail() > 7000) {
    uint32_t n = TheHeap().MaxAvail() - 6000;
    if (n > 1u << 20) n = 1u << 20;
    taken.emplace_back(HeapAllocOrDie(n), n);
  }
  ASSERT_FALSE(HeapReserveLow());
  format.ReadImage(&image);
  EXPECT_EQ(format.lastError, kErrorLowMemory);
  for (auto [p, n] : taken) HeapFree(p, n);
  Bytes row(8191);
  image.ReadRow(0, row.data());
  EXPECT_EQ(row, Bytes(8191, 0xEE)) << "nothing written";
  format.stream = nullptr;
}

TEST_F(ImagingTest, RunLengthCodes) {
  struct Case {
    std::string name;
    uint16_t bpp;
    int16_t width, height;
    Bytes data;
    std::vector<std::string> rows;  // device rows, top first; "EE" rows untouched
  };
  // Tables map image colour i to display colour i (DefaultTable).
  for (const Case& c : std::vector<Case>{
           {"rle8 run", 8, 3, 1, {3, 4, 0, 0, 0, 1}, {"04 04 04"}},
           {"rle4 05 12", 4, 5, 1, {5, 0x12, 0, 1}, {"01 02 01 02 01"}},
           {"rle8 absolute with pad", 8, 4, 1, {0, 3, 7, 8, 9, 0xAA, 1, 5, 0, 1}, {"07 08 09 05"}},
           {"rle4 absolute, no pad", 4, 4, 1, {0, 3, 0x12, 0x30, 1, 0x60, 0, 1}, {"01 02 03 06"}},
           {"rle4 absolute of 5 with pad",
            4,
            6,
            1,
            {0, 5, 0x12, 0x34, 0x5F, 0xAA, 1, 0x60, 0, 1},
            {"01 02 03 04 05 06"}},
           {"delta changes nothing", 8, 2, 1, {1, 3, 0, 2, 9, 9, 1, 4, 0, 1}, {"03 04"}},
           {"past the width dropped", 8, 3, 2, {4, 1, 0, 0, 0, 4, 5, 6, 7, 8, 0, 0}, {"05 06 07", "01 01 01"}},
           {"early end of line keeps the row before", 8, 3, 2, {3, 2, 0, 0, 1, 9, 0, 0}, {"09 02 02", "02 02 02"}},
           {"end of bitmap mid row keeps that row", 8, 3, 3, {3, 2, 0, 0, 1, 9, 0, 1}, {"EE", "09 02 02", "02 02 02"}},
           {"end of bitmap at a row start", 8, 2, 2, {2, 3, 0, 0, 0, 1}, {"EE", "03 03"}},
           {"budget spent", 8, 2, 3, {2, 3, 0, 0, 2}, {"EE", "EE", "03 03"}},
       }) {
    Bytes header =
        WindowsHeader(c.width, c.height, c.bpp, c.bpp == 8 ? 1 : 2, static_cast<uint32_t>(c.data.size()), 16);
    DirectDecode d(header + DefaultTable(16) + c.data, Bytes(64, 0x77));
    EXPECT_EQ(d.format.lastError, 0) << c.name;
    for (size_t y = 0; y < c.rows.size(); ++y) {
      std::string expected = c.rows[y];
      expected = expected == "EE" ? Hex(Bytes(static_cast<size_t>(c.width), 0xEE)) : Shown(c.bpp, expected);
      EXPECT_EQ(Hex(d.Row(static_cast<int16_t>(y))), expected) << c.name << " row " << y;
    }
  }
}

TEST_F(ImagingTest, UncompressedPaddingAndBudget) {
  // 3 pixels of 8 bits: 1 pad byte per row; 5 pixels of 4 bits: 3 bytes + 1.
  {
    DirectDecode d(WindowsHeader(3, 2, 8, 0, 0, 16) + DefaultTable(16) + Bytes{1, 2, 3, 0xAA, 4, 5, 6, 0xAA});
    EXPECT_EQ(Hex(d.Row(0)), "04 05 06");
    EXPECT_EQ(Hex(d.Row(1)), "01 02 03");
  }
  {
    DirectDecode d(WindowsHeader(5, 1, 4, 0, 0, 16) + DefaultTable(16) + Bytes{0x12, 0x34, 0x5F, 0xAA});
    EXPECT_EQ(Hex(d.Row(0)), "01 02 03 04 05");
  }
  {
    // An image-size field larger than the stream: the budget stops at its end,
    // so the bytes that are there decode.
    Bytes body = WindowsHeader(2, 2, 8, 0, 1000000, 16) + DefaultTable(16) + Bytes{1, 2, 0, 0, 3, 4, 0, 0};
    DirectDecode d(body, Bytes());
    EXPECT_EQ(Hex(d.Row(1)), "01 02");
    EXPECT_EQ(Hex(d.Row(0)), "03 04");
  }
  {
    // An image-size field smaller than the data: the image ends where it runs out.
    DirectDecode d(WindowsHeader(2, 2, 8, 0, 5, 16) + DefaultTable(16) + Bytes{1, 2, 0, 0, 3, 4, 0, 0});
    EXPECT_EQ(Hex(d.Row(1)), "01 02");
    EXPECT_EQ(Hex(d.Row(0)), "EE EE");
  }
}

TEST_F(ImagingTest, ReadBufferFillsAcrossRows) {
  // A picture larger than one fill of the read buffer (64512 bytes): rows of
  // 301 bytes + 3 padding fall across fills.
  const int16_t w = 301, h = 400;
  Bytes bits;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) bits.push_back(static_cast<uint8_t>((x * 7 + y) % 16));
    bits = bits + Bytes{0xAA, 0xAA, 0xAA};
  }
  ImagePtr image = Load(BmpRecord(WindowsHeader(w, h, 8, 0, 0, 16) + DefaultTable(16) + bits));
  ASSERT_TRUE(image);
  auto rows = Pixels(*image);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(rows[static_cast<size_t>(h - 1 - y)][static_cast<size_t>(x)],
                Shown(8, static_cast<uint8_t>((x * 7 + y) % 16)))
          << x << "," << y;
  // The same as 4 bits per pixel (151 bytes + 1 padding a row).
  display::Install(display::Kind::Ega16);
  Bytes bits4;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; x += 2)
      bits4.push_back(static_cast<uint8_t>((((x * 7 + y) % 16) << 4) | (x + 1 < w ? ((x + 1) * 7 + y) % 16 : 0)));
    bits4.push_back(0xAA);
  }
  ImagePtr image4 = Load(BmpRecord(WindowsHeader(w, h, 4) + DefaultTable(16) + bits4));
  ASSERT_TRUE(image4);
  auto rows4 = Pixels(*image4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(rows4[static_cast<size_t>(h - 1 - y)][static_cast<size_t>(x)], (x * 7 + y) % 16) << x << "," << y;
}

// ---- Raw device images ------------------------------------------------------------------------

TEST_F(ImagingTest, RawFileOfTenByThree) {
  TempDir dir;
  DisplayPlanes = 4;
  DisplayBitsPerPixel = 1;
  DeviceImage image;
  image.width = 10;
  image.height = 3;
  image.storage = image.CreateStorage();
  ASSERT_EQ(image.RowSize(), 8);
  for (int16_t y = 0; y < 3; ++y) {
    Bytes row(8);
    for (int i = 0; i < 8; ++i) row[static_cast<size_t>(i)] = static_cast<uint8_t>(y * 16 + i);
    image.WriteRow(y, row.data());
  }
  RawImageFormat raw;
  ShortString name(dir.Path("a.raw"));
  raw.Save(name.p(), &image);
  EXPECT_EQ(raw.lastError, 0);
  EXPECT_EQ(raw.stream, nullptr);
  Bytes file = ReadFileBytes(dir.Path("a.raw"));
  ASSERT_EQ(file.size(), 30u);
  EXPECT_EQ(Hex(Bytes(file.begin(), file.begin() + 4)), "09 00 02 00");
  EXPECT_EQ(Hex(Bytes(file.begin() + 4, file.begin() + 12)), "00 01 02 03 04 05 06 07");
  EXPECT_EQ(Hex(Bytes(file.end() - 2, file.end())), "08 00");

  RawImageFormat reader;
  reader.Open(name.p());
  ASSERT_NE(reader.stream, nullptr);
  ImageSize size;
  reader.GetImageSize(size);
  EXPECT_EQ(size.width, 10);
  EXPECT_EQ(size.height, 3);
  EXPECT_EQ(reader.stream->TellPos(), 4);
  DeviceImage copy;
  copy.width = size.width;
  copy.height = size.height;
  copy.storage = copy.CreateStorage();
  reader.ReadImage(&copy);
  EXPECT_EQ(StreamBytes(*copy.storage), Bytes(file.begin() + 4, file.end() - 2));
  EXPECT_EQ(reader.stream->TellPos(), 30);

  // A record of type 81 with the same bytes loads the same rows.
  ImagePtr loaded = Load(Le16(90) + Le16(81) + file + Bytes(8, 0));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(StreamBytes(*loaded->storage), Bytes(file.begin() + 4, file.end() - 2));
  // Cut short, its missing rows come from whatever follows it.
  ImagePtr cut = Load(Le16(90) + Le16(81) + Bytes(file.begin(), file.begin() + 20));
  ASSERT_TRUE(cut);
  EXPECT_EQ(Hex(StreamBytes(*cut->storage)), Hex(Bytes(file.begin() + 4, file.begin() + 20) + Bytes(8, 0)));
}

TEST_F(ImagingTest, RawFileEdges) {
  TempDir dir;
  DeviceImage flat;
  flat.width = 4;
  flat.height = 0;
  flat.storage = flat.CreateStorage();
  RawImageFormat raw;
  ShortString name(dir.Path("flat.raw"));
  raw.Save(name.p(), &flat);
  EXPECT_EQ(Hex(ReadFileBytes(dir.Path("flat.raw"))), "03 00 FF FF 04 00");
  raw.Open(name.p());
  ImageSize size;
  raw.GetImageSize(size);
  EXPECT_EQ(size.height, 0);

  RawImageFormat missing;
  ShortString nowhere(dir.Path("no/such/dir/x.raw"));
  missing.Save(nowhere.p(), &flat);
  EXPECT_EQ(missing.lastError, kErrorCannotOpen);
  missing.Open(nowhere.p());
  EXPECT_EQ(missing.lastError, kErrorRawCannotOpen);
  EXPECT_EQ(missing.stream, nullptr);
  missing.ReadImage(nullptr);
  EXPECT_EQ(missing.lastError, kErrorNoImage);
}

TEST_F(ImagingTest, RawFileOfManyRowsRoundTrips) {
  // 1000-byte rows under vga256, 100 of them: written in several gathered
  // pieces, the last one short; the file still holds every row in order.
  TempDir dir;
  DeviceImage image;
  image.width = 1000;
  image.height = 100;
  image.storage = image.CreateStorage();
  Bytes rows;
  for (int i = 0; i < 100 * 1000; ++i) rows.push_back(static_cast<uint8_t>(i * 31 + i / 1000));
  for (int16_t y = 0; y < 100; ++y) image.WriteRow(y, rows.data() + y * 1000);
  RawImageFormat raw;
  ShortString name(dir.Path("big.raw"));
  raw.Save(name.p(), &image);
  EXPECT_EQ(raw.lastError, 0);
  Bytes file = ReadFileBytes(dir.Path("big.raw"));
  EXPECT_TRUE(file == Le16(999) + Le16(99) + rows + Le16(1000));
  ImagePtr loaded = Load(Le16(90) + Le16(81) + file + Bytes(8, 0));
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(StreamBytes(*loaded->storage) == rows);
}

// ---- BMP Suite pictures, stored by the builder and loaded ---------------------------------

class SuiteTest : public ImagingTest {
 protected:
  // The record that the builder stores for a file, loaded as an application does.
  ImagePtr LoadFile(const std::string& relative) {
    ResetRegistry();
    AddRegistration(RBmpFormat);
    AddRegistration(RIconSource);
    Bytes record;
    {
      IconSource* icon = PrepareIcon(kBmpSuite + relative);
      if (!icon) return nullptr;
      HeapStream s(0, 1024);
      s.PutObject(icon);
      delete icon;
      record = StreamBytes(s);
    }
    ResetRegistry();
    RegisterImageLoading();
    return Load(record + Bytes(64, 0));
  }
};

TEST_F(SuiteTest, VariantsOfOnePictureLoadAlike) {
  if (!std::ifstream(kBmpSuite + "g/pal8.bmp")) GTEST_SKIP() << "no bmpsuite beside the project";
  for (auto kind : {display::Kind::Vga256, display::Kind::Ega16}) {
    display::Install(kind);
    const char* reference = kind == display::Kind::Vga256 ? "g/pal8.bmp" : "g/pal4.bmp";
    ImagePtr ref = LoadFile(reference);
    ASSERT_TRUE(ref);
    auto expected = Pixels(*ref);
    std::vector<std::string> same = {"g/pal4.bmp", "g/pal4rle.bmp"};
    if (kind == display::Kind::Vga256)
      same = {"g/pal8rle.bmp",  "g/pal8topdown.bmp", "g/pal8os2.bmp", "g/pal8v4.bmp",   "g/pal8v5.bmp",
              "q/pal8offs.bmp", "q/pal8os2sp.bmp",   "g/pal8-0.bmp",  "q/pal8os2v2.bmp"};
    for (const auto& f : same) {
      ImagePtr image = LoadFile(f);
      ASSERT_TRUE(image) << f;
      EXPECT_EQ(image->width, ref->width) << f;
      EXPECT_TRUE(Pixels(*image) == expected) << f << " on " << display::KindName(kind);
    }
  }
}

TEST_F(SuiteTest, DamagedFilesLoadWithoutHarm) {
  if (!std::ifstream(kBmpSuite + "g/pal8.bmp")) GTEST_SKIP() << "no bmpsuite beside the project";
  display::Install(display::Kind::Vga256);
  // badbitssize: pal1.bmp with an image-size field far too large; the
  // picture still decodes.
  ImagePtr ref = LoadFile("g/pal1.bmp");
  ImagePtr bad = LoadFile("b/badbitssize.bmp");
  ASSERT_TRUE(ref && bad);
  EXPECT_TRUE(Pixels(*bad) == Pixels(*ref));
  for (const char* f : {"b/badrle.bmp", "b/badrle4.bmp", "b/badrle4bis.bmp", "b/badrle4ter.bmp", "b/badrlebis.bmp",
                        "b/badrleter.bmp", "b/pal8badindex.bmp", "b/badpalettesize.bmp", "b/badbitcount.bmp",
                        "q/pal8rlecut.bmp", "q/pal4rlecut.bmp", "b/shortfile.bmp"})
    for (auto kind : {display::Kind::Mono, display::Kind::Ega16, display::Kind::Vga256}) {
      display::Install(kind);
      ImagePtr image = LoadFile(f);
      if (image) Pixels(*image);
    }
  EXPECT_FALSE(LoadFile("b/rletopdown.bmp"));
  EXPECT_EQ(lastFailure, LoadFailure::TopDownRunLength);
}

}  // namespace
