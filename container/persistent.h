// Persistent objects: the type registry, the object encoding (a 16-bit type
// id, 0 for nil, then the fields that the class's store routine writes) and
// the object lists with their stored forms.
//
// Stored forms after the type id (little-endian):
//   ObjectList (50):           count, capacity, growBy (2 bytes each), then
//                              count stored objects (a nil item is 00 00)
//   PrefixedStringList (51):   the same header, count strings as a length byte
//                              and characters (nil is 00), allowDuplicates (1)
//   TerminatedStringList (69): the same header, count strings as a 16-bit
//                              length and characters (nil is 00 00),
//                              allowDuplicates (1)
#pragma once
#include <cstdint>
#include <functional>
#include <typeinfo>

#include "container/stream.h"

using LoadRoutine = PersistentObject* (*)(Stream&);
using StoreRoutine = void (*)(const PersistentObject&, Stream&);

// One static record per registered class.
struct StreamRegistration {
  uint16_t typeId;
  const std::type_info* typeLink;  // the class's identity
  LoadRoutine load;                // may be empty for a class only written
  StoreRoutine store;              // may be empty for a class only read
  StreamRegistration* next;
};

// Adds a record; run-time error 212 for type id 0, a record that is not
// static data, or a type id already registered.
void AddRegistration(StreamRegistration& record);
// Empties the registry: for tests, and for a program that reads with the
// loading side and then writes with the writing side (records are static data
// and stay valid).
void ResetRegistry();
// The record registered for a type id, or nullptr.
const StreamRegistration* RegisteredType(uint16_t typeId);
// The 16-bit class identity that UnregisteredTypeOnPut reports.
int16_t ClassIdentity(const std::type_info& type);

// Stored objects nest; a reader gives up past this depth (damaged input).
constexpr int kMaxObjectNesting = 64;

constexpr int16_t kMaxListSize = 16380;

class ObjectList : public PersistentObject {
 public:
  void** items = nullptr;
  int16_t count = 0;
  int16_t capacity = 0;
  int16_t growBy = 0;

  ObjectList() = default;  // plain construction, as Load uses it
  ObjectList(int16_t capacity, int16_t growBy);
  ~ObjectList() override;

  // Run-time error 212 - code: -1 gives 213, -2 gives 214.
  [[noreturn]] virtual void Error(int16_t code, int16_t detail);
  virtual void DisposeItem(void* item);
  virtual void* LoadItem(Stream& s);
  virtual int16_t IndexOf(const void* item);
  virtual void Insert(void* item);
  virtual void StoreItem(Stream& s, const void* item) const;
  virtual void SetCapacity(int16_t n);

  void* ItemAt(int16_t index) const;
  void ReplaceAt(int16_t index, void* item);
  void InsertAt(int16_t index, void* item);
  void DisposeAll();
  void VisitAll(const std::function<void(void*)>& action) const;

  // The list part of Load and Store.
  void LoadFrom(Stream& s);
  void StoreTo(Stream& s) const;

 protected:
  [[noreturn]] void ErrorAt(int16_t code, int16_t detail) const;
};

class SortedList : public ObjectList {
 public:
  uint8_t allowDuplicates = 0;

  using ObjectList::ObjectList;
  int16_t IndexOf(const void* item) override;
  void Insert(void* item) override;
  virtual int16_t Compare(const void* key1, const void* key2) const = 0;
  virtual const void* ItemKey(const void* item) const { return item; }
  virtual bool Search(const void* key, int16_t& index) const;

  void LoadFrom(Stream& s);
  void StoreTo(Stream& s) const;
};

// Key order of length-prefixed and zero-terminated keys: byte order,
// case-sensitive, a key before every longer key that begins with it.
int16_t ComparePrefixed(ConstPString a, ConstPString b);
int16_t CompareTerminated(const char* a, const char* b);

class PrefixedStringList : public SortedList {
 public:
  using SortedList::SortedList;
  ~PrefixedStringList() override { DisposeAll(); }
  void DisposeItem(void* item) override;
  void* LoadItem(Stream& s) override;
  void StoreItem(Stream& s, const void* item) const override;
  int16_t Compare(const void* key1, const void* key2) const override;
};

class TerminatedStringList : public SortedList {
 public:
  using SortedList::SortedList;
  ~TerminatedStringList() override { DisposeAll(); }
  void DisposeItem(void* item) override;
  void* LoadItem(Stream& s) override;
  void StoreItem(Stream& s, const void* item) const override;
  int16_t Compare(const void* key1, const void* key2) const override;
};

extern StreamRegistration RObjectList;
extern StreamRegistration RPrefixedStringList;
extern StreamRegistration RTerminatedStringList;
// Registers 50, 51 and 69, in this order.
void RegisterListTypes();
