// Streams over files, CopyBytes and the string routines.
#include "container/stream.h"

#include <cstring>
#include <vector>

#include "container/memory_streams.h"
#include "platform/dos_file.h"
#include "platform/heap.h"
#include "tests/support.h"

// Each test gets a fresh temporary folder.
class FileStreamTest : public SystemTest {
 protected:
  TempDir dir;
};

TEST_F(FileStreamTest, NameIsCutTo79Characters) {
  // The folder, a separator and the n's add up to exactly 79 characters.
  std::string name79 = dir.Path(std::string(79 - dir.dir().size() - 1, 'n'));
  WriteFileBytes(name79, Text("data"));
  // The extra "X" makes 80 characters. The stream keeps 79, so it opens the existing 4-byte file
  // instead of a new one.
  FileStream s(name79 + "X", ModeOpenReadWrite);
  EXPECT_EQ(s.status, Ok);
  EXPECT_EQ(s.TellSize(), 4);
}

TEST_F(FileStreamTest, MissingFileFailsInitAndEveryOperationIsInert) {
  FileStream s(dir.Path("missing"), ModeOpenReadWrite);
  EXPECT_EQ(s.status, InitFailed);
  EXPECT_EQ(s.errorDetail, 2);
  EXPECT_EQ(s.handle, -1);
  // A stream that failed to open reports -1 for both position and size.
  EXPECT_EQ(s.TellPos(), -1);
  EXPECT_EQ(s.TellSize(), -1);
  uint8_t buf[4] = {1, 2, 3, 4};
  s.Read(buf, 4);
  // Reads on the failed stream still zero-fill the caller's buffer.
  EXPECT_EQ(Bytes(buf, buf + 4), Bytes(4, 0));
  s.Write("abc", 3);
  // The later write leaves the first failure's status and detail unchanged.
  EXPECT_EQ(s.status, InitFailed);
  EXPECT_EQ(s.errorDetail, 2);
}

TEST_F(FileStreamTest, ShortReadZeroFillsAndStatusIsSticky) {
  WriteFileBytes(dir.Path("f"), Text("0123456789"));
  FileStream s(dir.Path("f"), ModeOpenReadWrite);
  s.Seek(6);
  uint8_t buf[10];
  std::memset(buf, 0xEE, sizeof buf);
  // Only 4 of the 10 bytes exist, yet the whole buffer comes back as zeros, including the bytes
  // that could have been read.
  s.Read(buf, 10);
  EXPECT_EQ(s.status, ReadBeyondEnd);
  EXPECT_EQ(s.errorDetail, 0);
  EXPECT_EQ(Bytes(buf, buf + 10), Bytes(10, 0));
  s.Read(buf, 10);  // later failures do not replace the first
  s.Write("x", 1);
  EXPECT_EQ(s.status, ReadBeyondEnd);
  // The write after the failure changes nothing in the file.
  EXPECT_EQ(ReadFileBytes(dir.Path("f")), Text("0123456789"));
}

TEST_F(FileStreamTest, SeekNegativeGoesToStartAndPastEndExtends) {
  WriteFileBytes(dir.Path("f"), Text("abc"));
  FileStream s(dir.Path("f"), ModeOpenReadWrite);
  s.Seek(2);
  // A negative seek goes to position 0.
  s.Seek(-5);
  EXPECT_EQ(s.TellPos(), 0);
  s.Seek(5);
  s.Write("z", 1);
  // Writing at 5 in a 3-byte file fills the gap at 3 and 4 with zeros, which leaves the position
  // at 6.
  EXPECT_EQ(ReadFileBytes(dir.Path("f")), (Text("abc") + Bytes{0, 0} + Text("z")));
  EXPECT_EQ(s.TellPos(), 6);
}

TEST_F(FileStreamTest, WritingNothingEndsTheFileThere) {
  WriteFileBytes(dir.Path("f"), Bytes(50, 7));
  FileStream s(dir.Path("f"), ModeOpenReadWrite);
  s.Seek(10);
  // A write of zero bytes cuts the file at the current position, here 10.
  s.Write(nullptr, 0);
  EXPECT_EQ(s.TellSize(), 10);
  s.Seek(4);
  s.Truncate();
  EXPECT_EQ(ReadFileBytes(dir.Path("f")).size(), 4u);
}

TEST_F(FileStreamTest, ReadOnlyStreamRefusesWrites) {
  WriteFileBytes(dir.Path("f"), Text("abc"));
  FileStream s(dir.Path("f"), ModeOpenRead);
  s.Write("x", 1);
  EXPECT_EQ(s.status, AccessFailed);
  EXPECT_EQ(s.errorDetail, dos::kAccessDenied);
}

TEST_F(FileStreamTest, CreateEmptiesAnExistingFile) {
  WriteFileBytes(dir.Path("f"), Text("abc"));
  FileStream s(dir.Path("f"), ModeCreate);
  EXPECT_EQ(s.status, Ok);
  EXPECT_EQ(s.TellSize(), 0);
}

// A stream that records the sizes of the reads and writes it is asked for.
class RecordingStream : public Stream {
 public:
  std::vector<int> reads, writes;
  int32_t TellPos() override { return 0; }
  int32_t TellSize() override { return 0; }
  void Read(void* b, uint16_t n) override {
    // The zero-fill means the bytes that CopyBytes passes on are always defined.
    std::memset(b, 0, n);
    reads.push_back(n);
  }
  void Seek(int32_t) override {}
  void Truncate() override {}
  void Write(const void*, uint16_t n) override { writes.push_back(n); }
};

TEST_F(FileStreamTest, CopyBytesMovesPiecesOfAtMost1024) {
  RecordingStream from, to;
  to.CopyBytes(from, 2500);
  // 2500 = 1024 + 1024 + 452, with each piece read and then written before the next.
  EXPECT_EQ(from.reads, (std::vector<int>{1024, 1024, 452}));
  EXPECT_EQ(to.writes, (std::vector<int>{1024, 1024, 452}));
  to.CopyBytes(from, 0);
  // Zero and negative counts read and write nothing.
  to.CopyBytes(from, -7);
  EXPECT_EQ(from.reads.size(), 3u);
}

TEST_F(FileStreamTest, CopyBytesWritesZerosFromAFailingSource) {
  WriteFileBytes(dir.Path("src"), Text("abcdef"));
  FileStream from(dir.Path("src"), ModeOpenRead);
  HeapStream to(0, 1024);
  // The single read of 8 bytes fails, and the zeros it leaves are written, even though 6 bytes
  // were there.
  to.CopyBytes(from, 8);  // 2 more than the file holds: the one read fails
  EXPECT_EQ(StreamBytes(to), Bytes(8, 0));
}

TEST_F(FileStreamTest, StringForms) {
  HeapStream s(0, 1024);
  s.WritePrefixedString(nullptr);
  ShortString ab("AB");
  s.WritePrefixedString(ab.p());
  s.WriteTerminatedString("ABC");
  s.WriteTerminatedString(nullptr);
  // A prefixed string is a length byte and its bytes, with nil giving just 0. A terminated string
  // is a 16-bit little-endian length and its bytes without the zero, with nil giving length 0.
  EXPECT_EQ(StreamBytes(s), (Bytes{0x00, 0x02, 'A', 'B', 0x03, 0x00, 'A', 'B', 'C', 0x00, 0x00}));
  s.Seek(0);
  // A stored length of 0 reads back as nullptr.
  EXPECT_EQ(s.ReadPrefixedString(), nullptr);
  PString p = s.ReadPrefixedString();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 1), p[0]), "AB");
  DisposePString(p);
  char* t = s.ReadTerminatedString();
  EXPECT_STREQ(t, "ABC");
  // The block holds the 3 characters plus the added zero.
  HeapFree(t, 4);
  EXPECT_EQ(s.ReadTerminatedString(), nullptr);
  EXPECT_EQ(s.status, Ok);
}

TEST_F(FileStreamTest, TerminatedStringWithAStoredZeroIsGivenBackWhole) {
  HeapStream s(0, 1024);
  s.Write(
      "\x05\x00"
      "ab\0cd",
      7);
  s.Seek(0);
  uint32_t before = TheHeap().BytesInUse();
  char* t = s.ReadTerminatedString();
  // The stored length is 5, but the zero at the third byte ends the C string at "ab".
  EXPECT_STREQ(t, "ab");
  HeapFree(t, 3);  // the block was narrowed to the string's length + 1
  // Freeing 3 bytes brings the heap usage back to where it was, which proves the block was not
  // left at the stored length's size.
  EXPECT_EQ(TheHeap().BytesInUse(), before);
}
