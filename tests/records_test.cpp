// Kit records, BMP format objects and the stored icon.
#include "container/memory_streams.h"
#include "imaging/image_format.h"
#include "makers/icons.h"
#include "makers/writing_side.h"
#include "platform/heap.h"
#include "records/kit_records.h"
#include "tests/support.h"

// Each test starts from SystemTest's setup with the writing side registered, and gets a fresh
// 1024-byte heap stream `s` and a scratch folder.
class RecordsTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    RegisterWritingSide();
  }
  HeapStream s{0, 1024};
  TempDir dir;
};

TEST_F(RecordsTest, CursorStoredFormAndLoadBack) {
  uint8_t first[32], second[32];
  for (int i = 0; i < 32; ++i) first[i] = static_cast<uint8_t>(i), second[i] = static_cast<uint8_t>(0x80 + i);
  struct Case {
    uint16_t width, height;
    size_t maskBytes;
  } cases[] = {{16, 16, 64}, {8, 8, 16}, {12, 4, 8}, {7, 16, 0}};
  for (const Case& c : cases) {
    HeapStream t(0, 1024);
    MouseCursor cursor(c.width, c.height, 3, 4, first, second);
    EXPECT_EQ(cursor.MaskSize(), c.maskBytes);
    t.PutObject(&cursor);
    size_t half = c.maskBytes / 2;
    // The stored form is type id 54, then width, height and hot spot as 16-bit fields, then half
    // the mask from each plane; with a zero mask size nothing follows the ten header bytes.
    Bytes expected = Le16(54) + Le16(c.width) + Le16(c.height) + Le16(3) + Le16(4) + Bytes(first, first + half) +
                     Bytes(second, second + half);
    EXPECT_EQ(StreamBytes(t), expected);
    t.Seek(0);
    auto* back = dynamic_cast<MouseCursor*>(t.GetObject());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width, c.width);
    EXPECT_EQ(back->hotSpotY, 4);
    // With a zero mask size no mask bytes are compared.
    if (c.maskBytes) {
      // The loaded mask is one run of maskBytes, equal to everything after the ten header bytes of
      // the stored form.
      EXPECT_EQ(Bytes(back->mask, back->mask + c.maskBytes), Bytes(expected.begin() + 10, expected.end()));
    }
    delete back;
  }
}

TEST_F(RecordsTest, MaskSizeUses16BitArithmetic) {
  MouseCursor c;
  c.width = 2048;  // 256 bytes a row
  c.height = 256;  // 65536 bytes a plane: 0 modulo 65536
  EXPECT_EQ(c.MaskSize(), 0);
  c.height = 129;  // 33024 a plane, doubled modulo 65536
  // 33024 × 2 = 66048, which wraps to 512.
  EXPECT_EQ(c.MaskSize(), static_cast<uint16_t>(33024 * 2));
}

TEST_F(RecordsTest, DataBlockForms) {
  // A data block is type id 0x35, a 16-bit byte count, then that many bytes; the first block holds
  // zero bytes.
  s.Write("\x35\x00\x00\x00", 4);
  s.Write(
      "\x35\x00\x03\x00"
      "abc",
      7);
  s.Seek(0);
  auto* empty = dynamic_cast<DataBlock*>(s.GetObject());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->byteCount, 0);
  // A zero count loads with no buffer at all.
  EXPECT_EQ(empty->data, nullptr);
  auto* abc = dynamic_cast<DataBlock*>(s.GetObject());
  ASSERT_NE(abc, nullptr);
  EXPECT_EQ(Bytes(abc->data, abc->data + 3), Text("abc"));
  HeapStream t(0, 1024);
  t.PutObject(empty);
  t.PutObject(abc);
  // Writing both blocks back gives exactly the bytes that were read.
  EXPECT_EQ(Hex(StreamBytes(t)), "35 00 00 00 35 00 03 00 61 62 63");
  delete empty;
  delete abc;
}

TEST_F(RecordsTest, LowMemoryRecordsStayReadable) {
  // A block without its data (memory was low) is stored as describing no
  // bytes, and so is a cursor without its mask: both read back.
  DataBlock block;
  // A count of 9 with no data is what the low-memory case leaves behind.
  block.byteCount = 9;
  MouseCursor cursor;
  cursor.width = 16;
  cursor.height = 16;
  s.PutObject(&block);
  s.PutObject(&cursor);
  // The block is written with count 0. The cursor keeps width 16, but its height and hot spot are
  // written as zero, so no mask bytes follow.
  EXPECT_EQ(Hex(StreamBytes(s)), "35 00 00 00 36 00 10 00 00 00 00 00 00 00");
  block.byteCount = 0;
  // Under the low-memory reserve a data block loads as nothing.
  HeapStream t(0, 1024);
  t.Write("\x35\x00\x02\x00xy", 6);
  // The filler leaves 2000 bytes above the red zone, which puts the heap under its low-memory
  // reserve.
  uint32_t fill = TheHeap().Size() - TheHeap().Top() - 2000 - Heap::kRedZone;
  void* filler = TheHeap().Alloc(fill);
  t.Seek(0);
  EXPECT_TRUE(HeapReserveLow());
  EXPECT_EQ(t.GetObject(), nullptr);
  // Only the 2-byte type id was consumed; the count and the data stay unread.
  EXPECT_EQ(t.TellPos(), 2);
  TheHeap().Free(filler, fill);
}

// Builds the 18-byte start of a BMP: "BM", the file-size field, a zero reserved field, the bits
// offset and the header size. It pads each byte with the low 8 bits of its own offset, and the
// resize also cuts below 18 when `total` is smaller.
static Bytes Bmp(uint32_t headerSize, int32_t fileSizeField, int32_t bitsOffset, size_t total) {
  Bytes b = Text("BM") + Le32(static_cast<uint32_t>(fileSizeField)) + Le32(0) +
            Le32(static_cast<uint32_t>(bitsOffset)) + Le32(headerSize);
  while (b.size() < total) b.push_back(static_cast<uint8_t>(b.size()));
  b.resize(total);
  return b;
}

TEST_F(RecordsTest, BmpOpenOutcomes) {
  struct Case {
    const char* what;
    Bytes bytes;
    int16_t lastError;
  } cases[] = {
      {"wrong signature", Text("XX") + Bytes(60, 0), -3},
      {"file size equal to bits offset", Bmp(40, 100, 100, 120), -3},
      {"shorter than 14 bytes", Text("BM") + Bytes(5, 0), -3},
      {"good", Bmp(40, 120, 54, 120), 0},
  };
  // Each bad case fails with -3 and keeps no stream; a file-size field equal to the bits offset is
  // refused.
  for (const Case& c : cases) {
    WriteFileBytes(dir.Path("f.bmp"), c.bytes);
    BmpFormat f;
    f.Open(ShortString(dir.Path("f.bmp")).p());
    EXPECT_EQ(f.lastError, c.lastError) << c.what;
    EXPECT_EQ(f.stream == nullptr, c.lastError != 0) << c.what;
  }
  BmpFormat f;
  f.Open(ShortString(dir.Path("missing.bmp")).p());
  EXPECT_EQ(f.lastError, -2);
  EXPECT_EQ(f.stream, nullptr);
  f.Open(ShortString(dir.Path("f.bmp")).p());  // succeeds, keeps the old code
  // A successful Open does not clear an earlier error code.
  EXPECT_EQ(f.lastError, -2);
  EXPECT_NE(f.stream, nullptr);
}

TEST_F(RecordsTest, BmpHeaderForms) {
  Bytes windows = Bmp(40, 200, 54, 120);
  // 70000 is 0x11170, so a width of 4464 (0x1170) means only the low 16 bits are kept; the height
  // −5 keeps its sign.
  for (int i = 0; i < 4; ++i) windows[18 + i] = Le32(70000)[i];
  for (int i = 0; i < 4; ++i) windows[22 + i] = Le32(static_cast<uint32_t>(-5))[i];
  WriteFileBytes(dir.Path("w.bmp"), windows);
  BmpFormat w;
  w.Open(ShortString(dir.Path("w.bmp")).p());
  ImageSize size;
  w.GetImageSize(size);
  EXPECT_EQ(size.width, 4464);
  EXPECT_EQ(size.height, -5);
  // After Open the stream sits at the bits offset.
  EXPECT_EQ(w.stream->TellPos(), 54);

  Bytes core = Bmp(12, 200, 26, 80);
  // A 12-byte core header holds 16-bit width and height at file offsets 18 and 20.
  core[18] = 33, core[19] = 0, core[20] = 17, core[21] = 0;
  WriteFileBytes(dir.Path("c.bmp"), core);
  BmpFormat c;
  c.Open(ShortString(dir.Path("c.bmp")).p());
  c.GetImageSize(size);
  EXPECT_EQ(size.width, 33);
  EXPECT_EQ(size.height, 17);
  EXPECT_EQ(c.stream->TellPos(), 26);
  // Open reads 40 bytes from offset 14 whatever the header size, so header bytes 12–39 are file
  // bytes 26–53.
  EXPECT_EQ(Bytes(c.header + 12, c.header + 40), Bytes(core.begin() + 26, core.begin() + 54));

  // A core file shorter than 54 bytes: the 40-byte read fails, header zeros.
  WriteFileBytes(dir.Path("tiny.bmp"), Bmp(12, 200, 26, 30));
  BmpFormat t;
  t.Open(ShortString(dir.Path("tiny.bmp")).p());
  EXPECT_EQ(t.lastError, 0);
  // The 40-byte read needs a 54-byte file; this one has 30.
  EXPECT_EQ(t.stream->status, ReadBeyondEnd);
  EXPECT_EQ(Bytes(t.header, t.header + 40), Bytes(40, 0));
}

TEST_F(RecordsTest, FormatObjectsStoreAsTheirTypeIdAlone) {
  BmpFormat f;
  s.PutObject(&f);
  // 0x50 is type id 80, with no fields after it.
  EXPECT_EQ(Hex(StreamBytes(s)), "50 00");
  s.Seek(0);
  auto* back = dynamic_cast<BmpFormat*>(s.GetObject());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->stream, nullptr);
  EXPECT_EQ(back->lastError, 0);
  delete back;
}

TEST_F(RecordsTest, IconStoredForms) {
  struct Case {
    const char* what;
    Bytes file;
    Bytes stored;  // after the type ids 90 and 80
  };
  // The stored bytes run to the real end of the file, not to the 999 the header claims.
  Bytes w = Bmp(40, 999, 54, 70);    // file-size field larger than the file
  Bytes c = Bmp(12, 30, 26, 64);     // a core header
  Bytes tiny = Bmp(12, 30, 26, 40);  // a core file shorter than 54 bytes
  Case cases[] = {
      {"windows", w, Bytes(w.begin() + 14, w.end())},
      {"core", c, Bytes(c.begin() + 14, c.end())},
      {"short core", tiny, Bytes(tiny.begin() + 14, tiny.end())},
  };
  for (const Case& k : cases) {
    WriteFileBytes(dir.Path("i.bmp"), k.file);
    IconSource* icon = PrepareIcon(dir.Path("i.bmp"));
    ASSERT_NE(icon, nullptr) << k.what;
    HeapStream t(0, 1024);
    t.PutObject(icon);
    delete icon;
    // The icon is stored as id 90, then its format object's id 80, then the file without its
    // 14-byte file header.
    EXPECT_EQ(Hex(StreamBytes(t)), Hex(Le16(90) + Le16(80) + k.stored)) << k.what;
  }
}

TEST_F(RecordsTest, LongerInformationHeadersAreStoredInTheFortyByteForm) {
  // A 108-byte header, 4 bits per pixel, 3 colours used, bits at 200.
  Bytes f = Bmp(108, 300, 200, 260);
  // File offsets are 14 plus the header offset: bits per pixel at 28, colours used at 46.
  f[28] = 4, f[29] = 0;                                // bits per pixel
  for (int i = 0; i < 4; ++i) f[46 + i] = Le32(3)[i];  // colours used
  WriteFileBytes(dir.Path("v4.bmp"), f);
  IconSource* icon = PrepareIcon(dir.Path("v4.bmp"));
  ASSERT_NE(icon, nullptr);
  HeapStream t(0, 1024);
  t.PutObject(icon);
  delete icon;
  Bytes header(f.begin() + 14, f.begin() + 54);
  header[0] = 40;
  Bytes expected =
      Le16(90) + Le16(80) + header + Bytes(f.begin() + 122, f.begin() + 134) + Bytes(f.begin() + 200, f.end());
  EXPECT_EQ(Hex(StreamBytes(t)), Hex(expected));
}

TEST_F(RecordsTest, FilesThatCannotBeIconsAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"not a BMP", Text("GIF89a") + Bytes(100, 0)},
      {"16-byte header", Bmp(16, 300, 30, 100)},
      {"header longer than the file", Bmp(124, 300, 138, 100)},
      {"bits offset outside the file", Bmp(108, 3000, 2000, 200)},
      {"40-byte header in a 50-byte file", Bmp(40, 300, 54, 50)},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir.Path("x.bmp"), c.bytes);
    EXPECT_EQ(PrepareIcon(dir.Path("x.bmp")), nullptr) << c.what;
  }
  EXPECT_EQ(PrepareIcon(dir.Path("absent.bmp")), nullptr);
  // Only the fixture stream's memory stays in use: 1024 bytes per block plus 4 bytes per block
  // rounded up to 8 (one block: 1032). So refused icons hold no memory.
  EXPECT_EQ(TheHeap().BytesInUse(), static_cast<uint32_t>(s.blockCount) * 1024u + ((s.blockCount * 4u + 7) & ~7u));
}
