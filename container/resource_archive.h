// The keyed resource file. Resource data, from baseOffset on (little-endian):
//   0            "FBPR"
//   4            dataSize: offset of the end of the index
//   8            indexOffset
//   12           stored objects, back to back
//   indexOffset  the index: count, capacity, growBy (2 bytes each), count
//                entries (position 4, size 4, key length 1, key), then
//                allowDuplicates (1)
//   dataSize     "FBBL", then backLink = dataSize + 8 (4 bytes)
// The opening scan skips an executable image ("MZ", by its page counts) and
// blocks "FB" of other kinds (by their length + 8).
#pragma once
#include <cstdint>
#include <functional>

#include "container/persistent.h"
#include "container/stream.h"

// One index entry on the heap, laid out as stored: position (4), size (4),
// key length (1), key characters.
struct ResourceEntry {
  static ResourceEntry* New(ConstPString key);
  static void Dispose(ResourceEntry* entry);
  int32_t Position() const;
  int32_t Size() const;
  void SetPosition(int32_t v);
  void SetSize(int32_t v);
  ConstPString Key() const { return bytes + 8; }
  uint32_t ByteCount() const { return 9u + bytes[8]; }
  uint8_t bytes[9];
};

class ResourceIndex : public SortedList {
 public:
  using SortedList::SortedList;
  ~ResourceIndex() override { DisposeAll(); }
  void DisposeItem(void* item) override;
  void* LoadItem(Stream& s) override;
  void StoreItem(Stream& s, const void* item) const override;
  const void* ItemKey(const void* item) const override;
  int16_t Compare(const void* key1, const void* key2) const override;
};

class ResourceArchive : public PersistentObject {
 public:
  Stream* stream = nullptr;
  uint8_t dirty = 0;
  int32_t baseOffset = 0;
  int32_t indexOffset = 0;
  ResourceIndex index;

  // Takes ownership of the stream.
  explicit ResourceArchive(Stream* stream);
  ~ResourceArchive() override;  // flushes, then destroys the index and the stream

  int16_t EntryCount() const { return index.count; }
  // A heap copy of the key at position i in key order (213 outside).
  PString EntryName(int16_t i) const;
  void StoreEntry(const PersistentObject* object, ConstPString key);
  // The same for a record that `write` puts on the stream as it stands (a
  // record whose bytes are already in their stored form).
  void StoreEntryWith(ConstPString key, const std::function<void(Stream&)>& write);
  void Flush();

  // Takes the entry for a key out of the index (its record stays where it
  // is, as bytes that no entry covers); false when the key is absent.
  bool RemoveEntry(ConstPString key);

  // The opening scan: from `base` on, skips executable images and blocks of
  // other kinds; true with `base` at the resource header when one is found.
  static bool FindHeader(Stream& stream, int32_t& base);

  // Reading back: the entry for a key, or nullptr.
  const ResourceEntry* FindEntry(ConstPString key) const;
  // The stored object under a key, read with GetObject; nullptr when the key
  // is absent (or the object is nil or cannot be read).
  PersistentObject* LoadEntry(ConstPString key);

  // A store interrupted by a stop: the index goes back to what it was before
  // that store began, so that a flush at the stop writes no entry for bytes
  // that were not completely written.
  void AbandonPendingStore();

 private:
  struct Pending {
    bool active = false;
    bool added = false;
    ResourceEntry* entry = nullptr;
    int16_t at = 0;
    int32_t position = 0, size = 0, indexOffset = 0;
    uint8_t dirty = 0;
  } pending_;
};
