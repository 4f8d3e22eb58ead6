// One table of stream-contract cases over the four concrete streams and the
// replacing file stream (which gathers its writes), then the edge cases of
// the heap and EMS streams.
#include "container/memory_streams.h"

#include <functional>
#include <memory>

#include "container/replacing_file_stream.h"
#include "platform/ems_emulator.h"
#include "platform/heap.h"
#include "platform/xms_emulator.h"
#include "tests/support.h"
#include "xms/xms_driver.h"
#include "xms/xms_stream.h"

// Runs one table of stream-contract cases over file, replacing-file, heap, EMS and XMS streams,
// then edge cases checked against an emulated heap and EMS driver. Before each table case the
// fixture installs an emulated EMS driver and XMS service, then builds the stream through the
// kind's factory. It undoes these steps in reverse at teardown. Each StreamKind pairs a factory
// with two flags for how that stream answers after a failure. The EMS tests build their own
// emulator with a chosen version and page count, and inspect which driver functions it recorded.
struct StreamKind {
  const char* name;
  std::function<Stream*(const std::string& dir)> make;
  bool failedAnswersMinusOne;  // TellPos / TellSize after a failure
  bool failedReadZeroFills;    // Read after a failure
};
// Lets googletest print a parameter by its name in test names and failure messages instead of as
// raw bytes.
void PrintTo(const StreamKind& kind, std::ostream* os) { *os << kind.name; }

class StreamContract : public SystemTest, public ::testing::WithParamInterface<StreamKind> {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    ems.Install();
    SetXmsService(&xms);
    XmsPresent = XmsDetect();
    // The stream is built only after the drivers are present, so the ems and xms factories find a
    // driver when they allocate.
    stream.reset(GetParam().make(dir.dir()));
  }
  void TearDown() override {
    // The stream goes first so that its destructor can release its handle or block while the
    // emulators are still installed.
    stream.reset();
    ems.Uninstall();
    SetXmsService(nullptr);
    XmsPresent = false;
    SystemTest::TearDown();
  }
  struct Deleter {
    void operator()(Stream* s) const { delete s; }
  };
  TempDir dir;
  EmulatedEms ems{0x40};
  EmulatedXms xms;
  std::unique_ptr<Stream, Deleter> stream;
};

static Bytes Pattern(size_t n) {
  Bytes b(n);
  // Byte i is (i*7 + i/251) mod 256, so the pattern does not repeat on 256-byte boundaries: byte 0
  // is 0 but byte 256 is 1793 mod 256 = 1. A read landing a whole block or page away therefore
  // shows up as a mismatch.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

TEST_P(StreamContract, WriteReadSeekAndSizes) {
  Stream& s = *stream;
  ASSERT_EQ(s.status, Ok);
  EXPECT_EQ(s.TellSize(), 0);
  EXPECT_EQ(s.TellPos(), 0);
  Bytes data = Pattern(40000);
  s.Write(data.data(), 40000);
  EXPECT_EQ(s.TellPos(), 40000);
  EXPECT_EQ(s.TellSize(), 40000);
  s.Seek(16383);  // across page and block edges, at an odd position
  Bytes got(20001);
  // The read covers 16383..36383, which crosses the 16384-byte page edge and many 1024-byte heap
  // blocks.
  s.Read(got.data(), 20001);
  EXPECT_EQ(got, Bytes(data.begin() + 16383, data.begin() + 36384));
  EXPECT_EQ(s.TellPos(), 36384);
  s.Seek(3);
  s.Write("xyz", 3);
  s.Seek(0);
  Bytes all(40000);
  s.Read(all.data(), 40000);
  // The three-byte overwrite at position 3 must leave every other byte of the first block
  // untouched.
  data[3] = 'x', data[4] = 'y', data[5] = 'z';
  EXPECT_EQ(all, data);
  EXPECT_EQ(s.status, Ok);
}

TEST_P(StreamContract, SeekPastTheEndThenWriteGrows) {
  Stream& s = *stream;
  s.Write("ab", 2);
  // Seeking 4999 bytes past a 2-byte end is allowed; only the write at 5001 grows the size, to
  // 5001 + 2 = 5003.
  s.Seek(5001);
  s.Write("cd", 2);
  EXPECT_EQ(s.TellSize(), 5003);
  s.Seek(5001);
  char two[2];
  s.Read(two, 2);
  EXPECT_EQ(std::string(two, 2), "cd");
}

TEST_P(StreamContract, TruncateEndsAtThePosition) {
  Stream& s = *stream;
  Bytes data = Pattern(3000);
  s.Write(data.data(), 3000);
  // 1025 is one byte into the second 1024-byte heap block, so truncation must keep part of a
  // block.
  s.Seek(1025);
  s.Truncate();
  EXPECT_EQ(s.TellSize(), 1025);
  s.Seek(0);
  s.Truncate();
  EXPECT_EQ(s.TellSize(), 0);
  EXPECT_EQ(s.status, Ok);
}

TEST_P(StreamContract, ReadPastTheEndFailsAndTheFailureSticks) {
  Stream& s = *stream;
  Bytes data = Pattern(100);
  s.Write(data.data(), 100);
  s.Seek(90);
  uint8_t buf[11];
  s.Read(buf, 10);  // ends exactly at the end
  EXPECT_EQ(s.status, Ok);
  EXPECT_EQ(Bytes(buf, buf + 10), Bytes(data.begin() + 90, data.end()));
  s.Seek(90);
  std::memset(buf, 0xEE, sizeof buf);
  // Asking for 11 bytes from 90 overruns the size of 100 by one. The whole buffer comes back
  // zeroed, including the 10 bytes that do exist.
  s.Read(buf, 11);
  EXPECT_EQ(s.status, ReadBeyondEnd);
  EXPECT_EQ(Bytes(buf, buf + 11), Bytes(11, 0));
  // Failed: nothing more is done.
  s.Seek(0);
  s.Write("zz", 2);
  std::memset(buf, 0xEE, sizeof buf);
  s.Read(buf, 2);
  EXPECT_EQ(s.status, ReadBeyondEnd);
  // Once failed, later calls do nothing. Most kinds still zero-fill the read buffer, but the XMS
  // stream leaves it as it was (0xEE).
  EXPECT_EQ(buf[0], GetParam().failedReadZeroFills ? 0 : 0xEE);
  if (GetParam().failedAnswersMinusOne) {
    EXPECT_EQ(s.TellPos(), -1);
    EXPECT_EQ(s.TellSize(), -1);
  } else {
    // The XMS stream keeps answering position 0 and size 100 instead of -1.
    EXPECT_EQ(s.TellPos(), 0);
    EXPECT_EQ(s.TellSize(), 100);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllStreams, StreamContract,
    ::testing::Values(
        StreamKind{"file", [](const std::string& d) -> Stream* { return new FileStream(d + "/s", ModeCreate); }, true,
                   true},
        StreamKind{"replacing",
                   [](const std::string& d) -> Stream* {
                     return new ReplacingFileStream(d + "/r", {0, true});
                   },
                   true, true},
        StreamKind{"heap", [](const std::string&) -> Stream* { return new HeapStream(0, 1024); }, true, true},
        StreamKind{"ems", [](const std::string&) -> Stream* { return new EmsPageStream(1, 1); }, true, true},
        StreamKind{"xms", [](const std::string&) -> Stream* { return XmsBlockStream::Create(0); }, false, false}),
    [](const ::testing::TestParamInfo<StreamKind>& info) { return std::string(info.param.name); });

// ---- HeapStream -------------------------------------------------------------------------

class HeapStreamTest : public SystemTest {};

TEST_F(HeapStreamTest, BlocksFollowTheSize) {
  HeapStream s(5000, 1024);
  // 5000 bytes in 1024-byte blocks round up to 5 blocks.
  EXPECT_EQ(s.blockCount, 5);
  EXPECT_EQ(s.TellSize(), 5000);
  for (int i = 0; i < 5; ++i) EXPECT_EQ((s.blockList[i] << 4) % 16, 0u);
  s.Seek(4950);
  Bytes buf(100);
  s.Read(buf.data(), 100);
  // The read fails at the size of 5000, even though the 5 blocks hold 5120 bytes.
  EXPECT_EQ(s.status, ReadBeyondEnd);
  HeapStream t(5000, 1024);
  t.Seek(4950);
  // 4950 + 100 = 5050 still fits in 5120 bytes, so no block is added.
  t.Write(buf.data(), 100);
  EXPECT_EQ(t.blockCount, 5);
  EXPECT_EQ(t.TellSize(), 5050);
  t.Seek(5100);
  // The write ends at 5200, which is past 5120, so a sixth block is allocated.
  t.Write(buf.data(), 100);
  EXPECT_EQ(t.blockCount, 6);
  EXPECT_EQ(t.TellSize(), 5200);
  HeapStream d(1000, 0);
  // A block size of 0 selects the default of 2048.
  EXPECT_EQ(d.blockSize, 2048);
  EXPECT_EQ(d.blockCount, 1);
  EXPECT_EQ(d.TellSize(), 1000);
  HeapStream z(0, 1024);
  EXPECT_EQ(z.blockCount, 0);
  EXPECT_EQ(z.TellSize(), 0);
}

TEST_F(HeapStreamTest, LowMemoryFailuresKeepTheOldBlocks) {
  // A 16 KB heap cannot supply the twelve 1024-byte blocks that 12000 bytes need.
  ResetHeap(16384);
  auto* s = new HeapStream(2048, 1024);
  ASSERT_EQ(s->status, Ok);
  uint32_t inUse = TheHeap().BytesInUse();
  Bytes big(12000, 1);
  s->Seek(0);
  s->Write(big.data(), 12000);  // would eat into the 4 KB reserve
  EXPECT_EQ(s->status, CannotExpand);
  EXPECT_EQ(s->errorDetail, 0);
  EXPECT_EQ(s->blockCount, 2);
  // The failed growth frees whatever it took and keeps the 2 original blocks, so heap usage is
  // unchanged.
  EXPECT_EQ(TheHeap().BytesInUse(), inUse);
  delete s;
  EXPECT_EQ(TheHeap().BytesInUse(), 0u);
  // 20000 bytes cannot fit in a 16 KB heap: construction fails with size 0 and, as checked below,
  // leaves nothing allocated.
  auto* failed = new HeapStream(20000, 1024);
  EXPECT_EQ(failed->status, InitFailed);
  EXPECT_EQ(failed->size, 0);
  delete failed;
  EXPECT_EQ(TheHeap().BytesInUse(), 0u);
}

TEST_F(HeapStreamTest, NeverReachesPastItsBlockList) {
  // A limit past 16384 blocks holds 16384 blocks; reads and writes beyond
  // them fail instead of leaving the list.
  ResetHeap(64u << 20);
  // This limit would need 16389 blocks; the list caps it at 16384.
  HeapStream s(16384 * 1024 + 5000, 1024);
  EXPECT_EQ(s.blockCount, 16384);
  s.Seek(16384 * 1024 + 10);
  uint8_t b[4] = {};
  s.Read(b, 4);
  EXPECT_EQ(s.status, ReadBeyondEnd);
  HeapStream t(0, 1024);
  // Position 16384*1024 is the first byte beyond the last block the list can hold.
  t.Seek(16384 * 1024);
  t.Write(b, 4);
  EXPECT_EQ(t.status, CannotExpand);
}

// ---- EmsPageStream -----------------------------------------------------------------------

class EmsStreamTest : public SystemTest {
 protected:
  void TearDown() override {
    // Clears the EMS interrupt vector 67h, which still points at the test's local emulator after
    // that emulator is gone.
    realmode::SetVector(0x67, {0, 0});
    SystemTest::TearDown();
  }
};

TEST_F(EmsStreamTest, GrowthDependsOnTheDriverVersion) {
  // 40000 bytes take 3 pages; a write into a fourth page grows a 4.0 handle
  // and is refused by a 3.2 driver, which has no reallocation (84h).
  for (uint8_t version : {uint8_t{0x32}, uint8_t{0x40}}) {
    EmulatedEms ems(version, 64);
    ems.Install();
    EmsPageStream s(40000, 40000);
    EXPECT_EQ(s.pageCount, 3);
    Bytes buf(2000, 5);
    // Page 2 covers 32768..49151, so the write up to 50000 reaches a fourth page at 49152.
    s.Seek(48000);
    s.Write(buf.data(), 2000);
    if (version == 0x32) {
      EXPECT_EQ(s.status, CannotExpand);
      EXPECT_EQ(s.errorDetail, 0x84);
      EXPECT_EQ(s.size, 0);
    } else {
      EXPECT_EQ(s.status, Ok);
      EXPECT_EQ(s.pageCount, 4);
      EXPECT_EQ(s.TellSize(), 50000);
    }
  }
}

TEST_F(EmsStreamTest, OlderDriverTakesWhatIsFreeUpToTheMaximum) {
  EmulatedEms ems(0x32, 10);
  ems.Install();
  // 1000000 bytes would be 62 pages, but only the 10 free pages are taken.
  EmsPageStream s(16384, 1000000);
  EXPECT_EQ(s.pageCount, 10);
}

TEST_F(EmsStreamTest, Version4ShrinksAndReportsRefusals) {
  EmulatedEms ems(0x40, 64);
  ems.Install();
  EmsPageStream s(40000, 40000);
  Bytes buf(2000, 5);
  s.Seek(48000);
  s.Write(buf.data(), 2000);
  s.Seek(100);
  s.Truncate();
  // Truncating at 100 on a 4.0 driver shrinks the handle to the one page it still needs.
  EXPECT_EQ(s.pageCount, 1);
  // The next 51h call is refused with code 88h. The write at 70000 needs a fifth page, so that
  // code ends up in errorDetail.
  ems.RefuseNext(0x51, 0x88);
  s.Seek(70000);
  s.Write(buf.data(), 10);
  EXPECT_EQ(s.status, CannotExpand);
  EXPECT_EQ(s.errorDetail, 0x88);
}

TEST_F(EmsStreamTest, NoDriverAndRefusals) {
  {
    EmsPageStream s(100, 100);
    EXPECT_EQ(s.status, InitFailed);
    // With no driver there is no driver code: errorDetail and handle both stay -1.
    EXPECT_EQ(s.errorDetail, -1);
    EXPECT_EQ(s.handle, -1);
  }
  EmulatedEms ems(0x40, 4);
  ems.Install();
  {
    // 5 pages are requested but only 4 exist; the driver's refusal code 87h becomes errorDetail.
    EmsPageStream s(5 * 16384, 5 * 16384);
    EXPECT_EQ(s.status, InitFailed);
    EXPECT_EQ(s.errorDetail, 0x87);
    EXPECT_EQ(s.pageCount, 0);
  }
  size_t calls = ems.functions.size();
  EXPECT_EQ(std::count(ems.functions.begin(), ems.functions.end(), 0x45), 0) << "no handle, no release";
  EmsPageStream s(100, 100);
  s.Write("abcd", 4);
  // The 44h refusal falls on other's first write, because mapping that stream's page is the next
  // 44h call.
  ems.RefuseNext(0x44, 0x80);
  EmsPageStream other(100, 100);
  other.Write("zz", 2);  // maps another handle, refused
  EXPECT_EQ(other.status, CannotExpand);
  EXPECT_EQ(other.errorDetail, 0x80);
  EXPECT_GT(ems.functions.size(), calls);
}

TEST_F(EmsStreamTest, AReissuedHandleIsMappedAgain) {
  EmulatedEms ems(0x40, 16);
  ems.Install();
  auto* first = new EmsPageStream(100, 100);
  first->Write("first", 5);
  int16_t handle = first->handle;
  delete first;
  EmsPageStream second(100, 100);
  // The freed handle number is handed out again, so a remembered mapping for it would be stale.
  ASSERT_EQ(second.handle, handle);
  int maps = ems.MapCalls();
  second.Write("again", 5);
  // The write must map once, even though the handle and page match the deleted stream's last
  // mapping.
  EXPECT_EQ(ems.MapCalls(), maps + 1);
  second.Seek(0);
  char got[5];
  second.Read(got, 5);
  EXPECT_EQ(std::string(got, 5), "again");
  // The zero-length read maps nothing, and the page already mapped is not mapped again.
  second.Read(got, 0);
  EXPECT_EQ(ems.MapCalls(), maps + 1) << "the same page is not mapped twice";
}

TEST_F(EmsStreamTest, APageReleasedByTruncateIsMappedAgainBeforeItsNextUse) {
  // Two pages, the second one mapped last; the truncation releases it and the
  // write gets a new second page, which must be mapped before it is used.
  EmulatedEms ems(0x40, 16);
  ems.Install();
  EmsPageStream s(1, 1);
  Bytes data = Pattern(20000);
  // 20000 bytes take two pages, and the second is mapped last.
  s.Write(data.data(), 20000);
  s.Seek(100);
  s.Truncate();
  EXPECT_EQ(s.pageCount, 1);
  // 16394 is 10 bytes into the new second page, so bytes 16384..16393 are expected to read as
  // zeros.
  s.Seek(16394);
  s.Write("HELLO", 5);
  s.Seek(16394);
  char got[5] = {};
  s.Read(got, 5);
  EXPECT_EQ(std::string(got, 5), "HELLO");
  Bytes all = StreamBytes(s);
  ASSERT_EQ(all.size(), 16399u);
  EXPECT_EQ(Bytes(all.begin(), all.begin() + 100), Bytes(data.begin(), data.begin() + 100));
  EXPECT_EQ(Bytes(all.begin() + 16384, all.begin() + 16394), Bytes(10, 0)) << "the new page reads as zeros";
  EXPECT_EQ(std::string(all.begin() + 16394, all.end()), "HELLO");
  EXPECT_EQ(s.status, Ok);
}

TEST_F(EmsStreamTest, FreshPagesReadAsZeros) {
  // Pages of a released handle, handed out again by allocation or by a
  // reallocation, show none of their old bytes.
  EmulatedEms ems(0x40, 4);
  ems.Install();
  // 65526 bytes of 0xA5 fill all four pages except the last 10 bytes.
  Bytes ones(4 * 16384 - 10, 0xA5);
  auto* first = new EmsPageStream(1, 1);
  first->Write(ones.data(), 60000);
  first->Seek(60000);
  first->Write(ones.data(), static_cast<uint16_t>(ones.size() - 60000));
  ASSERT_EQ(first->pageCount, 4);
  delete first;
  // With 4 pages in the emulator, this stream gets exactly the pages the first stream released.
  EmsPageStream s(4 * 16384, 4 * 16384);
  ASSERT_EQ(s.pageCount, 4);
  Bytes got(40000, 0xEE);
  s.Seek(0);
  s.Write(got.data(), 0);
  s.Seek(50000);
  // Writing at 50000 extends the size past 40000, so the 40000-byte read stays inside the stream.
  s.Write("x", 1);
  s.Seek(0);
  s.Read(got.data(), 40000);
  EXPECT_EQ(got, Bytes(40000, 0));
  s.Write(ones.data(), 10000);
  s.Seek(0);
  s.Truncate();  // every page released
  s.Seek(16384 + 5);
  // Writing at 16389 needs two new pages, and everything before the 'y' must read as zeros.
  s.Write("y", 1);  // two new pages
  EXPECT_EQ(s.pageCount, 2);
  EXPECT_EQ(StreamBytes(s), Bytes(16384 + 5, 0) + Text("y"));
}

TEST_F(EmsStreamTest, ResetReleasesEveryHandle) {
  EmulatedEms ems(0x40, 8);
  ems.Install();
  auto* a = new EmsPageStream(3 * 16384, 3 * 16384);
  auto* b = new EmsPageStream(16384, 16384);
  a->Write("abc", 3);
  ems.RefuseNext(0x43, 0x85);
  ems.Reset();
  // The stream class's remembered mapping is dropped as well. Otherwise c, reissued handle 1,
  // could be taken as already mapped.
  EmsPageStream::ForgetLastMapping();
  EXPECT_EQ(ems.HandlesInUse(), 0);
  EXPECT_EQ(ems.FreePages(), 8);
  EmsPageStream c(8 * 16384, 8 * 16384);
  EXPECT_EQ(c.status, Ok) << "no refusal is left over";
  // After the reset, numbering starts again at handle 1 and all 8 pages are free for c.
  EXPECT_EQ(c.handle, 1);
  c.Write("new", 3);
  c.Seek(0);
  char got[3];
  c.Read(got, 3);
  EXPECT_EQ(std::string(got, 3), "new");
  // The dropped streams' handles are gone; their objects are only freed.
  a->handle = b->handle = -1;
  delete a;
  delete b;
}
