/*
 * Builds, loads and stores the two kit records and registers them for the stream under ids 53 and
 * 54. Buffers come from ReserveAlloc and are given back with HeapFree and a size computed again
 * from the fields, so those fields must not change while a buffer is held. A buffer may be absent,
 * and Store then writes a record that describes no bytes.
 */
#include "records/kit_records.h"

#include <cstring>

#include "platform/heap.h"

MouseCursor::MouseCursor(uint16_t w, uint16_t h, uint16_t x, uint16_t y, const uint8_t* firstPlane,
                         const uint8_t* secondPlane)
    : width(w), height(h), hotSpotX(x), hotSpotY(y) {
  uint16_t size = MaskSize();
  mask = static_cast<uint8_t*>(ReserveAlloc(size));
  if (mask) {
    std::memcpy(mask, firstPlane, size / 2);
    std::memcpy(mask + size / 2, secondPlane, size / 2);
  }
}

MouseCursor::~MouseCursor() {
  if (mask) HeapFree(mask, MaskSize());
}

uint16_t MouseCursor::MaskSize() const {
  // Width is taken in whole bytes: a 32 x 32 cursor gives 4 * 32 = 128 bytes a plane and 256 in
  // all; a width of 20 counts as 2 bytes a row.
  auto plane = static_cast<uint16_t>((width / 8) * height);
  return static_cast<uint16_t>(plane * 2);
}

PersistentObject* MouseCursor::Load(Stream& s) {
  auto* c = new MouseCursor();
  c->width = s.ReadU16();
  c->height = s.ReadU16();
  c->hotSpotX = s.ReadU16();
  c->hotSpotY = s.ReadU16();
  c->mask = static_cast<uint8_t*>(ReserveAlloc(c->MaskSize()));
  if (c->mask) s.Read(c->mask, c->MaskSize());
  return c;
}

void MouseCursor::Store(Stream& s) const {
  // Without its mask (memory was low when it was made) a cursor is stored
  // with height 0, so that the record describes no mask bytes and reads back.
  bool missing = !mask && MaskSize() != 0;
  s.WriteU16(width);
  s.WriteU16(missing ? 0 : height);
  s.WriteU16(hotSpotX);
  s.WriteU16(hotSpotY);
  s.Write(mask, mask ? MaskSize() : 0);
}

DataBlock::~DataBlock() {
  if (data) HeapFree(data, byteCount);
}

PersistentObject* DataBlock::Load(Stream& s) {
  auto* b = new DataBlock();
  // The reserve is tested before any byte is read, so a low one gives nullptr and leaves the
  // stream where it was.
  if (HeapReserveLow()) {
    delete b;
    return nullptr;
  }
  b->byteCount = s.ReadU16();
  b->data = static_cast<uint8_t*>(ReserveAlloc(b->byteCount));
  if (b->data) s.Read(b->data, b->byteCount);
  return b;
}

void DataBlock::Store(Stream& s) const {
  // Without its data a block is stored as describing no bytes.
  s.WriteU16(data ? byteCount : 0);
  s.Write(data, data ? byteCount : 0);
}

namespace {
// The registration takes functions on PersistentObject; each wrapper casts to the type that its id
// is registered with.
void StoreCursor(const PersistentObject& o, Stream& s) { static_cast<const MouseCursor&>(o).Store(s); }
void StoreBlock(const PersistentObject& o, Stream& s) { static_cast<const DataBlock&>(o).Store(s); }
}  // namespace

StreamRegistration RDataBlock{53, &typeid(DataBlock), DataBlock::Load, StoreBlock, nullptr};
StreamRegistration RMouseCursor{54, &typeid(MouseCursor), MouseCursor::Load, StoreCursor, nullptr};

void RegisterKitRecords() {
  AddRegistration(RDataBlock);
  AddRegistration(RMouseCursor);
}

void RegisterSharedTypes() {
  RegisterListTypes();
  RegisterKitRecords();
}
