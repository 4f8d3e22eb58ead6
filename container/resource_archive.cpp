/*
 * The constructor finds the resource header with FindHeader and loads the index stored there, or
 * starts an empty index whose records will begin 12 bytes past the base. Each store writes its
 * record at indexOffset, over the old index, and moves indexOffset past the record. The index and
 * header on the stream stay stale until Flush writes them again at the new end and clears dirty.
 * StoreEntryWith keeps a Pending snapshot so that AbandonPendingStore can undo a store that did
 * not finish. Entries live on the heap in their stored layout, so ResourceIndex loads and stores
 * them as raw bytes.
 */
#include "container/resource_archive.h"

#include <cstring>

#include "platform/heap.h"
#include "platform/little_endian.h"

namespace {
constexpr uint16_t kSignatureMZ = 0x5A4D;  // "MZ"
constexpr uint16_t kSignatureFB = 0x4246;  // "FB"
constexpr uint16_t kKindPR = 0x5250;       // "PR"
}  // namespace

// ---- ResourceEntry -------------------------------------------------------------

ResourceEntry* ResourceEntry::New(ConstPString key) {
  // The block holds 8 bytes of position and size, the length byte and the key characters; a
  // 5-character key takes 14 bytes. Position and size start at zero.
  auto* e = static_cast<ResourceEntry*>(HeapAllocOrDie(9u + key[0]));
  std::memset(e->bytes, 0, 8);
  std::memcpy(e->bytes + 8, key, key[0] + 1u);
  return e;
}

void ResourceEntry::Dispose(ResourceEntry* entry) {
  // Frees with ByteCount, which is the same 9 + key length that the block was allocated with; a
  // null entry is ignored.
  if (entry) HeapFree(entry, entry->ByteCount());
}

// Both fields are stored as unsigned little-endian 32 bits and read back as signed.
int32_t ResourceEntry::Position() const { return static_cast<int32_t>(LoadU32(bytes)); }
int32_t ResourceEntry::Size() const { return static_cast<int32_t>(LoadU32(bytes + 4)); }
void ResourceEntry::SetPosition(int32_t v) { StoreU32(bytes, static_cast<uint32_t>(v)); }
void ResourceEntry::SetSize(int32_t v) { StoreU32(bytes + 4, static_cast<uint32_t>(v)); }

// ---- ResourceIndex -------------------------------------------------------------

void ResourceIndex::DisposeItem(void* item) { ResourceEntry::Dispose(static_cast<ResourceEntry*>(item)); }

void* ResourceIndex::LoadItem(Stream& s) {
  uint8_t head[9];
  // The fixed 9 bytes come first so that byte 8, the key length, gives the exact block size before
  // the rest of the key is read.
  s.Read(head, 9);
  auto* e = static_cast<ResourceEntry*>(HeapAllocOrDie(9u + head[8]));
  std::memcpy(e->bytes, head, 9);
  s.Read(e->bytes + 9, head[8]);
  return e;
}

void ResourceIndex::StoreItem(Stream& s, const void* item) const {
  auto* e = static_cast<const ResourceEntry*>(item);
  // Heap layout and stored layout are the same, so the block is written whole.
  s.Write(e->bytes, static_cast<uint16_t>(e->ByteCount()));
}

const void* ResourceIndex::ItemKey(const void* item) const { return static_cast<const ResourceEntry*>(item)->Key(); }

int16_t ResourceIndex::Compare(const void* key1, const void* key2) const {
  return ComparePrefixed(static_cast<ConstPString>(key1), static_cast<ConstPString>(key2));
}

// ---- ResourceArchive -----------------------------------------------------------

bool ResourceArchive::FindHeader(Stream& stream, int32_t& base) {
  for (;;) {
    // Fewer than 8 bytes left (the comparison is done in 64 bits so that a
    // damaged length cannot wrap it around).
    if (static_cast<int64_t>(base) > static_cast<int64_t>(stream.TellSize()) - 8) return false;
    stream.Seek(base);
    uint16_t signature = stream.ReadU16();
    uint16_t kind = stream.ReadU16();
    int32_t length = static_cast<int32_t>(stream.ReadU32());
    int64_t next;
    if (signature == kSignatureMZ) {
      uint16_t lastPageBytes = kind;
      uint16_t pages = static_cast<uint16_t>(length);
      // kind holds the byte count of the last page and the low 16 bits of length hold the page
      // count. The unused tail of the last page is subtracted: with 3 pages and 100 bytes, (-100)
      // & 511 = 412, so next = base + 1536 - 412 = base + 1124. With 0 bytes the last page counts
      // as full.
      next = static_cast<int64_t>(base) + pages * 512 - ((-static_cast<int32_t>(lastPageBytes)) & 511);
    } else if (signature == kSignatureFB && kind == kKindPR) {
      return true;
    } else if (signature == kSignatureFB) {
      // The length counts the bytes after the block's own 8-byte header.
      next = static_cast<int64_t>(base) + static_cast<int64_t>(length) + 8;
    } else {
      return false;
    }
    // A scan that would go backwards or stand still never ends: it stops.
    if (next <= base || next > INT32_MAX) return false;
    base = static_cast<int32_t>(next);
  }
}

ResourceArchive::ResourceArchive(Stream* s) : stream(s) {
  // The scan starts where the stream stands, so the archive may follow other data in the file.
  baseOffset = stream->TellPos();
  bool found = FindHeader(*stream, baseOffset);
  if (found) {
    // The header's third field holds indexOffset relative to the base.
    stream->Seek(baseOffset + 8);
    indexOffset = static_cast<int32_t>(stream->ReadU32());
    stream->Seek(static_cast<int32_t>(static_cast<int64_t>(baseOffset) + indexOffset));
    index.LoadFrom(*stream);
  } else {
    // With no header, records begin right after the 12-byte header. dirty stays 0, so nothing is
    // written unless something is stored.
    indexOffset = 12;
    index.growBy = 8;
  }
}

ResourceArchive::~ResourceArchive() {
  // Flushes while the stream still exists, then deletes the stream, which the archive owns.
  Flush();
  index.DisposeAll();
  delete stream;
  stream = nullptr;
}

PString ResourceArchive::EntryName(int16_t i) const {
  auto* e = static_cast<const ResourceEntry*>(index.ItemAt(i));
  return NewPString(e->Key());
}

void ResourceArchive::StoreEntry(const PersistentObject* object, ConstPString key) {
  StoreEntryWith(key, [object](Stream& s) { s.PutObject(object); });
}

void ResourceArchive::StoreEntryWith(ConstPString key, const std::function<void(Stream&)>& write) {
  int16_t at;
  ResourceEntry* entry;
  // The snapshot is taken before any change, so an abandon restores exactly this state.
  pending_ = Pending{};
  pending_.indexOffset = indexOffset;
  pending_.dirty = dirty;
  // Search leaves `at` at the key's slot when it is found, else at its insertion point.
  if (index.Search(key, at)) {
    entry = static_cast<ResourceEntry*>(index.items[at]);
    pending_.position = entry->Position();
    pending_.size = entry->Size();
  } else {
    entry = ResourceEntry::New(key);
    index.InsertAt(at, entry);
    pending_.added = true;
  }
  pending_.entry = entry;
  pending_.at = at;
  pending_.active = true;
  // Every record goes at indexOffset, even for an existing key; the key's earlier record stays
  // behind as bytes that no entry covers.
  entry->SetPosition(indexOffset);
  stream->Seek(baseOffset + indexOffset);
  write(*stream);
  // With a record at 12 whose writing ends at base + 40, indexOffset becomes 40 and the size 28.
  indexOffset = stream->TellPos() - baseOffset;
  entry->SetSize(indexOffset - entry->Position());
  dirty = 1;
  // active is cleared only after write returns, so a store that does not return keeps its snapshot
  // for AbandonPendingStore.
  pending_.active = false;
}

void ResourceArchive::AbandonPendingStore() {
  if (!pending_.active) return;
  pending_.active = false;
  if (pending_.added) {
    // Takes out the inserted pointer by moving the later ones down by one slot.
    std::memmove(index.items + pending_.at, index.items + pending_.at + 1,
                 static_cast<size_t>(index.count - pending_.at - 1) * sizeof(void*));
    --index.count;
    ResourceEntry::Dispose(pending_.entry);
  } else {
    pending_.entry->SetPosition(pending_.position);
    pending_.entry->SetSize(pending_.size);
  }
  // With indexOffset put back, the next flush writes the index over the partly written record.
  indexOffset = pending_.indexOffset;
  dirty = pending_.dirty;
}

void ResourceArchive::Flush() {
  if (!dirty) return;
  stream->Seek(baseOffset + indexOffset);
  // The index goes directly after the last record, and dataSize is its end relative to the base.
  // With indexOffset 40 and a 20-byte index, dataSize is 60 and the trailer holds 68.
  index.StoreTo(*stream);
  int32_t dataSize = stream->TellPos() - baseOffset;
  stream->Write("FBBL", 4);
  stream->WriteU32(static_cast<uint32_t>(dataSize + 8));
  // The header at the base is rewritten last, after the index and the trailer.
  stream->Seek(baseOffset);
  stream->Write("FBPR", 4);
  stream->WriteU32(static_cast<uint32_t>(dataSize));
  stream->WriteU32(static_cast<uint32_t>(indexOffset));
  stream->Flush();
  dirty = 0;
}

bool ResourceArchive::RemoveEntry(ConstPString key) {
  int16_t at;
  if (!index.Search(key, at)) return false;
  auto* entry = static_cast<ResourceEntry*>(index.items[at]);
  // Only the index changes; setting dirty makes the next Flush store the index without this entry.
  std::memmove(index.items + at, index.items + at + 1, static_cast<size_t>(index.count - at - 1) * sizeof(void*));
  --index.count;
  ResourceEntry::Dispose(entry);
  dirty = 1;
  return true;
}

const ResourceEntry* ResourceArchive::FindEntry(ConstPString key) const {
  int16_t at;
  if (!index.Search(key, at)) return nullptr;
  return static_cast<const ResourceEntry*>(index.items[at]);
}

PersistentObject* ResourceArchive::LoadEntry(ConstPString key) {
  const ResourceEntry* e = FindEntry(key);
  if (!e) return nullptr;
  stream->Seek(static_cast<int32_t>(static_cast<int64_t>(baseOffset) + e->Position()));
  return stream->GetObject();
}
