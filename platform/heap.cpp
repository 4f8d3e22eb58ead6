/*
 * Runs the arena as first-fit allocation over 8-byte granules, with all bookkeeping in tables
 * indexed by granule that are made with the arena. Alloc walks free ranges in address order
 * through the starts_ and summary_ bitmaps via NextRange, splits the first range that holds the
 * block plus its red zone, and records the block's rounded size in blockAt_. Free and Trim check
 * that record before MarkFree returns the space and merges it with the neighbours it finds through
 * freeAt_ and freeHead_. AddRange and RemoveRange keep the bitmaps and the lowest_ hint in step
 * with freeAt_.
 */
#include "platform/heap.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/runtime.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// HEAP_ASAN is set for sanitizer builds, either by the __has_feature test or by the
// __SANITIZE_ADDRESS__ macro.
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
// Without the sanitizer, the macros only evaluate their arguments and do nothing else.
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {
// Rounds up to a multiple of 8: 13 gives 16 and 16 stays 16. Sizes within 7 of 2^32 wrap to 0,
// which Alloc checks for.
uint32_t Round8(uint32_t n) { return (n + 7u) & ~7u; }

[[noreturn]] void HeapCorrupt(const char* what) {
  // A block given back with a wrong pointer or size is a programming error.
  std::fprintf(stderr, "heap: %s\n", what);
  std::abort();
}
}  // namespace

namespace {
constexpr uint32_t kGranule = 8;
// The number of 64-bit words needed to hold one bit each: 65 bits take 2 words.
uint32_t Words(uint32_t bits) { return (bits + 63) / 64; }

template <class T>
T* ZeroTable(uint32_t count) {
  // calloc leaves the pages of a large table untouched until they are used.
  auto* p = static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)));
  if (!p) HeapCorrupt("cannot reserve the heap's tables");
  return p;
}
}  // namespace

Heap::Heap(uint32_t size) {
  // The arena is cut down to a multiple of 16 so that it ends on a paragraph: 1000 bytes give 992.
  size_ = size & ~15u;
  granules_ = size_ / kGranule;
  // The 16 extra bytes leave room to move base_ up to the next 16-byte boundary.
  raw_ = static_cast<uint8_t*>(std::malloc(size_ + 16));
  if (!raw_) HeapCorrupt("cannot reserve the arena");
  base_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw_) + 15) & ~uintptr_t{15});
  startWords_ = Words(granules_);
  summaryWords_ = Words(startWords_);
  blockAt_.reset(ZeroTable<uint32_t>(granules_));
  freeAt_.reset(ZeroTable<uint32_t>(granules_));
  freeHead_.reset(ZeroTable<uint32_t>(granules_));
  starts_.reset(ZeroTable<uint64_t>(startWords_));
  summary_.reset(ZeroTable<uint64_t>(summaryWords_));
  // Lengths are in bytes. The whole arena starts as one free range at granule 0.
  AddRange(0, size_);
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

void Heap::AddRange(uint32_t granule, uint32_t length) {
  if (length == 0) return;
  freeAt_[granule] = length;
  // Each free range records its head at its last granule, so that MarkFree can find the range that
  // ends just before a freed block.
  freeHead_[granule + length / kGranule - 1] = granule;
  // A range of one granule holds no block with its red zone: only the
  // search skips it; merging still finds it.
  if (length < 2 * kGranule) return;
  if (granule < lowest_) lowest_ = granule;
  starts_[granule / 64] |= uint64_t{1} << (granule % 64);
  // Each summary bit covers one starts_ word of 64 granules, so one summary word covers 4096
  // granules.
  summary_[granule / 4096] |= uint64_t{1} << (granule / 64 % 64);
}

void Heap::RemoveRange(uint32_t granule) {
  freeAt_[granule] = 0;
  // freeHead_ is left stale here. Readers accept it only when freeAt_ at that head is nonzero and
  // reaches the expected end.
  uint64_t& word = starts_[granule / 64];
  word &= ~(uint64_t{1} << (granule % 64));
  // The summary bit is cleared only when no other range start remains in that word.
  if (word == 0) summary_[granule / 4096] &= ~(uint64_t{1} << (granule / 64 % 64));
}

uint32_t Heap::NextRange(uint32_t from) const {
  if (from >= granules_) return granules_;
  uint32_t w = from / 64;
  // Bits below from % 64 are masked off: a from of 70 looks at word 1 from bit 6 on.
  uint64_t bits = starts_[w] & (~uint64_t{0} << (from % 64));
  if (bits) return w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
  // The next word with a range start, through the summary.
  uint32_t next = w + 1;
  if (next >= startWords_) return granules_;
  uint32_t sw = next / 64;
  uint64_t sbits = summary_[sw] & (~uint64_t{0} << (next % 64));
  while (!sbits) {
    if (++sw >= summaryWords_) return granules_;
    sbits = summary_[sw];
  }
  w = sw * 64 + static_cast<uint32_t>(__builtin_ctzll(sbits));
  // A summary bit is set only for a starts_ word that has a bit set, so ctz here always sees a
  // nonzero word.
  return w * 64 + static_cast<uint32_t>(__builtin_ctzll(starts_[w]));
}

uint32_t Heap::Top() const {
  if (granules_ == 0) return size_;
  uint32_t head = freeHead_[granules_ - 1];
  // The range named by the last granule's head counts only if it still starts there and ends at
  // the arena's end. With 1024 bytes and a free range from 200 on, freeHead_[127] is 25 and
  // 25*8+824 is 1024, so the top is 200.
  return freeAt_[head] && head * kGranule + freeAt_[head] == size_ ? head * kGranule : size_;
}

uint32_t Heap::MaxAvail() const {
  uint32_t best = 0;
  for (uint32_t g = NextRange(0); g < granules_; g = NextRange(g + 1))
    if (freeAt_[g] > best) best = freeAt_[g];
  // A range must also hold the red zone, so a largest range of 40 bytes allows a 32-byte block.
  return best > kRedZone ? best - kRedZone : 0;
}

void Heap::MarkFree(uint32_t offset, uint32_t length) {
  if (length == 0) return;
  uint32_t end = offset + length;
  // A free range that starts where this one ends is absorbed into it.
  if (end < size_ && freeAt_[end / kGranule]) {
    length += freeAt_[end / kGranule];
    RemoveRange(end / kGranule);
  }
  if (offset > 0) {
    uint32_t head = freeHead_[offset / kGranule - 1];
    // The range before is merged only if it really ends at offset. Freeing 16..40 between free
    // ranges 0..16 and 40..64 leaves one range, 0..64.
    if (freeAt_[head] && head * kGranule + freeAt_[head] == offset) {
      length += freeAt_[head];
      offset = head * kGranule;
      RemoveRange(head);
    }
  }
  AddRange(offset / kGranule, length);
}

void* Heap::Alloc(uint32_t size) {
  if (size == 0) return nullptr;
  uint32_t rounded = Round8(size);
  uint32_t need = rounded + kRedZone;
  // The mark bit shares blockAt_'s word with the size, so sizes that reach it are refused, as are
  // sums that wrap.
  if (rounded < size || need < rounded || rounded >= kBlockMark) return nullptr;  // past 32 bits
  // The lowest free range that holds the block and its red zone.
  lowest_ = NextRange(lowest_);
  for (uint32_t g = lowest_; g < granules_; g = NextRange(g + 1)) {
    uint32_t length = freeAt_[g];
    if (length < need) continue;
    RemoveRange(g);
    // The rest of the range stays free. For 13 bytes from a 64-byte range at granule 10, 24 bytes
    // are used: the block sits at offset 80 and 40 bytes remain free at granule 13.
    AddRange(g + need / kGranule, length - need);
    uint32_t at = g * kGranule;
    blockAt_[g] = rounded | kBlockMark;
    ++blockCount_;
    inUse_ += rounded;
    if (at + need > highWater_) highWater_ = at + need;
    // The red zone behind the block stays poisoned.
    UNPOISON(base_ + at, rounded);
    std::memset(base_ + at, 0, rounded);
    return base_ + at;
  }
  return nullptr;
}

void Heap::Free(void* p, uint32_t size) {
  if (!p) return;
  if (!Contains(p)) HeapCorrupt("block outside the heap");
  uint32_t at = OffsetOf(p);
  uint32_t rounded = Round8(size);
  // Only the rounded size must match, so a 13-byte block may be given back with any size from 9 to
  // 16. A second Free finds blockAt_ cleared and aborts.
  if ((at % kGranule) != 0 || blockAt_[at / kGranule] != (rounded | kBlockMark))
    HeapCorrupt("block given back with a wrong size");
  blockAt_[at / kGranule] = 0;
  --blockCount_;
  inUse_ -= rounded;
  POISON(base_ + at, rounded);
  // The block and its red zone rejoin the free space.
  MarkFree(at, rounded + kRedZone);
}

void Heap::Trim(void* p, uint32_t size, void* newStart, uint32_t newSize) {
  uint32_t at = OffsetOf(p);
  uint32_t newAt = OffsetOf(newStart);
  uint32_t rounded = Round8(size);
  newSize = Round8(newSize);
  // The new block must lie inside the old one, start on a granule and fit in what remains from its
  // start.
  if (!Contains(p) || (at % kGranule) != 0 || blockAt_[at / kGranule] != (rounded | kBlockMark) || newAt < at ||
      (newAt & 7u) || newAt + newSize > at + rounded)
    HeapCorrupt("bad trim");
  blockAt_[at / kGranule] = 0;
  blockAt_[newAt / kGranule] = newSize | kBlockMark;
  // blockCount_ is unchanged, since one block replaces another.
  inUse_ -= rounded - newSize;
  // The part in front becomes free; the part behind joins the old red zone,
  // of which the last 8 bytes stay the new block's red zone.
  POISON(base_ + at, newAt - at);
  MarkFree(at, newAt - at);
  uint32_t tail = at + rounded - (newAt + newSize);
  POISON(base_ + newAt + newSize, tail);
  // Take a 64-byte block at 0 trimmed to 24 bytes at 16. Then 0..16 becomes free, 40..48 is the
  // new red zone, and 48..72, up to the old red zone's end, becomes free.
  MarkFree(newAt + newSize + kRedZone, tail);
}

void Heap::Reset() {
  // Above the high-water mark nothing was ever unpoisoned, and no block or
  // free range starts there except the one that reaches the arena's end.
  POISON(base_, highWater_);
  uint32_t used = highWater_ / kGranule;
  // One granule more is cleared, because the free range left after the highest block starts at the
  // high-water mark: a high water of 96 clears granules 0 to 12.
  uint32_t clear = used < granules_ ? used + 1 : granules_;
  // freeHead_ is not cleared; its stale entries fail the freeAt_ check.
  std::memset(blockAt_.get(), 0, clear * sizeof(uint32_t));
  std::memset(freeAt_.get(), 0, clear * sizeof(uint32_t));
  std::memset(starts_.get(), 0, Words(clear) * sizeof(uint64_t));
  std::memset(summary_.get(), 0, Words(Words(clear)) * sizeof(uint64_t));
  highWater_ = 0;
  blockCount_ = 0;
  inUse_ = 0;
  lowest_ = 0;
  AddRange(0, size_);
}

namespace {
std::unique_ptr<Heap>& HeapSlot() {
  // Created on first use; ResetHeap can replace it.
  static std::unique_ptr<Heap> heap;
  return heap;
}
}  // namespace

Heap& TheHeap() {
  auto& slot = HeapSlot();
  // A first use without ResetHeap gets the default 16 MB arena.
  if (!slot) slot = std::make_unique<Heap>(Heap::kDefaultSize);
  return *slot;
}

void ResetHeap(uint32_t size) {
  auto& slot = HeapSlot();
  // The size is compared after rounding down to 16, as the constructor stores it, so 1000 and 992
  // reuse the same heap.
  if (slot && slot->Size() == (size & ~15u))
    slot->Reset();
  else
    slot = std::make_unique<Heap>(size);
}

void* HeapAllocOrDie(uint32_t size) {
  if (size == 0) return nullptr;
  void* p = TheHeap().Alloc(size);
  // A failed allocation goes to the run-time error handler with code 203.
  if (!p) RunError(203);
  return p;
}

// Goes through Heap::Free's checks, so a wrong size or pointer aborts.
void HeapFree(void* p, uint32_t size) { TheHeap().Free(p, size); }
