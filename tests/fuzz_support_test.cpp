// A run-time error inside a fuzz run leaves nothing behind for the next run.
#include "fuzz/fuzz_support.h"

#include "container/memory_streams.h"
#include "platform/ems_emulator.h"
#include "platform/heap.h"
#include "platform/xms_emulator.h"
#include "tests/support.h"
#include "xms/xms_driver.h"
#include "xms/xms_stream.h"

class FuzzSupportTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    ems.Install();
    SetXmsService(&xms);
    XmsPresent = XmsDetect();
  }
  void TearDown() override {
    ems.Uninstall();
    SetXmsService(nullptr);
    XmsPresent = false;
    SystemTest::TearDown();
  }
  EmulatedXms xms{1024, 4};
  EmulatedEms ems{0x40, 8};
};

TEST_F(FuzzSupportTest, AStopEmptiesTheHeapAndBothDrivers) {
  // Each run takes an XMS block, five of the eight EMS pages and heap blocks,
  // then stops the program: more runs than the drivers could serve without
  // the reset, and every one of them gets its storage.
  Heap* heap = &TheHeap();
  for (int run = 0; run < 6; ++run) {
    bool stopped = true;
    RunGuarded([&] {
      XmsBlockStream* block = XmsBlockStream::Create(100 * 1024);
      EXPECT_EQ(block->status, Ok) << "run " << run;
      auto* pages = new EmsPageStream(5 * 16384, 5 * 16384);
      EXPECT_EQ(pages->status, Ok) << "run " << run;
      pages->Write("abc", 3);
      HeapAllocOrDie(Heap::kDefaultSize);  // run-time error 203
      stopped = false;
    });
    EXPECT_TRUE(stopped);
    EXPECT_EQ(TheHeap().BlocksInUse(), 0u);
    EXPECT_EQ(xms.HandlesInUse(), 0);
    EXPECT_EQ(ems.HandlesInUse(), 0);
  }
  EXPECT_EQ(&TheHeap(), heap) << "the heap is reset in place";
  // A run that ends normally keeps the drivers' state as it is.
  RunGuarded([] { XmsAlloc(1); });
  EXPECT_EQ(xms.HandlesInUse(), 1);
}
