// Kit records: mouse cursors (type 54) and data blocks (type 53).
//   MouseCursor after its type id: width, height, hotSpotX, hotSpotY (2 bytes
//   each), then MaskSize bytes: the first mask plane, then the second.
//   DataBlock after its type id: byteCount (2), then byteCount bytes.
// MaskSize = (width div 8) * height * 2 in 16-bit arithmetic.
#pragma once
#include <cstdint>

#include "container/persistent.h"

class MouseCursor : public PersistentObject {
 public:
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t hotSpotX = 0;
  uint16_t hotSpotY = 0;
  uint8_t* mask = nullptr;  // MaskSize bytes, owned, may be absent

  MouseCursor() = default;  // plain construction, as Load uses it
  // The planes are copied: (width div 8) * height bytes from each.
  MouseCursor(uint16_t width, uint16_t height, uint16_t hotSpotX, uint16_t hotSpotY, const uint8_t* firstPlane,
              const uint8_t* secondPlane);
  ~MouseCursor() override;

  uint16_t MaskSize() const;
  static PersistentObject* Load(Stream& s);
  void Store(Stream& s) const;
};

class DataBlock : public PersistentObject {
 public:
  uint16_t byteCount = 0;
  uint8_t* data = nullptr;  // byteCount bytes, owned, may be absent

  ~DataBlock() override;
  static PersistentObject* Load(Stream& s);
  void Store(Stream& s) const;
};

extern StreamRegistration RDataBlock;
extern StreamRegistration RMouseCursor;
// Registers 53, then 54.
void RegisterKitRecords();
// The step with which every program begins its registrations, in this order:
// the list types (50, 51, 69), then the kit records (53, 54). The order of
// the registry is part of the file format; the writing side (makers/) and the
// loading side (imaging/) each add their own types after this step.
void RegisterSharedTypes();
