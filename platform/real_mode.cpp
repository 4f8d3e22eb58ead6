#include "platform/real_mode.h"

#include <cstdlib>
#include <map>

namespace realmode {
namespace {
struct Region {
  uint8_t* memory = nullptr;
  uint32_t length = 0;
  bool mapped = false;
};
// Segments 1000h to 8FFFh are kept for pinned buffers. Their regions live in
// a table indexed by segment, since a buffer is pinned for every driver call
// that moves memory; other segments are few and live in a map.
constexpr uint16_t kPinFirst = 0x1000;
constexpr uint16_t kPinLast = 0x8FFF;
bool IsPinSegment(uint16_t segment) { return segment >= kPinFirst && segment <= kPinLast; }
Region* PinRegions() {
  static Region* regions = new Region[kPinLast - kPinFirst + 1];
  return regions;
}
std::map<uint16_t, Region>& Regions() {
  static std::map<uint16_t, Region> regions;
  return regions;
}
FarPtr g_vectors[256];
uint16_t g_nextPin = kPinFirst;
}  // namespace

void Map(uint16_t segment, uint8_t* memory, uint32_t length) {
  Region region{memory, length > 65536 ? 65536 : length, true};
  if (IsPinSegment(segment))
    PinRegions()[segment - kPinFirst] = region;
  else
    Regions()[segment] = region;
}

void Unmap(uint16_t segment) {
  if (IsPinSegment(segment))
    PinRegions()[segment - kPinFirst] = Region{};
  else
    Regions().erase(segment);
}

uint8_t* Resolve(FarPtr address, uint32_t length) {
  const Region* region;
  if (IsPinSegment(address.segment)) {
    region = &PinRegions()[address.segment - kPinFirst];
    if (!region->mapped) return nullptr;
  } else {
    auto it = Regions().find(address.segment);
    if (it == Regions().end()) return nullptr;
    region = &it->second;
  }
  if (static_cast<uint64_t>(address.offset) + length > region->length) return nullptr;
  return region->memory + address.offset;
}

Pin::Pin(void* memory, uint32_t length) {
  Region* pins = PinRegions();
  for (int tries = 0; tries <= kPinLast - kPinFirst; ++tries) {
    uint16_t s = g_nextPin;
    g_nextPin = g_nextPin == kPinLast ? kPinFirst : static_cast<uint16_t>(g_nextPin + 1);
    if (!pins[s - kPinFirst].mapped) {
      segment_ = s;
      Map(s, static_cast<uint8_t*>(memory), length);
      return;
    }
  }
  std::abort();  // more than 32K buffers pinned at once: a programming error
}

Pin::~Pin() { Unmap(segment_); }

void SetVector(uint8_t number, FarPtr vector) { g_vectors[number] = vector; }
FarPtr GetVector(uint8_t number) { return g_vectors[number]; }
}  // namespace realmode
