// The type registry, the object encoding and the lists.
#include "container/persistent.h"

#include "container/memory_streams.h"
#include "platform/heap.h"
#include "tests/support.h"

// Each test gets its own HeapStream `s` and two helpers for length-prefixed strings. `P` builds a
// heap PString with NewPString. `Str` reads one back as std::string.
class PersistentTest : public SystemTest {
 protected:
  HeapStream s{0, 1024};
  static PString P(const char* text) { return NewPString(ShortString(text).p()); }
  // The first byte is the length and the text follows it. A stored "AB" is 2, 'A', 'B', and reads
  // back as "AB".
  static std::string Str(const void* p) {
    auto* b = static_cast<const uint8_t*>(p);
    return std::string(reinterpret_cast<const char*>(b + 1), b[0]);
  }
};

// A record with id 0. AddRegistration refuses it, as the test below expects.
static StreamRegistration RZero{0, &typeid(ObjectList), nullptr, nullptr, nullptr};

// Each refused registration stops the program with run-time error 212. The cases are id 0, a
// second add of RObjectList, and new ids 77 and 78 for ObjectList, whose type RegisterListTypes
// has already recorded. The last two differ only in whether the record lives on the stack or on
// the heap.
TEST_F(PersistentTest, RefusedRegistrationsStopWith212) {
  EXPECT_EQ(StopCode([] { AddRegistration(RZero); }), 212);
  RegisterListTypes();
  EXPECT_EQ(StopCode([] { AddRegistration(RObjectList); }), 212);
  StreamRegistration onStack{77, &typeid(ObjectList), nullptr, nullptr, nullptr};
  EXPECT_EQ(StopCode([&] { AddRegistration(onStack); }), 212);
  auto* onHeap = static_cast<StreamRegistration*>(HeapAllocOrDie(sizeof(StreamRegistration)));
  *onHeap = StreamRegistration{78, &typeid(ObjectList), nullptr, nullptr, nullptr};
  EXPECT_EQ(StopCode([&] { AddRegistration(*onHeap); }), 212);
}

// A nil object is written as a two-byte zero id. Reading it back gives nullptr and uses exactly
// those two bytes.
TEST_F(PersistentTest, NilAndUnknownObjects) {
  s.PutObject(nullptr);
  EXPECT_EQ(StreamBytes(s), (Bytes{0, 0}));
  s.Seek(0);
  EXPECT_EQ(s.GetObject(), nullptr);
  EXPECT_EQ(s.TellPos(), 2);
  s.Seek(0);
  // The two bytes are the little-endian id 0x04D2. No such type is registered, so GetObject fails
  // and keeps the id in errorDetail.
  s.Write(
      "\xD2\x04"
      "rest",
      6);  // 1234
  s.Seek(0);
  EXPECT_EQ(s.GetObject(), nullptr);
  EXPECT_EQ(s.status, UnknownTypeOnGet);
  EXPECT_EQ(s.errorDetail, 1234);
  EXPECT_EQ(s.TellPos(), -1);  // a failed memory stream answers -1
}

// Putting an object of an unregistered class writes nothing, so size stays 0. The class identity
// goes to errorDetail.
TEST_F(PersistentTest, UnregisteredClassIsRecordedWhateverTheStatus) {
  ObjectList list(0, 1);
  s.PutObject(&list);
  EXPECT_EQ(s.status, UnregisteredTypeOnPut);
  EXPECT_EQ(s.errorDetail, ClassIdentity(typeid(ObjectList)));
  EXPECT_EQ(s.size, 0);
  // A derived class is not covered by its base's record.
  RegisterListTypes();
  // `Derived` has no record of its own. Registration is matched by the exact dynamic type, so
  // ObjectList's record does not cover it.
  struct Derived : ObjectList {};
  Derived derived;
  HeapStream t(0, 1024);
  t.PutObject(&derived);
  EXPECT_EQ(t.status, UnregisteredTypeOnPut);
}

// Id 90 for PrefixedStringList, with every routine slot left null.
static StreamRegistration RWriteOnly{90, &typeid(PrefixedStringList), nullptr, nullptr, nullptr};

// A registration with null routines acts as absent in both directions. Put reports an unregistered
// type, and reading id 90 (0x5A) reports an unknown type with 90 as the detail.
TEST_F(PersistentTest, MissingRoutinesAreNeverCalled) {
  AddRegistration(RWriteOnly);
  PrefixedStringList list(1, 1);
  s.PutObject(&list);
  EXPECT_EQ(s.status, UnregisteredTypeOnPut);
  HeapStream t(0, 1024);
  t.Write("\x5A\x00", 2);
  t.Seek(0);
  EXPECT_EQ(t.GetObject(), nullptr);
  EXPECT_EQ(t.status, UnknownTypeOnGet);
  EXPECT_EQ(t.errorDetail, 90);
}

// With these arguments the list starts empty and grows 8 slots at a time. Nine inserts take the
// capacity from 0 to 8 to 16.
TEST_F(PersistentTest, ListGrowthAndLimits) {
  ObjectList list(0, 8);
  list.Insert(nullptr);
  EXPECT_EQ(list.capacity, 8);
  for (int i = 0; i < 8; ++i) list.Insert(nullptr);
  EXPECT_EQ(list.capacity, 16);
  EXPECT_EQ(list.count, 9);
  // SetCapacity never goes below count (5 becomes 9) and never above 16380 (20000 becomes 16380).
  list.SetCapacity(5);
  EXPECT_EQ(list.capacity, 9);
  list.SetCapacity(20000);
  EXPECT_EQ(list.capacity, 16380);
  // Indexes outside 0..count-1 stop with 213, and so does an InsertAt index past count (11 > 9). A
  // list with growth step 0 that is already full stops with 214.
  EXPECT_EQ(StopCode([&] { list.ItemAt(list.count); }), 213);
  EXPECT_EQ(StopCode([&] { list.ItemAt(-1); }), 213);
  EXPECT_EQ(StopCode([&] { list.InsertAt(11, nullptr); }), 213);
  ObjectList fixed(1, 0);
  fixed.Insert(nullptr);
  EXPECT_EQ(StopCode([&] { fixed.Insert(nullptr); }), 214);
}

// InsertAt(1) moves `c` up one slot. IndexOf compares pointers here and answers -1 when nothing
// matches.
TEST_F(PersistentTest, InsertAtMovesItemsUp) {
  ObjectList list(2, 2);
  int a, b, c;
  list.Insert(&a);
  list.Insert(&c);
  list.InsertAt(1, &b);
  EXPECT_EQ(list.ItemAt(0), &a);
  EXPECT_EQ(list.ItemAt(1), &b);
  EXPECT_EQ(list.ItemAt(2), &c);
  EXPECT_EQ(list.IndexOf(&c), 2);
  EXPECT_EQ(list.IndexOf(nullptr), -1);
  list.count = 0;  // the items are not objects of the heap
}

// The stored form is: id 51 (0x33), count 2, capacity 2 and the step 1, each a 16-bit
// little-endian word. Then come the items in key order (AB before C), each as a length byte and
// its text, and one trailing byte, zero here.
TEST_F(PersistentTest, PrefixedStringListStoredForm) {
  RegisterListTypes();
  PrefixedStringList list(2, 1);
  list.Insert(P("C"));
  list.Insert(P("AB"));
  s.PutObject(&list);
  EXPECT_EQ(Hex(StreamBytes(s)), "33 00 02 00 02 00 01 00 02 41 42 01 43 00");
  s.Seek(0);
  auto* loaded = dynamic_cast<PrefixedStringList*>(s.GetObject());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->count, 2);
  EXPECT_EQ(loaded->capacity, 2);
  EXPECT_EQ(Str(loaded->ItemAt(0)), "AB");
  EXPECT_EQ(Str(loaded->ItemAt(1)), "C");
  delete loaded;
}

// An ObjectList writes each item as a full object. The nested TerminatedStringList is id 69, with
// count, capacity and step, then each string as a 16-bit length and its text in key order, and a
// trailing zero byte. The nil item is a zero id.
TEST_F(PersistentTest, TerminatedAndObjectListsRoundTrip) {
  RegisterListTypes();
  auto* outer = new ObjectList(1, 4);
  auto* words = new TerminatedStringList(0, 2);
  for (const char* w : {"pear", "apple"}) {
    // The strings are copied into the program heap with HeapAllocOrDie, the same heap whose usage
    // is checked at the end.
    auto* copy = static_cast<char*>(HeapAllocOrDie(static_cast<uint32_t>(std::strlen(w) + 1)));
    std::strcpy(copy, w);
    words->Insert(copy);
  }
  outer->Insert(words);
  outer->Insert(nullptr);
  s.PutObject(outer);
  Bytes expected = Le16(50) + Le16(2) + Le16(5) + Le16(4) + Le16(69) + Le16(2) + Le16(2) + Le16(2) + Le16(5) +
                   Text("apple") + Le16(4) + Text("pear") + Bytes{0} + Le16(0);
  EXPECT_EQ(StreamBytes(s), expected);
  s.Seek(0);
  auto* back = dynamic_cast<ObjectList*>(s.GetObject());
  ASSERT_NE(back, nullptr);
  auto* inner = dynamic_cast<TerminatedStringList*>(static_cast<PersistentObject*>(back->ItemAt(0)));
  ASSERT_NE(inner, nullptr);
  EXPECT_STREQ(static_cast<char*>(inner->ItemAt(0)), "apple");
  EXPECT_EQ(back->ItemAt(1), nullptr);
  delete back;
  delete outer;
  // Once both lists are gone, the heap holds only the stream: 1024 bytes per block, plus 4 bytes
  // per block rounded up to 8. One block gives 1024 + 8.
  EXPECT_EQ(TheHeap().BytesInUse(), static_cast<uint32_t>(s.blockCount) * 1024u + ((s.blockCount * 4u + 7) & ~7u));
}

// Search answers whether the key is present. Either way, index is where the key is or would go, so
// an empty list gives 0.
TEST_F(PersistentTest, DuplicatesAndSearch) {
  PrefixedStringList list(0, 4);
  int16_t index;
  EXPECT_FALSE(list.Search(ShortString("A").p(), index));
  EXPECT_EQ(index, 0);
  PString ab = P("AB");
  list.Insert(ab);
  PString again = P("AB");
  // With allowDuplicates off, an equal key is not inserted.
  list.Insert(again);  // ignored: stays the caller's
  EXPECT_EQ(list.count, 1);
  EXPECT_EQ(list.IndexOf(again), 0);  // the equal key's index, another pointer
  DisposePString(again);
  EXPECT_TRUE(list.Search(ShortString("AB").p(), index));
  EXPECT_EQ(index, 0);
  list.Insert(P("A"));
  list.Insert(P("C"));
  // "B" is missing from {A, AB, C}. Its place is 2, after AB and before C.
  EXPECT_FALSE(list.Search(ShortString("B").p(), index));
  EXPECT_EQ(index, 2);

  PrefixedStringList dups(0, 4);
  dups.allowDuplicates = 1;
  PString x1 = P("X"), x2 = P("X"), x3 = P("X");
  dups.Insert(x1);
  dups.Insert(x2);
  dups.Insert(x3);  // each new one goes before the equal ones
  EXPECT_EQ(dups.ItemAt(0), x3);
  EXPECT_EQ(dups.IndexOf(x1), 2);
  EXPECT_TRUE(dups.Search(ShortString("X").p(), index));
  EXPECT_EQ(index, 0);
}

// Keys compare byte by byte, and a prefix sorts before longer keys. So "" comes first, and
// uppercase (0x41..0x5A) comes before lowercase (0x61..0x7A).
TEST_F(PersistentTest, KeyOrder) {
  PrefixedStringList list(0, 4);
  for (const char* k : {"b", "ABC", "B", "", "AB", "a"}) list.Insert(P(k));
  std::vector<std::string> order;
  list.VisitAll([&](void* item) { order.push_back(Str(item)); });
  EXPECT_EQ(order, (std::vector<std::string>{"", "AB", "ABC", "B", "a", "b"}));
  EXPECT_LT(CompareTerminated("AB", "ABC"), 0);
  EXPECT_LT(CompareTerminated("ABC", "B"), 0);
  EXPECT_LT(CompareTerminated("B", "b"), 0);
  EXPECT_EQ(CompareTerminated("x", "x"), 0);
  // Bytes compare as unsigned, so 0xE9 is greater than 'z' (0x7A).
  EXPECT_GT(ComparePrefixed(ShortString("\xE9").p(), ShortString("z").p()), 0);  // unsigned bytes
}

// Each case writes id 51, the given count and capacity, step 1, then three one-letter strings.
// After loading, count lies in 0..16380, and capacity is at least count and at most 16380.
TEST_F(PersistentTest, DamagedStoredListsStayInsideTheirArrays) {
  RegisterListTypes();
  struct Case {
    int16_t count, capacity;
    int16_t loadedCount, loadedCapacity;
  } cases[] = {
      {0, 20000, 0, 16380},          // capacity past the limit
      {3, 1, 3, 3},                  // more items than capacity: the array grows
      {20000, 20000, 16380, 16380},  // more than a list can hold: cut
      {-5, 2, 0, 2},                 // a negative count
  };
  for (const Case& c : cases) {
    HeapStream t(0, 1024);
    t.Write("\x33\x00", 2);
    t.WriteU16(static_cast<uint16_t>(c.count));
    t.WriteU16(static_cast<uint16_t>(c.capacity));
    t.WriteU16(1);
    t.Write(
        "\x01"
        "a\x01"
        "b\x01"
        "c",
        6);
    t.Seek(0);
    auto* list = static_cast<PrefixedStringList*>(t.GetObject());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, c.loadedCount);
    EXPECT_EQ(list->capacity, c.loadedCapacity);
    delete list;
  }
}

// Each 8-byte group is an ObjectList header: id 50, count 1, capacity 1, step 1. Its one item is
// the next group, so the lists nest 1000 deep. Reading reports an unknown type. `o` may be partial
// or null, and delete handles both.
TEST_F(PersistentTest, DeeplyNestedListsAreRefused) {
  RegisterListTypes();
  HeapStream t(0, 1024);
  for (int i = 0; i < 1000; ++i) t.Write("\x32\x00\x01\x00\x01\x00\x01\x00", 8);
  t.Seek(0);
  PersistentObject* o = t.GetObject();
  EXPECT_EQ(t.status, UnknownTypeOnGet);
  delete o;
}

// Lists nested 64 deep, each claiming 16380 items, in a stream that ends
// after their headers: the items past the end are nil without being read.
TEST_F(PersistentTest, ItemsPastTheEndOfTheStreamAreNotRead) {
  RegisterListTypes();
  // Counts every Read call the loader makes.
  struct Counting : HeapStream {
    Counting() : HeapStream(0, 1024) {}
    long reads = 0;
    void Read(void* buffer, uint16_t n) override {
      ++reads;
      HeapStream::Read(buffer, n);
    }
  } t;
  for (int i = 0; i < 64; ++i) {
    t.WriteU16(50);
    t.WriteU16(16380);
    t.WriteU16(16380);
    t.WriteU16(1);
  }
  t.Seek(0);
  auto* outer = static_cast<ObjectList*>(t.GetObject());
  EXPECT_EQ(t.status, ReadBeyondEnd);
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->count, 16380);
  ASSERT_NE(outer->ItemAt(0), nullptr);
  EXPECT_EQ(outer->ItemAt(1), nullptr);
  EXPECT_EQ(outer->ItemAt(16379), nullptr);
  // With only 64 four-word headers in the stream, fewer than 64*4+8 reads shows that the items
  // after the failure were not read one by one.
  EXPECT_LT(t.reads, 64 * 4 + 8);
  delete outer;
}
