// The XMS driver interface against the emulated driver, and the XMS stream.
#include "platform/xms_emulator.h"
#include "tests/support.h"
#include "xms/xms_driver.h"
#include "xms/xms_stream.h"

// Installs the emulated driver before detection so that XmsPresent and XmsEntry reflect it, and
// removes it before the base TearDown; the tests below treat the emulator as 64 KB of memory with
// three handles.
class XmsTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    SetXmsService(&driver);
    XmsPresent = XmsDetect();
  }
  void TearDown() override {
    SetXmsService(nullptr);
    XmsPresent = false;
    SystemTest::TearDown();
  }
  EmulatedXms driver{64, 3};
};

// Once the service is removed, detection fails with 0x80 and clears the entry point.
TEST_F(XmsTest, DetectionSetsEntryAndError) {
  EXPECT_TRUE(XmsPresent);
  EXPECT_EQ(XmsEntry.segment, EmulatedXms::kEntry.segment);
  EXPECT_EQ(XmsError, 0);
  SetXmsService(nullptr);
  EXPECT_FALSE(XmsDetect());
  EXPECT_EQ(XmsError, 0x80);
  EXPECT_EQ(XmsEntry.Packed(), 0u);
}

// A zero-KB block still uses a handle, so after it, a and b, a fourth allocation fails with 0xA1;
// a and b are 1 KB each, which makes offset 1024 out of range and 1000 + 26 run past the end.
TEST_F(XmsTest, DriverAnswers) {
  uint16_t empty = XmsAlloc(0);
  EXPECT_NE(empty, 0);
  EXPECT_EQ(XmsError, 0);
  EXPECT_EQ(XmsAlloc(65), 0);
  EXPECT_EQ(XmsError, 0xA0);
  uint16_t a = XmsAlloc(1), b = XmsAlloc(1);
  EXPECT_EQ(XmsAlloc(1), 0);
  EXPECT_EQ(XmsError, 0xA1);
  EXPECT_FALSE(XmsFree(0));
  EXPECT_EQ(XmsError, 0xA2);
  EXPECT_TRUE(XmsFree(b));
  EXPECT_FALSE(XmsFree(b));
  EXPECT_EQ(XmsError, 0xA2);
  EXPECT_EQ(XmsAlloc(2), b) << "a freed handle is issued again";
  // A length of 3 is refused as odd (0xA7), just like the overrun below.
  EXPECT_FALSE(XmsMove(0, a, 0, b, 3));
  EXPECT_EQ(XmsError, 0xA7);
  EXPECT_FALSE(XmsMove(0, 99, 0, b, 2));
  EXPECT_EQ(XmsError, 0xA3);
  EXPECT_FALSE(XmsMove(0, a, 0, 99, 2));
  EXPECT_EQ(XmsError, 0xA5);
  EXPECT_FALSE(XmsMove(1024, a, 0, b, 2));
  EXPECT_EQ(XmsError, 0xA4);
  EXPECT_FALSE(XmsMove(0, a, 2048, b, 2));
  EXPECT_EQ(XmsError, 0xA6);
  EXPECT_FALSE(XmsMove(1000, a, 0, b, 26));
  EXPECT_EQ(XmsError, 0xA7);
  EXPECT_TRUE(XmsMove(0, a, 0, b, 0));
  EXPECT_TRUE(XmsRealloc(a, 0));
  EXPECT_FALSE(XmsRealloc(a, 100));
  EXPECT_EQ(XmsError, 0xA0);
  EXPECT_FALSE(XmsRealloc(77, 1));
  EXPECT_EQ(XmsError, 0xA2);
}

// The packed bytes show each field stored low byte first, in the record's field order.
TEST_F(XmsTest, MoveRecordLayout) {
  MoveRecord r;
  r.Fill(0x11223344, 0x5566, 0x778899AA, 0xBBCC, 0xDDEEFF00);
  EXPECT_EQ(Hex(Bytes(r.bytes, r.bytes + 16)), "44 33 22 11 66 55 AA 99 88 77 CC BB 00 FF EE DD");
  // Handle 0 moves to and from conventional memory.
  uint16_t h = XmsAlloc(1);
  uint8_t out[4] = {1, 2, 3, 4}, in[4] = {};
  {
    // Each pin gives the buffer a segment:offset address only while the pin lives, hence the
    // separate scopes around each move.
    realmode::Pin pin(out, 4);
    EXPECT_TRUE(XmsMove(pin.address().Packed(), 0, 10, h, 4));
  }
  {
    realmode::Pin pin(in, 4);
    EXPECT_TRUE(XmsMove(10, h, pin.address().Packed(), 0, 4));
  }
  EXPECT_EQ(Bytes(in, in + 4), (Bytes{1, 2, 3, 4}));
}

// Sizes round up to whole kilobytes, so 1024 needs 1 KB and 1025 needs 2 KB; a zero size allocates
// an empty block.
TEST_F(XmsTest, StreamAsksForWholeKilobytes) {
  struct Case {
    int32_t size;
    uint16_t kb;
  } cases[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}};
  for (const Case& c : cases) {
    XmsBlockStream* s = XmsBlockStream::Create(c.size);
    EXPECT_EQ(s->blockKB, c.kb);
    EXPECT_EQ(driver.Block(s->handle)->size(), c.kb * 1024u);
    EXPECT_EQ(s->TellSize(), c.size);
    delete s;
  }
  // Without a driver, Create returns nullptr before any call, so XmsError keeps its earlier value.
  XmsPresent = false;
  XmsError = 0x33;
  EXPECT_EQ(XmsBlockStream::Create(10), nullptr);
  EXPECT_EQ(XmsError, 0x33);
}

// 100 KB exceeds the emulator's 64 KB, so the allocation is refused with 0xA0; the stream keeps
// the requested size but holds handle 0.
TEST_F(XmsTest, RefusedAllocationKeepsTheSize) {
  XmsBlockStream* s = XmsBlockStream::Create(100 * 1024);
  EXPECT_EQ(s->status, InitFailed);
  EXPECT_EQ(s->errorDetail, 0xA0);
  EXPECT_EQ(s->size, 100 * 1024);
  EXPECT_EQ(s->handle, 0);
  EXPECT_EQ(s->blockKB, 0);
  driver.functions.clear();
  delete s;
  EXPECT_EQ(driver.functions, (std::vector<uint8_t>{0x0A})) << "the free is always asked";
}

// Reading one byte at position 3 fetches the word at 2 and keeps its high byte, then issues an
// empty even-length move.
TEST_F(XmsTest, OddEdgesGoThroughTheBounceWord) {
  XmsBlockStream* s = XmsBlockStream::Create(8);
  s->Write("ABCDEFGH", 8);
  driver.moves.clear();
  s->Seek(3);
  char c = 0;
  s->Read(&c, 1);
  EXPECT_EQ(c, 'D');
  ASSERT_EQ(driver.moves.size(), 2u);
  EXPECT_EQ(driver.moves[0].length, 2u);
  EXPECT_EQ(driver.moves[0].sourceOffset, 2u);
  EXPECT_EQ(driver.moves[1].length, 0u) << "the even part is asked even when empty";
  EXPECT_EQ(s->TellPos(), 4);

  driver.moves.clear();
  // Writing "xyz" at 1 takes the odd-start path: the word at 0 is read and written back with 'x',
  // which leaves the even count 2 for "yz" at offset 2.
  s->Seek(1);
  s->Write("xyz", 3);
  // Odd start: read the word at 0, write it back; then 2 bytes; no tail.
  ASSERT_EQ(driver.moves.size(), 3u);
  EXPECT_EQ(driver.moves[2].length, 2u);
  EXPECT_EQ(driver.moves[2].destOffset, 2u);
  Bytes block(driver.Block(s->handle)->begin(), driver.Block(s->handle)->begin() + 8);
  EXPECT_EQ(block, Text("AxyzEFGH"));

  driver.moves.clear();
  s->Seek(5);
  s->Read(&c, 0);
  s->Write(&c, 0);
  EXPECT_TRUE(driver.moves.empty()) << "no bytes at an odd position move nothing";
  EXPECT_EQ(s->TellPos(), 5);
  s->Seek(2);
  char three[3];
  s->Read(three, 3);  // even start, odd tail
  EXPECT_EQ(std::string(three, 3), "yzE");
  delete s;
}

// Seeking to 3000 and writing 2 bytes makes the end 3002, which needs 3 KB; truncating at 0
// releases everything.
TEST_F(XmsTest, GrowthTruncateAndFailures) {
  XmsBlockStream* s = XmsBlockStream::Create(10);
  s->Seek(3000);
  s->Write("ab", 2);
  EXPECT_EQ(s->blockKB, 3);
  EXPECT_EQ(s->size, 3002);
  s->Seek(0);
  s->Truncate();
  EXPECT_EQ(s->size, 0);
  EXPECT_EQ(s->blockKB, 0);
  // The refused reallocation marks the stream CannotExpand, and later reads return early without
  // touching buf.
  driver.RefuseNext(0x0F, 0xA0);
  s->Write("ab", 2);
  EXPECT_EQ(s->status, CannotExpand);
  EXPECT_EQ(s->errorDetail, 0xA0);
  EXPECT_EQ(s->size, 0);
  char buf[2] = {'q', 'q'};
  s->Read(buf, 2);
  EXPECT_EQ(buf[0], 'q') << "a failed XMS stream leaves the buffer alone";
  s->Seek(7);
  EXPECT_EQ(s->TellPos(), 7);
  delete s;

  s = XmsBlockStream::Create(4);
  // A refused truncation leaves the stream's size at 4 and sets AccessFailed.
  driver.RefuseNext(0x0F, 0xA2);
  s->Seek(2);
  s->Truncate();
  EXPECT_EQ(s->status, AccessFailed);
  EXPECT_EQ(s->size, 4);
  delete s;

  s = XmsBlockStream::Create(4);
  driver.RefuseNext(0x0B, 0xA7);
  s->Seek(0);
  s->Write("abcd", 4);
  EXPECT_EQ(s->status, CannotExpand);
  EXPECT_EQ(s->errorDetail, 0xA7);
  delete s;

  s = XmsBlockStream::Create(4);
  // A refused move during a read reports ReadBeyondEnd and leaves the position unchanged.
  driver.RefuseNext(0x0B, 0xA4);
  s->Read(buf, 2);
  EXPECT_EQ(s->status, ReadBeyondEnd);
  EXPECT_EQ(s->errorDetail, 0xA4);
  EXPECT_EQ(s->position, 0);
  delete s;
}

// Checks that the emulator zeroes memory both when a handle is reissued and when a reallocation
// grows a block.
TEST_F(XmsTest, FreshBlocksAndGrownPartsReadAsZeros) {
  // A block freed with data in it is handed out again under the same handle;
  // neither it nor the kilobytes that a reallocation adds show old bytes.
  XmsBlockStream* s = XmsBlockStream::Create(3000);
  Bytes ones(3000, 0xA5);
  s->Write(ones.data(), 3000);
  uint16_t handle = s->handle;
  delete s;
  s = XmsBlockStream::Create(3000);
  ASSERT_EQ(s->handle, handle);
  EXPECT_EQ(StreamBytes(*s), Bytes(3000, 0));

  s->Seek(0);
  s->Write(ones.data(), 3000);
  s->Seek(10);
  s->Truncate();  // 1 KB kept, the rest released
  s->Seek(2990);
  s->Write("z", 1);  // grows back to 3 KB
  Bytes all = StreamBytes(*s);
  Bytes want(2991, 0);
  std::fill(want.begin(), want.begin() + 1024, 0xA5);  // the kilobyte kept keeps its bytes
  want[2990] = 'z';
  EXPECT_EQ(all, want);
  EXPECT_EQ(Bytes(driver.Block(handle)->begin() + 2991, driver.Block(handle)->end()), Bytes(3072 - 2991, 0));
  delete s;
}

// Reset must also drop the pending refusal and the log of function calls, so a later 64 KB
// allocation succeeds on handle 1.
TEST_F(XmsTest, ResetFreesEveryBlock) {
  uint16_t a = XmsAlloc(10), b = XmsAlloc(20);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  driver.RefuseNext(0x09, 0xA0);
  driver.Reset();
  EXPECT_EQ(driver.HandlesInUse(), 0);
  EXPECT_EQ(driver.FreeKB(), 64u);
  EXPECT_TRUE(driver.functions.empty());
  EXPECT_EQ(XmsAlloc(64), 1) << "no refusal is left over, and handle 1 is free again";
}
