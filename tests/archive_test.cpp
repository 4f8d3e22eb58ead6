// The resource file: stored bytes, the opening scan, reading back, damage.
#include "container/memory_streams.h"
#include "container/resource_archive.h"
#include "platform/heap.h"
#include "tests/support.h"

class ArchiveTest : public SystemTest {
 protected:
  // Registers the list types before any archive is opened, because the tests store
  // PrefixedStringList objects and load them back.
  void SetUp() override {
    SystemTest::SetUp();
    RegisterListTypes();
  }
  TempDir dir;
  std::string file = dir.Path("r.res");

  // Builds a list of length-prefixed copies of the items; the caller owns it, and the tests delete
  // it as soon as StoreEntry returns.
  static PrefixedStringList* Strings(std::initializer_list<const char*> items, int16_t capacity, int16_t growBy) {
    auto* list = new PrefixedStringList(capacity, growBy);
    for (const char* s : items) list->Insert(NewPString(ShortString(s).p()));
    return list;
  }
  // Gives the keys in index order; each EntryName result carries its length in byte 0 and is
  // disposed once copied.
  static std::vector<std::string> Names(ResourceArchive& a) {
    std::vector<std::string> names;
    for (int16_t i = 0; i < a.EntryCount(); ++i) {
      PString n = a.EntryName(i);
      names.emplace_back(reinterpret_cast<char*>(n + 1), n[0]);
      DisposePString(n);
    }
    return names;
  }
};

const char* kWorkedExample =
    "46 42 50 52 29 00 00 00 18 00 00 00 33 00 01 00 01 00 01 00 02 41 42 00 "
    "01 00 08 00 08 00 0C 00 00 00 0C 00 00 00 01 58 00 46 42 42 4C 31 00 00 00";

TEST_F(ArchiveTest, WorkedExampleIsByteExactAndReopens) {
  WriteFileBytes(file, {});
  {
    ResourceArchive a(new FileStream(file, ModeOpenReadWrite));
    EXPECT_EQ(a.EntryCount(), 0);
    PrefixedStringList* list = Strings({"AB"}, 1, 1);
    a.StoreEntry(list, ShortString("X").p());
    delete list;
    // Until the flush only the object is in the file, at offset 12.
    EXPECT_EQ(ReadFileBytes(file).size(), 24u);
  }
  // Destroying the archive at the end of the scope writes the index and the trailer, so only now
  // does the whole file match.
  EXPECT_EQ(Hex(ReadFileBytes(file)), std::string(kWorkedExample));
  {
    ResourceArchive a(new FileStream(file, ModeOpenReadWrite));
    // The index begins where the first object ended: 12 + 12 = 24.
    EXPECT_EQ(a.indexOffset, 24);
    EXPECT_EQ(Names(a), (std::vector<std::string>{"X"}));
    a.StoreEntry(nullptr, ShortString("A").p());  // over the old index at 24
  }
  Bytes before = ReadFileBytes(file);
  // Header: signature, the length after its first 8 bytes (26 + 6 + 10 + 10 + 1 = 53), the index
  // offset 26, then the old 12-byte object unchanged.
  Bytes expected =
      Text("FBPR") + Le32(26 + 6 + 10 + 10 + 1) + Le32(26) + Bytes(before.begin() + 12, before.begin() + 24);
  // Then the 2-byte nil object at 24 and the index at 26: count 2, two 16-bit fields, entries
  // sorted by key as position, size and key, a zero byte, and a trailer whose 61 is the distance
  // from the resource start to the file's end.
  expected = expected + Le16(0) + Le16(2) + Le16(8) + Le16(8) + Le32(24) + Le32(2) +
             Text(
                 "\x01"
                 "A") +
             Le32(12) + Le32(12) + Text("\x01X") + Bytes{0} + Text("FBBL") + Le32(53 + 8);
  EXPECT_EQ(Hex(ReadFileBytes(file)), Hex(expected));
}

TEST_F(ArchiveTest, KeysReplacementNilAndLongKeys) {
  HeapStream s(0, 1024);
  auto* a = new ResourceArchive(new HeapStream(0, 1024));
  // Nil objects of 2 bytes go to 12, 14 and 16; keys sort by byte value, so "B" precedes "a" and
  // "b".
  for (const char* k : {"b", "B", "a"}) a->StoreEntry(nullptr, ShortString(k).p());
  EXPECT_EQ(Names(*a), (std::vector<std::string>{"B", "a", "b"}));
  const ResourceEntry* nil = a->FindEntry(ShortString("a").p());
  EXPECT_EQ(nil->Position(), 16);
  EXPECT_EQ(nil->Size(), 2);
  PrefixedStringList* list = Strings({"Q"}, 1, 1);
  // Storing under an existing key replaces its entry: the count stays 3, and the list goes to the
  // data's end, 12 + 3 × 2 = 18.
  a->StoreEntry(list, ShortString("a").p());
  delete list;
  EXPECT_EQ(a->EntryCount(), 3);
  EXPECT_EQ(a->FindEntry(ShortString("a").p())->Position(), 18);
  EXPECT_EQ(a->FindEntry(ShortString("a").p())->Size(), 11);
  std::string longKey(255, 'k');
  a->StoreEntry(nullptr, ShortString(longKey).p());
  // An entry takes 4 bytes of position, 4 of size, a length byte and the key: 4 + 4 + 1 + 255 =
  // 264.
  EXPECT_EQ(a->FindEntry(ShortString(longKey).p())->ByteCount(), 264u);
  auto* back = dynamic_cast<PrefixedStringList*>(a->LoadEntry(ShortString("a").p()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->count, 1);
  delete back;
  EXPECT_EQ(a->LoadEntry(ShortString("zz").p()), nullptr);
  EXPECT_EQ(a->FindEntry(ShortString("zz").p()), nullptr);
  // With 4 entries, index 4 is one past the last, so the archive halts with code 213.
  EXPECT_EQ(StopCode([&] { a->EntryName(3 + 1); }), 213);
  delete a;
}

TEST_F(ArchiveTest, EmptyFileStaysEmptyAndMissingFileIsNotCreated) {
  WriteFileBytes(file, {});
  // Opening and closing with nothing stored writes nothing, not even a header.
  delete new ResourceArchive(new FileStream(file, ModeOpenReadWrite));
  EXPECT_EQ(ReadFileBytes(file).size(), 0u);
  std::string missing = dir.Path("missing.res");
  // A file that cannot be opened is not created; stores still reach the index in memory, and
  // closing leaves no file.
  auto* a = new ResourceArchive(new FileStream(missing, ModeOpenReadWrite));
  a->StoreEntry(nullptr, ShortString("k").p());
  EXPECT_EQ(Names(*a), (std::vector<std::string>{"k"}));
  delete a;
  EXPECT_NE(access(missing.c_str(), F_OK), 0);
}

TEST_F(ArchiveTest, ScanSkipsAnExecutableAndForeignBlocks) {
  // "MZ", 100 bytes in the last page, 3 pages: the image ends at 1124.
  Bytes image = Text("MZ") + Le16(100) + Le16(3) + Bytes(1124 - 6, 0x90);
  // A block with another FB signature is skipped whole, 4 + 4 + 5 = 13 bytes, so the resource data
  // begins at 1124 + 13.
  Bytes foreign = Text("FBXX") + Le32(5) + Text("hello");
  WriteFileBytes(file, image + foreign);
  {
    ResourceArchive a(new FileStream(file, ModeOpenReadWrite));
    EXPECT_EQ(a.baseOffset, 1124 + 13);
    a.StoreEntry(nullptr, ShortString("n").p());
  }
  Bytes bytes = ReadFileBytes(file);
  ASSERT_GT(bytes.size(), 1137u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 1137), image + foreign);
  EXPECT_EQ(Bytes(bytes.begin() + 1137, bytes.begin() + 1141), Text("FBPR"));
  // The back link leads from the end to the resource data.
  uint32_t backLink = bytes[bytes.size() - 4] | (bytes[bytes.size() - 3] << 8);
  // The back link counts from the resource header to the file's end; its low 16 bits suffice for a
  // file this short.
  EXPECT_EQ(bytes.size() - backLink, 1137u);
  ResourceArchive again(new FileStream(file, ModeOpenReadWrite));
  EXPECT_EQ(again.baseOffset, 1137);
  EXPECT_EQ(again.EntryCount(), 1);
}

TEST_F(ArchiveTest, PageCountsOfAnImage) {
  struct Case {
    uint16_t last, pages;
    int32_t base;
  } cases[] = {{100, 3, 1124}, {0, 2, 1024}, {511, 1, 511}};
  for (const Case& c : cases) {
    WriteFileBytes(file, Text("MZ") + Le16(c.last) + Le16(c.pages) + Bytes(2000, 0));
    ResourceArchive a(new FileStream(file, ModeOpenReadWrite));
    EXPECT_EQ(a.baseOffset, c.base) << c.last << " " << c.pages;
  }
}

// Damaged and hostile files: each opens without a crash or a hang, with a
// bounded index, and what a short read delivers (zeros) is what loads.
TEST_F(ArchiveTest, DamagedFilesOpenSafely) {
  // count is what the opening reads; entries that the bytes claim but do not hold still count, up
  // to 16380.
  struct Case {
    const char* what;
    Bytes bytes;
    int16_t count;
  } cases[] = {
      {"index offset past the end", Text("FBPR") + Le32(0) + Le32(100000) + Bytes(20, 0), 0},
      {"negative index offset (reads from the start)", Text("FBPR") + Le32(0) + Le32(0xFFFFFFF0u) + Bytes(20, 0),
       16380},
      {"count larger than the data", Text("FBPR") + Le32(0) + Le32(12) + Le16(50) + Le16(8) + Le16(8), 50},
      {"truncated entry", Text("FBPR") + Le32(0) + Le32(12) + Le16(1) + Le16(8) + Le16(8) + Le32(12), 1},
      {"16380 entries of 255 characters claimed",
       Text("FBPR") + Le32(0) + Le32(12) + Le16(16380) + Le16(16380) + Le16(8) + Le32(0) + Le32(0) + Bytes{255}, 16380},
      {"MZ image that does not move", Text("MZ") + Le16(0) + Le16(0) + Bytes(10, 0), 0},
      {"FB block of negative length", Text("FBZZ") + Le32(0xFFFFFFF0u) + Bytes(10, 0), 0},
      {"random bytes", Text("\x91\x07\xfe\x33\x00\x10\xab\xcd\xef\x01\x02\x03\x04"), 0},
  };
  for (const Case& c : cases) {
    WriteFileBytes(file, c.bytes);
    auto* a = new ResourceArchive(new FileStream(file, ModeOpenReadWrite));
    EXPECT_LE(a->EntryCount(), 16380) << c.what;
    EXPECT_EQ(a->EntryCount(), c.count) << c.what;
    Names(*a);
    delete a;
    // With nothing stored, nothing is written on close, so even a damaged file stays byte for
    // byte.
    EXPECT_EQ(ReadFileBytes(file), c.bytes) << c.what << ": nothing stored, nothing written";
  }
}

TEST_F(ArchiveTest, AbandonedStoreLeavesTheIndexAsBefore) {
  auto* a = new ResourceArchive(new HeapStream(0, 1024));
  a->StoreEntry(nullptr, ShortString("keep").p());
  int32_t offset = a->indexOffset;
  a->AbandonPendingStore();  // nothing pending: no change
  EXPECT_EQ(a->EntryCount(), 1);
  EXPECT_EQ(a->indexOffset, offset);
  delete a;
}

TEST_F(ArchiveTest, TheDefaultHeapHoldsAFullIndexOfLongKeys) {
  auto* a = new ResourceArchive(new HeapStream(0, 1024));
  std::string key(255, 'k');
  for (int i = 0; i < 16380; ++i) {
    // Writes i's digits, lowest first, over the first five characters so every key differs: i =
    // 12345 starts its key with 54321.
    for (int d = 0, v = i; d < 5; ++d, v /= 10) key[d] = static_cast<char>('0' + v % 10);
    a->StoreEntry(nullptr, ShortString(key).p());
  }
  EXPECT_EQ(a->EntryCount(), 16380);
  // Every key so far holds k at position 6, so this key is new: a 16381st entry, which halts with
  // code 214.
  key[6] = 'x';
  EXPECT_EQ(StopCode([&] { a->StoreEntry(nullptr, ShortString(key).p()); }), 214);
  delete a;
}
