// The load guard: a load under the stop handler gives the object, why the
// device images in it did not load, and the stop's code; after a stop the
// heap and the drivers are empty and the next load works.
#include "imaging/load_guard.h"

#include "container/persistent.h"
#include "display/display.h"
#include "imaging/colour_match.h"
#include "imaging/display_setup.h"
#include "platform/heap.h"
#include "platform/xms_emulator.h"
#include "tests/support.h"
#include "xms/xms_driver.h"

namespace {

// The 40-byte information header of an 8-bit picture.
Bytes Header(int32_t width, int32_t height) {
  return Le32(40) + Le32(static_cast<uint32_t>(width)) + Le32(static_cast<uint32_t>(height)) + Le16(1) + Le16(8) +
         Le32(0) + Le32(0) + Le32(0) + Le32(0) + Le32(0) + Le32(0);
}

// A stored 8-bit icon (type 90, format 80) whose every pixel is image colour
// `value`, with a grey table of 256 entries.
Bytes IconRecord(int32_t width, int32_t height, uint8_t value) {
  Bytes table;
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i);
    table = table + Bytes{v, v, v, 0};
  }
  const size_t rowBytes = (static_cast<size_t>(width) + 3) & ~size_t{3};
  return Le16(90) + Le16(80) + Header(width, height) + table + Bytes(rowBytes * static_cast<size_t>(height), value);
}

// A stored list (type 50) of the given items.
Bytes ListRecord(int16_t capacity, const std::vector<Bytes>& items) {
  Bytes r = Le16(50) + Le16(static_cast<uint16_t>(items.size())) + Le16(static_cast<uint16_t>(capacity)) + Le16(1);
  for (const Bytes& item : items) r = r + item;
  return r;
}

class LoadGuardTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    xms.keepLog = false;
    SetXmsService(&xms);
    XmsPresent = XmsDetect();
    display::Install(display::Kind::Vga256);
    RegisterImageLoading();
  }
  void TearDown() override {
    SetXmsService(nullptr);
    XmsPresent = false;
    DisplayPlanes = DisplayBitsPerPixel = 0;
    PackRow = nullptr;
    SystemTest::TearDown();
  }
  // A file of `bytes`, for a file stream: a stream that keeps nothing in
  // the program's heap.
  std::string File(const std::string& name, const Bytes& bytes) {
    WriteFileBytes(dir.Path(name), bytes);
    return dir.Path(name);
  }
  EmulatedXms xms{4096};
  TempDir dir;
};

TEST_F(LoadGuardTest, GivesTheObjectAndWhyItsImagesDidNotLoad) {
  // A button of four icons: one that loads, one whose rows are too wide for
  // the display, one without a format object, and one that loads. A load
  // that fails reads no more than it needs to know so (the header of the
  // wide one, the format id of the other), so its bytes end there.
  const Bytes record = ListRecord(
      4, {IconRecord(2, 2, 7), Le16(90) + Le16(80) + Header(8192, 1), Le16(90) + Le16(0), IconRecord(2, 2, 7)});
  FileStream s(File("button", Bytes(5, 0) + record), ModeOpenRead);
  GuardedLoad load = LoadGuarded(s, 5);
  EXPECT_FALSE(load.Stopped());
  EXPECT_EQ(load.stopCode, kNotStopped);
  EXPECT_EQ(load.status, Ok);
  auto* list = dynamic_cast<ObjectList*>(load.object.get());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 4);
  auto image = [&](int16_t i) { return dynamic_cast<DeviceImage*>(static_cast<PersistentObject*>(list->ItemAt(i))); };
  EXPECT_NE(image(0), nullptr);
  EXPECT_EQ(list->ItemAt(1), nullptr);
  EXPECT_EQ(list->ItemAt(2), nullptr);
  EXPECT_NE(image(3), nullptr);
  EXPECT_EQ(load.failures, (std::vector<LoadFailure>{LoadFailure::TooWide, LoadFailure::NoFormat}));
  EXPECT_EQ(s.loadNotes, nullptr) << "the notes were the guard's, for this load only";

  // A stream failure is given with its detail: an unknown type id.
  FileStream unknown(File("unknown", Le16(77)), ModeOpenRead);
  GuardedLoad bad = LoadGuarded(unknown, 0);
  EXPECT_EQ(bad.object, nullptr);
  EXPECT_EQ(bad.status, UnknownTypeOnGet);
  EXPECT_EQ(bad.errorDetail, 77);
  EXPECT_TRUE(bad.failures.empty());
}

TEST_F(LoadGuardTest, AStopGivesItsCodeAndTheNextLoadWorks) {
  // A list that holds an icon in XMS (16 x 4096 bytes), then 300 lists of
  // 16380 items each: more than the heap holds, so the load stops with
  // run-time error 203 while the icon's block is taken.
  std::vector<Bytes> items{IconRecord(16, 4096, 3)};
  for (int i = 0; i < 300; ++i) items.push_back(ListRecord(16380, {}));
  const Bytes stopping = ListRecord(301, items);
  const Bytes good = IconRecord(16, 4096, 9);
  FileStream s(File("two", stopping + good), ModeOpenRead);

  GuardedLoad stopped = LoadGuarded(s, 0);
  EXPECT_TRUE(stopped.Stopped());
  EXPECT_EQ(stopped.stopCode, 203);
  EXPECT_EQ(stopped.object, nullptr);
  EXPECT_TRUE(stopped.failures.empty());
  EXPECT_EQ(TheHeap().BlocksInUse(), 0u);
  EXPECT_EQ(xms.HandlesInUse(), 0);

  GuardedLoad next = LoadGuarded(s, static_cast<int32_t>(stopping.size()));
  ASSERT_FALSE(next.Stopped());
  auto* image = dynamic_cast<DeviceImage*>(next.object.get());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 16);
  EXPECT_EQ(image->height, 4096);
  EXPECT_EQ(xms.HandlesInUse(), 1);
  Bytes row(image->RowSize());
  image->ReadRow(4095, row.data());
  Bytes indices(16);
  display::UnpackRow(row.data(), 16, indices.data());
  EXPECT_EQ(indices, Bytes(16, NearestColour(256, 9, 9, 9)));

  // The stop handler of before is in place again.
  EXPECT_EQ(StopCode([] { RunError(212); }), 212);
}

// A guarded stop is an answer, not the end of the process: the exit
// procedures installed before it (a command's clean-up of its unfinished
// outputs) stay for the process's own end; those installed inside it run.
TEST_F(LoadGuardTest, AGuardedStopLeavesTheExitProceduresOfTheProcess) {
  std::string ran;
  AddExitProc([&ran] { ran += "process "; });
  EXPECT_EQ(RunGuarded([&ran] {
              AddExitProc([&ran] { ran += "inside "; });
              RunError(204);
            }),
            204);
  EXPECT_EQ(ran, "inside ");
  EXPECT_EQ(RunGuarded([&ran] { AddExitProc([&ran] { ran += "kept "; }); }), kNotStopped);
  EXPECT_EQ(StopCode([] { RunError(212); }), 212);
  EXPECT_EQ(ran, "inside kept process ");
}

}  // namespace
