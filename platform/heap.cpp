#include "platform/heap.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/runtime.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HEAP_ASAN 1
#endif

#ifdef HEAP_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {
uint32_t Round8(uint32_t n) { return (n + 7u) & ~7u; }

[[noreturn]] void HeapCorrupt(const char* what) {
  // A block given back with a wrong pointer or size is a programming error.
  std::fprintf(stderr, "heap: %s\n", what);
  std::abort();
}
}  // namespace

Heap::Heap(uint32_t size) {
  size_ = size & ~15u;
  raw_ = static_cast<uint8_t*>(std::malloc(size_ + 16));
  if (!raw_) HeapCorrupt("cannot reserve the arena");
  base_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw_) + 15) & ~uintptr_t{15});
  free_[0] = size_;
  POISON(base_, size_);
}

Heap::~Heap() {
  UNPOISON(base_, size_);
  std::free(raw_);
}

bool Heap::Contains(const void* p) const {
  auto* b = static_cast<const uint8_t*>(p);
  return b >= base_ && b < base_ + size_;
}

uint32_t Heap::OffsetOf(const void* p) const { return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - base_); }

uint32_t Heap::Top() const {
  if (free_.empty()) return size_;
  auto last = std::prev(free_.end());
  return last->first + last->second == size_ ? last->first : size_;
}

uint32_t Heap::MaxAvail() const {
  uint32_t best = 0;
  for (auto& [offset, length] : free_)
    if (length > best) best = length;
  return best > kRedZone ? best - kRedZone : 0;
}

void Heap::MarkFree(uint32_t offset, uint32_t length) {
  if (length == 0) return;
  auto next = free_.lower_bound(offset);
  if (next != free_.end() && next->first == offset + length) {
    length += next->second;
    next = free_.erase(next);
  }
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == offset) {
      prev->second += length;
      return;
    }
  }
  free_[offset] = length;
}

void Heap::TakeFree(uint32_t offset, uint32_t length) {
  auto it = free_.upper_bound(offset);
  if (it == free_.begin()) HeapCorrupt("range is not free");
  --it;
  uint32_t start = it->first, len = it->second;
  if (offset + length > start + len) HeapCorrupt("range is not free");
  free_.erase(it);
  if (offset > start) free_[start] = offset - start;
  if (offset + length < start + len) free_[offset + length] = start + len - offset - length;
}

void* Heap::Alloc(uint32_t size) {
  if (size == 0) return nullptr;
  uint32_t rounded = Round8(size);
  uint32_t need = rounded + kRedZone;
  if (rounded < size || need < rounded) return nullptr;  // past 32 bits
  for (auto& [offset, length] : free_) {
    if (length >= need) {
      uint32_t at = offset;
      TakeFree(at, need);
      blocks_[at] = rounded;
      inUse_ += rounded;
      if (at + need > highWater_) highWater_ = at + need;
      UNPOISON(base_ + at, rounded);
      std::memset(base_ + at, 0, rounded);
      return base_ + at;
    }
  }
  return nullptr;
}

void Heap::Free(void* p, uint32_t size) {
  if (!p) return;
  if (!Contains(p)) HeapCorrupt("block outside the heap");
  uint32_t at = OffsetOf(p);
  auto it = blocks_.find(at);
  if (it == blocks_.end() || it->second != Round8(size)) HeapCorrupt("block given back with a wrong size");
  uint32_t rounded = it->second;
  blocks_.erase(it);
  inUse_ -= rounded;
  POISON(base_ + at, rounded);
  MarkFree(at, rounded + kRedZone);
}

void Heap::Trim(void* p, uint32_t size, void* newStart, uint32_t newSize) {
  uint32_t at = OffsetOf(p);
  uint32_t newAt = OffsetOf(newStart);
  auto it = blocks_.find(at);
  uint32_t rounded = Round8(size);
  newSize = Round8(newSize);
  if (it == blocks_.end() || it->second != rounded || newAt < at || (newAt & 7u) || newAt + newSize > at + rounded)
    HeapCorrupt("bad trim");
  blocks_.erase(it);
  inUse_ -= rounded - newSize;
  blocks_[newAt] = newSize;
  // The part in front becomes free; the part behind joins the old red zone,
  // of which the last 8 bytes stay the new block's red zone.
  POISON(base_ + at, newAt - at);
  MarkFree(at, newAt - at);
  uint32_t tail = at + rounded - (newAt + newSize);
  POISON(base_ + newAt + newSize, tail);
  MarkFree(newAt + newSize + kRedZone, tail);
}

void Heap::Reset() {
  // Above the high-water mark nothing was ever unpoisoned.
  POISON(base_, highWater_);
  highWater_ = 0;
  blocks_.clear();
  free_.clear();
  free_[0] = size_;
  inUse_ = 0;
}

namespace {
std::unique_ptr<Heap>& HeapSlot() {
  static std::unique_ptr<Heap> heap;
  return heap;
}
}  // namespace

Heap& TheHeap() {
  auto& slot = HeapSlot();
  if (!slot) slot = std::make_unique<Heap>(Heap::kDefaultSize);
  return *slot;
}

void ResetHeap(uint32_t size) {
  auto& slot = HeapSlot();
  if (slot && slot->Size() == (size & ~15u))
    slot->Reset();
  else
    slot = std::make_unique<Heap>(size);
}

void* HeapAllocOrDie(uint32_t size) {
  if (size == 0) return nullptr;
  void* p = TheHeap().Alloc(size);
  if (!p) RunError(203);
  return p;
}

void HeapFree(void* p, uint32_t size) { TheHeap().Free(p, size); }
