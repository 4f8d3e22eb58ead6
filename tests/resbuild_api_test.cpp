// The reading API (resbuild/resbuild.h): every failure throws Error with
// restool's message, prints nothing, leaves the process as it was, and the
// call after it works as if it were the first.
#include <signal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "display/display.h"
#include "platform/ems_emulator.h"
#include "platform/runtime.h"
#include "platform/xms_emulator.h"
#include "resbuild/resbuild.h"
#include "tests/support.h"
#include "xms/xms_driver.h"

namespace {

// A resource file of base 0 holding `records` (name -> record bytes) in key
// order, as the builder writes one.
Bytes ResourceFileBytes(const std::map<std::string, Bytes>& records) {
  // The index starts with three 16-bit values: the entry count, the same count raised to at least
  // 1, and 8.
  Bytes body, index = Le16(static_cast<uint16_t>(records.size())) +
                      Le16(static_cast<uint16_t>(std::max<size_t>(records.size(), 1))) + Le16(8);
  for (const auto& [name, record] : records) {
    // Each index entry holds the record's 32-bit offset, its 32-bit size, a length byte and the
    // name's bytes. The offset counts from the 12-byte header ("FBPR" and two 32-bit values), so
    // the first record sits at 12. A second record of 5 bytes after a first of 40 would sit at 52.
    index = index + Le32(static_cast<uint32_t>(12 + body.size())) + Le32(static_cast<uint32_t>(record.size())) +
            Bytes{static_cast<uint8_t>(name.size())} + Text(name);
    body = body + record;
  }
  // A zero byte follows the last entry.
  index.push_back(0);
  // The index begins right after the last record's bytes.
  const auto indexOffset = static_cast<uint32_t>(12 + body.size());
  const auto dataSize = static_cast<uint32_t>(indexOffset + index.size());
  // The trailer's number is dataSize + 8, which equals the whole file's length: 12 header bytes,
  // body, index, then "FBBL" and its own 4-byte number.
  return Text("FBPR") + Le32(dataSize) + Le32(indexOffset) + body + index + Text("FBBL") + Le32(dataSize + 8);
}

// An icon record of a BMP file: type 90, format 80, the file without its
// 14-byte file header.
Bytes IconRecord(const Bytes& bmp) { return Le16(90) + Le16(80) + Bytes(bmp.begin() + 14, bmp.end()); }

// A button record: a list of `count` items (type 50, count, limit, delta).
Bytes ListHead(int16_t count, int16_t limit) {
  // The casts keep the 16-bit two's-complement pattern, so negative counts and limits can be
  // written as well.
  return Le16(50) + Le16(static_cast<uint16_t>(count)) + Le16(static_cast<uint16_t>(limit)) + Le16(1);
}

// A halt handler that ignores the code and message it is given. It is installed for the failure
// cases so that the saved process state holds a known, non-null handler to compare against.
void NoHalt(int, const std::string&) {}

// Each test gets its own temporary folder holding ui.res, built from the two example bitmaps.
class ResourceFileApi : public ::testing::Test {
 protected:
  void SetUp() override {
    smiley_ = ReadFileBytes(std::string(RESBUILD_SOURCE_DIR) + "/examples/smiley16.bmp");
    checker_ = ReadFileBytes(std::string(RESBUILD_SOURCE_DIR) + "/examples/checker8.bmp");
    // A fatal failure inside SetUp keeps the test body from running. Without the bitmap, every
    // icon record built from it would be meaningless.
    ASSERT_FALSE(smiley_.empty());
    // A button of 300 lists that each ask for 16380 items: more than the
    // heap holds, so that GetObject stops the program with run-time error 203.
    Bytes big = ListHead(300, 300);
    // The outer list has 300 items. Each item is a list with 0 items but a limit of 16380, so the
    // record is only 8 + 300 * 8 = 2408 bytes while asking for far more memory.
    for (int i = 0; i < 300; ++i) big = big + ListHead(0, 16380);
    // The std::map sorts the names, so the records and index entries come out in key order.
    WriteFileBytes(dir_.Path("ui.res"),
                   ResourceFileBytes({
                       {"smiley", IconRecord(smiley_)},
                       {"button", ListHead(2, 2) + IconRecord(smiley_) + IconRecord(checker_)},
                       {"data", Le16(53) + Le16(3) + Text("abc")},
                       {"nil", Le16(0)},
                       {"strange", Le16(90) + Le16(99) + Bytes(smiley_.begin() + 14, smiley_.end())},
                       {"big", big},
                   }));
  }

  std::string Path(const std::string& name) const { return dir_.Path(name); }

  TempDir dir_;
  Bytes smiley_, checker_;
};

// Pictures match only when both vectors have the same length and each pair agrees in width,
// height, pixels and palette.
bool SamePictures(const std::vector<resbuild::Picture>& a, const std::vector<resbuild::Picture>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].pixels != b[i].pixels ||
        a[i].palette != b[i].palette)
      return false;
  return true;
}

TEST_F(ResourceFileApi, EntriesRecordsAndPicturesOfEachDisplay) {
  const resbuild::ResourceFile file = resbuild::ResourceFile::Open(Path("ui.res"));
  const std::vector<resbuild::Entry> entries = file.Entries();
  ASSERT_EQ(entries.size(), 6u);
  // Index order is key order: big, button, data, nil, smiley, strange.
  EXPECT_EQ(entries[1].name, "button");
  EXPECT_EQ(entries[1].kind, "button");
  EXPECT_EQ(entries[2].kind, "data");
  EXPECT_EQ(entries[4].name, "smiley");
  EXPECT_EQ(entries[4].kind, "icon");
  const Bytes record = file.Record("smiley");
  EXPECT_EQ(record, IconRecord(smiley_));
  EXPECT_EQ(entries[4].size, record.size());
  const Bytes whole = ReadFileBytes(Path("ui.res"));
  // position is an offset into the whole file. The smiley record is found there byte for byte,
  // after the big, button, data and nil records.
  EXPECT_TRUE(std::equal(record.begin(), record.end(), whole.begin() + entries[4].position));

  // Without a display argument, Load gives the 256-colour palette checked below.
  const auto vga = file.Load("smiley");
  ASSERT_EQ(vga.size(), 1u);
  EXPECT_EQ(vga[0].width, 16);
  EXPECT_EQ(vga[0].height, 16);
  EXPECT_EQ(vga[0].pixels.size(), 256u);
  EXPECT_EQ(vga[0].palette.size(), 256u);
  // vga256's colour 15 is white, its first colour black (6-bit 63 -> 255).
  EXPECT_EQ(vga[0].palette[15], (std::array<uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(vga[0].palette[0], (std::array<uint8_t, 3>{0, 0, 0}));
  const auto ega = file.Load("smiley", resbuild::Display::Ega16);
  EXPECT_EQ(ega[0].palette.size(), 16u);
  const auto mono = file.Load("smiley", resbuild::Display::Mono);
  EXPECT_EQ(mono[0].palette.size(), 2u);
  // A two-colour palette means every pixel index must be 0 or 1.
  for (uint8_t p : mono[0].pixels) EXPECT_LT(p, 2);
  const auto button = file.Load("button", resbuild::Display::Ega16);
  ASSERT_EQ(button.size(), 2u);
  // The button's first picture is the smiley icon, so it must equal the EGA load of "smiley"; the
  // second is the 8-pixel-wide checker.
  EXPECT_TRUE(SamePictures({button[0]}, ega));
  EXPECT_EQ(button[1].width, 8);
}

// What a call must leave as it found it.
struct ProcessState {
  // The display settings in force; operator== compares them field by field.
  display::Settings display;
  // The halt handler's plain function pointer, or nullptr when none is set or it holds some other
  // kind of callable.
  void (*halt)(int, const std::string&);
  // The SIGBUS handler's address, taken from whichever member of the union is in use.
  void* bus;
  XmsDriverService* xms;
  EmsDriverService* ems;

  // Takes a snapshot of every piece of global state that a library call could change.
  static ProcessState Now() {
    ProcessState s{display::Current(), nullptr, nullptr, XmsService(), EmsService()};
    // The handler can only be read by swapping it out, so it is put back straight away. Otherwise
    // taking the snapshot would itself change the state.
    HaltHandler h = SetHaltHandler(nullptr);
    // target<>() gives null when the stored callable is not a function pointer of exactly this
    // type.
    auto* target = h.target<void (*)(int, const std::string&)>();
    s.halt = target ? *target : nullptr;
    SetHaltHandler(std::move(h));
    struct sigaction action {};
    ::sigaction(SIGBUS, nullptr, &action);
    // With SA_SIGINFO set, the handler lives in sa_sigaction; otherwise it lives in sa_handler.
    s.bus = (action.sa_flags & SA_SIGINFO) ? reinterpret_cast<void*>(action.sa_sigaction)
                                           : reinterpret_cast<void*>(action.sa_handler);
    return s;
  }
  bool operator==(const ProcessState& o) const {
    // The palette is an array and is compared as raw bytes; the services are compared by identity,
    // not by contents.
    return display.kind == o.display.kind && display.planes == o.display.planes &&
           display.bitsPerPixel == o.display.bitsPerPixel && display.packRow == o.display.packRow &&
           std::memcmp(display.palette, o.display.palette, sizeof display.palette) == 0 && halt == o.halt &&
           bus == o.bus && xms == o.xms && ems == o.ems;
  }
};

TEST_F(ResourceFileApi, EveryFailureThrowsRestoolsMessageAndTheNextCallWorks) {
  std::filesystem::create_directory(Path("folder"));
  WriteFileBytes(Path("text.res"), Text("hello world, not a resource file"));
  // An index whose count says 5 entries where the index ends after one.
  Bytes damaged = ResourceFileBytes({{"smiley", IconRecord(smiley_)}});
  // The index starts right after the single record. Its first byte is the low byte of the entry
  // count, which goes from 1 to 5.
  const size_t indexAt = 12 + IconRecord(smiley_).size();
  damaged[indexAt] = 5;
  WriteFileBytes(Path("damaged.res"), damaged);
  // An entry whose record runs past the end of the file.
  Bytes outside = ResourceFileBytes({{"smiley", IconRecord(smiley_)}, {"z", Le16(53) + Le16(1) + Text("x")}});
  // The z record's 5 bytes come after smiley's, which moves the index to indexAt + 5. Then come
  // the 6 header bytes, smiley's entry of 4 + 4 + 1 + 6 bytes, and z's 4-byte offset, which brings
  // us to z's size field.
  const size_t zSizeAt = indexAt + 5 + 6 + (4 + 4 + 1 + 6) + 4;
  // The size's low bytes become 0xFF 0x7F while the high bytes stay 0, so the size is 32767 where
  // the file holds only a few hundred bytes.
  outside[zSizeAt] = 0xFF;
  outside[zSizeAt + 1] = 0x7F;
  WriteFileBytes(Path("outside.res"), outside);

  const std::string ui = Path("ui.res");
  // Both files open without error; outside.res fails only when the record is asked for.
  const resbuild::ResourceFile file = resbuild::ResourceFile::Open(ui);
  const auto reference = file.Load("smiley");
  const resbuild::ResourceFile outsideFile = resbuild::ResourceFile::Open(Path("outside.res"));

  struct Case {
    const char* label;
    std::function<void()> call;
    std::string message;
  };
  const std::string entry = ui + ": entry ";
  // Each case pairs a call with the exact text its Error must carry. The name "absent\n" shows
  // that a control byte in a name is written as a \x escape in the message.
  const std::vector<Case> cases = {
      {"missing file", [&] { resbuild::ResourceFile::Open(Path("missing.res")); },
       Path("missing.res") + ": cannot read it (No such file or directory)"},
      {"a folder", [&] { resbuild::ResourceFile::Open(Path("folder")); },
       Path("folder") + ": cannot read it (not a regular file)"},
      {"not a resource file", [&] { resbuild::ResourceFile::Open(Path("text.res")); },
       Path("text.res") + ": not a resource file (no resource header)"},
      {"damaged index", [&] { resbuild::ResourceFile::Open(Path("damaged.res")); },
       Path("damaged.res") + ": its index is damaged; only the entries before the damage are read (see restool check)"},
      {"unknown name to Load", [&] { file.Load("absent"); }, ui + ": no entry named \"absent\""},
      {"unknown name to Record", [&] { file.Record("absent\n"); }, ui + ": no entry named \"absent\\x0a\""},
      {"record outside the file", [&] { outsideFile.Record("z"); },
       Path("outside.res") + ": the record of \"z\" lies outside the file"},
      {"a data block", [&] { file.Load("data"); }, entry + "\"data\": it is a data block, not a picture"},
      {"a nil record", [&] { file.Load("nil"); }, entry + "\"nil\": it is empty (a nil record)"},
      {"an icon of an unknown format", [&] { file.Load("strange"); },
       entry + "\"strange\": GetObject fails: it holds an object of an unknown type (99) (see restool check)"},
      {"a run-time error inside the libraries", [&] { file.Load("big", resbuild::Display::Mono); },
       entry + "\"big\": GetObject fails: it stops the program with run-time error 203 (see restool check)"},
  };
  // The handler is installed before the snapshot, so every case is compared against a state that
  // includes NoHalt.
  SetHaltHandler(NoHalt);
  const ProcessState before = ProcessState::Now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both streams are captured so that any printing by a failing call shows up as non-empty text.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // This default makes a call that throws nothing fail the message check. An exception of any
    // other type escapes the loop and fails the test.
    std::string message = "(nothing thrown)";
    try {
      c.call();
    } catch (const resbuild::Error& e) {
      message = e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(message, c.message);
    // After each failure the process state must be unchanged, and the already-open file must still
    // load and list as on the first call.
    EXPECT_TRUE(ProcessState::Now() == before);
    EXPECT_TRUE(SamePictures(file.Load("smiley"), reference));
    EXPECT_EQ(file.Entries().size(), 6u);
  }
  // The handler is reset so that later tests start without NoHalt.
  SetHaltHandler(nullptr);
}

TEST_F(ResourceFileApi, FilesOnTwoThreadsLoadTheirOwnPictures) {
  const std::string path = Path("ui.res");
  const resbuild::ResourceFile a = resbuild::ResourceFile::Open(path);
  const auto smiley = a.Load("smiley", resbuild::Display::Ega16);
  const auto button = a.Load("button");
  // Each flag is written by one thread only and read only after both joins.
  bool sameA = true, sameB = true;
  // One thread keeps a file open; the other opens and closes one each time.
  std::thread first([&] {
    // Once a load differs, && skips the remaining loads of that thread.
    for (int i = 0; i < 20; ++i) sameA = sameA && SamePictures(a.Load("smiley", resbuild::Display::Ega16), smiley);
  });
  std::thread second([&] {
    for (int i = 0; i < 20; ++i)
      sameB = sameB && SamePictures(resbuild::ResourceFile::Open(path).Load("button"), button);
  });
  first.join();
  second.join();
  EXPECT_TRUE(sameA);
  EXPECT_TRUE(sameB);
}

}  // namespace
