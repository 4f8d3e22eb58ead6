#include "container/persistent.h"

#include <pthread.h>

#include <cstring>

#include "platform/heap.h"
#include "platform/runtime.h"

namespace {
StreamRegistration* g_first = nullptr;

// The program's stack, found once: for the main thread the system reads it
// from the process's memory map, which costs more than all the rest of a
// registration.
struct StackRange {
  const uint8_t* lo = nullptr;
  size_t size = 0;
};
const StackRange& TheStack() {
  static const StackRange range = [] {
    StackRange r;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* stackAddr = nullptr;
      pthread_attr_getstack(&attr, &stackAddr, &r.size);
      pthread_attr_destroy(&attr);
      r.lo = static_cast<const uint8_t*>(stackAddr);
    }
    return r;
  }();
  return range;
}

// A registration must live for the whole run: it may lie neither on the
// heap nor on the stack.
bool IsStaticStorage(const void* p) {
  if (TheHeap().Contains(p)) return false;
  const StackRange& stack = TheStack();
  auto* b = static_cast<const uint8_t*>(p);
  return !(b >= stack.lo && b < stack.lo + stack.size);
}
}  // namespace

void AddRegistration(StreamRegistration& record) {
  if (record.typeId == 0 || !IsStaticStorage(&record)) RunError(212);
  for (StreamRegistration* r = g_first; r; r = r->next)
    if (r->typeId == record.typeId) RunError(212);
  record.next = g_first;
  g_first = &record;
}

void ResetRegistry() {
  StreamRegistration* r = g_first;
  while (r) {
    StreamRegistration* next = r->next;
    r->next = nullptr;
    r = next;
  }
  g_first = nullptr;
}

const StreamRegistration* RegisteredType(uint16_t typeId) {
  StreamRegistration* r = g_first;
  while (r && r->typeId != typeId) r = r->next;
  return r;
}

int16_t ClassIdentity(const std::type_info& type) {
  const char* name = type.name();
  uint16_t h = 0;
  for (; *name; ++name) h = static_cast<uint16_t>(h * 31 + static_cast<uint8_t>(*name));
  return static_cast<int16_t>(h == 0 ? 1 : h);
}

void Stream::PutObject(const PersistentObject* object) {
  if (!object) {
    WriteU16(0);
    return;
  }
  const std::type_info& type = typeid(*object);
  StreamRegistration* r = g_first;
  while (r && *r->typeLink != type) r = r->next;
  if (!r || !r->store) {
    Error(UnregisteredTypeOnPut, ClassIdentity(type));
    return;
  }
  WriteU16(r->typeId);
  r->store(*object, *this);
}

PersistentObject* Stream::GetObject() {
  uint16_t id = ReadU16();
  if (id == 0) return nullptr;
  const StreamRegistration* r = RegisteredType(id);
  // A record without a load routine, or objects nested deeper than any
  // stored form of this system, read as an unknown type.
  if (!r || !r->load || getDepth_ >= kMaxObjectNesting) {
    Error(UnknownTypeOnGet, static_cast<int16_t>(id));
    return nullptr;
  }
  ++getDepth_;
  PersistentObject* object = r->load(*this);
  --getDepth_;
  return object;
}

// ---- ObjectList ----------------------------------------------------------------

ObjectList::ObjectList(int16_t capacity, int16_t growBy) : growBy(growBy) { SetCapacity(capacity); }

ObjectList::~ObjectList() {
  // A base destructor no longer reaches a derived list's DisposeItem, so
  // every derived list empties itself in its own destructor first.
  DisposeAll();
  SetCapacity(0);
}

void ObjectList::ErrorAt(int16_t code, int16_t) const { RunError(212 - code); }

void ObjectList::Error(int16_t code, int16_t detail) { ErrorAt(code, detail); }

void ObjectList::DisposeItem(void* item) { delete static_cast<PersistentObject*>(item); }

// A stream in error reads as zeros, so an object read from it is nil; it is
// given as nil without reading. A damaged list that claims 16380 items past
// the end of its record, nested many deep, then costs a read per list
// instead of one per claimed item.
void* ObjectList::LoadItem(Stream& s) { return s.status == Ok ? s.GetObject() : nullptr; }

void ObjectList::StoreItem(Stream& s, const void* item) const {
  s.PutObject(static_cast<const PersistentObject*>(item));
}

int16_t ObjectList::IndexOf(const void* item) {
  for (int16_t i = 0; i < count; ++i)
    if (items[i] == item) return i;
  return -1;
}

void ObjectList::Insert(void* item) { InsertAt(count, item); }

void ObjectList::SetCapacity(int16_t n) {
  if (n < count) n = count;
  if (n > kMaxListSize) n = kMaxListSize;
  if (n == capacity) return;
  void** array = n > 0 ? static_cast<void**>(HeapAllocOrDie(static_cast<uint32_t>(n) * sizeof(void*))) : nullptr;
  if (count > 0) std::memcpy(array, items, static_cast<size_t>(count) * sizeof(void*));
  if (capacity > 0) HeapFree(items, static_cast<uint32_t>(capacity) * sizeof(void*));
  items = array;
  capacity = n;
}

void* ObjectList::ItemAt(int16_t index) const {
  if (index < 0 || index >= count) ErrorAt(-1, index);
  return items[index];
}

void ObjectList::ReplaceAt(int16_t index, void* item) {
  if (index < 0 || index >= count) Error(-1, index);
  items[index] = item;
}

void ObjectList::InsertAt(int16_t index, void* item) {
  if (index < 0 || index > count) Error(-1, index);
  if (count == capacity) {
    SetCapacity(static_cast<int16_t>(count + (growBy > 0 ? growBy : 0)));
    if (count == capacity) Error(-2, count);
  }
  std::memmove(items + index + 1, items + index, static_cast<size_t>(count - index) * sizeof(void*));
  items[index] = item;
  ++count;
}

void ObjectList::DisposeAll() {
  for (int16_t i = 0; i < count; ++i) DisposeItem(items[i]);
  count = 0;
}

void ObjectList::VisitAll(const std::function<void(void*)>& action) const {
  for (int16_t i = 0; i < count; ++i) action(items[i]);
}

void ObjectList::LoadFrom(Stream& s) {
  int16_t storedCount = static_cast<int16_t>(s.ReadU16());
  int16_t storedCapacity = static_cast<int16_t>(s.ReadU16());
  growBy = static_cast<int16_t>(s.ReadU16());
  items = nullptr;
  count = 0;
  capacity = 0;
  SetCapacity(storedCapacity);
  // A damaged list may claim more items than its capacity: the array grows
  // to hold them, up to the list limit; items beyond that are not read.
  if (storedCount > capacity) SetCapacity(storedCount);
  if (storedCount < 0) storedCount = 0;
  if (storedCount > capacity) storedCount = capacity;
  count = storedCount;
  for (int16_t i = 0; i < count; ++i) items[i] = nullptr;
  for (int16_t i = 0; i < count; ++i) ReplaceAt(i, LoadItem(s));
}

void ObjectList::StoreTo(Stream& s) const {
  s.WriteU16(static_cast<uint16_t>(count));
  s.WriteU16(static_cast<uint16_t>(capacity));
  s.WriteU16(static_cast<uint16_t>(growBy));
  for (int16_t i = 0; i < count; ++i) StoreItem(s, items[i]);
}

// ---- Sorted lists ------------------------------------------------------------------

bool SortedList::Search(const void* key, int16_t& index) const {
  int32_t low = 0, high = count - 1;
  bool found = false;
  while (low <= high) {
    int32_t middle = static_cast<int32_t>(static_cast<uint32_t>(low + high) >> 1);
    int16_t order = Compare(ItemKey(items[middle]), key);
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (order == 0) {
        found = true;
        if (!allowDuplicates) low = middle;
      }
    }
  }
  index = static_cast<int16_t>(low);
  return found;
}

void SortedList::Insert(void* item) {
  int16_t index;
  if (!Search(ItemKey(item), index) || allowDuplicates) InsertAt(index, item);
}

int16_t SortedList::IndexOf(const void* item) {
  int16_t index;
  if (!Search(ItemKey(item), index)) return -1;
  if (allowDuplicates)
    while (index < count && items[index] != item) ++index;
  return index < count ? index : -1;
}

void SortedList::LoadFrom(Stream& s) {
  ObjectList::LoadFrom(s);
  s.Read(&allowDuplicates, 1);
}

void SortedList::StoreTo(Stream& s) const {
  ObjectList::StoreTo(s);
  s.Write(&allowDuplicates, 1);
}

int16_t ComparePrefixed(ConstPString a, ConstPString b) {
  int n = a[0] < b[0] ? a[0] : b[0];
  for (int i = 1; i <= n; ++i)
    if (a[i] != b[i]) return static_cast<int16_t>(a[i] - b[i]);
  return static_cast<int16_t>(a[0] - b[0]);
}

int16_t CompareTerminated(const char* a, const char* b) {
  auto* x = reinterpret_cast<const uint8_t*>(a ? a : "");
  auto* y = reinterpret_cast<const uint8_t*>(b ? b : "");
  for (;; ++x, ++y) {
    if (*x != *y) return static_cast<int16_t>(*x - *y);
    if (*x == 0) return 0;
  }
}

// Items of a string list may be nil; a nil key sorts as the empty string.
static const uint8_t kEmptyPString[1] = {0};

void PrefixedStringList::DisposeItem(void* item) { DisposePString(static_cast<PString>(item)); }
void* PrefixedStringList::LoadItem(Stream& s) { return s.ReadPrefixedString(); }
void PrefixedStringList::StoreItem(Stream& s, const void* item) const {
  s.WritePrefixedString(static_cast<ConstPString>(item));
}
int16_t PrefixedStringList::Compare(const void* key1, const void* key2) const {
  auto* a = static_cast<ConstPString>(key1);
  auto* b = static_cast<ConstPString>(key2);
  return ComparePrefixed(a ? a : kEmptyPString, b ? b : kEmptyPString);
}

void TerminatedStringList::DisposeItem(void* item) {
  if (item) HeapFree(item, static_cast<uint32_t>(std::strlen(static_cast<char*>(item)) + 1));
}
void* TerminatedStringList::LoadItem(Stream& s) { return s.ReadTerminatedString(); }
void TerminatedStringList::StoreItem(Stream& s, const void* item) const {
  s.WriteTerminatedString(static_cast<const char*>(item));
}
int16_t TerminatedStringList::Compare(const void* key1, const void* key2) const {
  return CompareTerminated(static_cast<const char*>(key1), static_cast<const char*>(key2));
}

// ---- Registrations -------------------------------------------------------------

namespace {
PersistentObject* LoadObjectList(Stream& s) {
  auto* list = new ObjectList();
  list->LoadFrom(s);
  return list;
}
void StoreObjectList(const PersistentObject& o, Stream& s) { static_cast<const ObjectList&>(o).StoreTo(s); }

template <class List>
PersistentObject* LoadSorted(Stream& s) {
  auto* list = new List();
  list->SortedList::LoadFrom(s);
  return list;
}
void StoreSorted(const PersistentObject& o, Stream& s) { static_cast<const SortedList&>(o).StoreTo(s); }
}  // namespace

StreamRegistration RObjectList{50, &typeid(ObjectList), LoadObjectList, StoreObjectList, nullptr};
StreamRegistration RPrefixedStringList{51, &typeid(PrefixedStringList), LoadSorted<PrefixedStringList>, StoreSorted,
                                       nullptr};
StreamRegistration RTerminatedStringList{69, &typeid(TerminatedStringList), LoadSorted<TerminatedStringList>,
                                         StoreSorted, nullptr};

void RegisterListTypes() {
  AddRegistration(RObjectList);
  AddRegistration(RPrefixedStringList);
  AddRegistration(RTerminatedStringList);
}
