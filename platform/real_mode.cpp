#include "platform/real_mode.h"

#include <cstdlib>
#include <map>

namespace realmode {
namespace {
struct Region {
  uint8_t* memory;
  uint32_t length;
};
std::map<uint16_t, Region>& Regions() {
  static std::map<uint16_t, Region> regions;
  return regions;
}
FarPtr g_vectors[256];
// Segments 1000h to 8FFFh are kept for pinned buffers.
constexpr uint16_t kPinFirst = 0x1000;
constexpr uint16_t kPinLast = 0x8FFF;
uint16_t g_nextPin = kPinFirst;
}  // namespace

void Map(uint16_t segment, uint8_t* memory, uint32_t length) {
  Regions()[segment] = {memory, length > 65536 ? 65536 : length};
}

void Unmap(uint16_t segment) { Regions().erase(segment); }

uint8_t* Resolve(FarPtr address, uint32_t length) {
  auto it = Regions().find(address.segment);
  if (it == Regions().end()) return nullptr;
  if (static_cast<uint64_t>(address.offset) + length > it->second.length) return nullptr;
  return it->second.memory + address.offset;
}

Pin::Pin(void* memory, uint32_t length) {
  auto& regions = Regions();
  for (int tries = 0; tries <= kPinLast - kPinFirst; ++tries) {
    uint16_t s = g_nextPin;
    g_nextPin = g_nextPin == kPinLast ? kPinFirst : static_cast<uint16_t>(g_nextPin + 1);
    if (!regions.count(s)) {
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
