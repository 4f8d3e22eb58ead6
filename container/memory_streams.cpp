/*
 * Provides two growable streams: one in pages of expanded memory reached through interrupt 67h,
 * one in heap blocks recorded by paragraph offset. Both move data through MovePieces, which splits
 * each transfer where a page or block ends and asks a locator for the address and remaining room
 * of each position. The EMS stream caches the last mapped handle and page in a static record
 * shared by all instances, so allocating, shrinking or releasing a handle must forget any cached
 * page that is affected. Failed reads zero the caller's buffer, and writes grow the stream.
 */
#include "container/memory_streams.h"

#include <cstring>

#include "platform/ems_emulator.h"
#include "platform/heap.h"
#include "platform/real_mode.h"

namespace {
// Interrupt 67h; without a driver no function is answered.
void Ems(Registers& r) {
  if (EmsDriverService* d = EmsService())
    d->Interrupt67(r);
  else
    r.set_ah(emscode::kUndefinedFunction);
}

// A driver counts as present when the segment of the 67h vector holds the eight-character device
// name at offset 10; an unresolvable address counts as absent.
bool EmsDriverPresent() {
  FarPtr vector = realmode::GetVector(0x67);
  const uint8_t* name = realmode::Resolve({vector.segment, 10}, 8);
  return name && std::memcmp(name, "EMMXXXX0", 8) == 0;
}

// Rounds up: 2049 bytes in units of 2048 give 2 units, and 0 gives 0.
int32_t PagesFor(int64_t bytes, int64_t unit) { return static_cast<int32_t>((bytes + unit - 1) / unit); }

// Moves count bytes between the caller's buffer and a store split into
// pieces, from `position` on. `locate`(p, address, room) finds byte p and the
// room left in its piece and gives 0 or an error code; the first error ends
// the move and is returned. `position` advances by each piece moved.
template <class Locate>
uint8_t MovePieces(int32_t& position, uint8_t* caller, uint32_t count, bool toCaller, Locate locate) {
  // With 1024-byte blocks, position 1000 and count 100, the first piece is 24 bytes and the second
  // is 76.
  while (count > 0) {
    uint8_t* at;
    int32_t room;
    // On an error, position has already advanced past the pieces moved before it.
    if (uint8_t err = locate(position, at, room)) return err;
    uint32_t piece = static_cast<uint32_t>(room) < count ? static_cast<uint32_t>(room) : count;
    if (toCaller)
      std::memcpy(caller, at, piece);
    else
      std::memcpy(at, caller, piece);
    caller += piece;
    count -= piece;
    position += static_cast<int32_t>(piece);
  }
  return 0;
}
}  // namespace

// ---- EmsPageStream -----------------------------------------------------------------

EmsPageStream::Shared EmsPageStream::shared;

// Gets the page frame segment (41h) and the driver version (46h). Drivers below version 4.0 cannot
// resize a handle later, so they get up to the maximum at once: the free pages, but at least the
// minimum. Newer drivers start at the minimum and grow.
EmsPageStream::EmsPageStream(int32_t minSize, int32_t maxSize) {
  if (!EmsDriverPresent()) {
    Error(InitFailed, -1);
    return;
  }
  Registers r;
  r.set_ah(0x41);
  Ems(r);
  shared.frameSegment = r.bx;
  r = Registers{};
  r.set_ah(0x46);
  Ems(r);
  shared.version = r.al();
  int32_t minPages = PagesFor(minSize < 0 ? 0 : minSize, kPageSize);
  int32_t pages = minPages;
  if (shared.version < 0x40) {
    int32_t maxPages = PagesFor(maxSize < 0 ? 0 : maxSize, kPageSize);
    r = Registers{};
    r.set_ah(0x42);
    Ems(r);
    int32_t freePages = r.bx;
    pages = freePages < maxPages ? freePages : maxPages;
    if (pages < minPages) pages = minPages;
  }
  r = Registers{};
  r.set_ah(0x43);
  // BX is 16 bits, so the request is clamped to 0xFFFF pages.
  r.bx = static_cast<uint16_t>(pages > 0xFFFF ? 0xFFFF : pages);
  Ems(r);
  // Handle -1 tells the destructor there is nothing to release.
  if (r.ah() != 0) {
    Error(InitFailed, r.ah());
    handle = -1;
    pageCount = 0;
    return;
  }
  handle = static_cast<int16_t>(r.dx);
  pageCount = r.bx;
  // A handle number given out again must not find its page taken as mapped.
  ForgetPagesFrom(handle, 0);
}

// The cache is cleared only when it holds this handle's page at or above firstPage.
void EmsPageStream::ForgetPagesFrom(int16_t h, int32_t firstPage) {
  if (shared.lastHandle == h && shared.lastPage >= firstPage) ForgetLastMapping();
}

EmsPageStream::~EmsPageStream() {
  if (handle != -1) {
    Registers r;
    r.set_ah(0x45);
    r.dx = static_cast<uint16_t>(handle);
    Ems(r);
    ForgetPagesFrom(handle, 0);
  }
}

// Maps the logical page into physical page 0 (function 44h, AL 0) unless the shared cache already
// holds it. Room is the rest of that page.
uint8_t EmsPageStream::Map(int32_t p, uint8_t*& address, int32_t& room) {
  auto page = static_cast<int16_t>(p / kPageSize);
  int32_t offset = p % kPageSize;
  room = kPageSize - offset;
  if (shared.lastHandle != handle || shared.lastPage != page) {
    Registers r;
    r.set_ah(0x44);
    r.set_al(0);
    r.bx = static_cast<uint16_t>(page);
    r.dx = static_cast<uint16_t>(handle);
    Ems(r);
    if (r.ah() != 0) return r.ah();
    shared.lastHandle = handle;
    shared.lastPage = page;
  }
  address = realmode::Resolve({shared.frameSegment, static_cast<uint16_t>(offset)}, static_cast<uint32_t>(room));
  return address ? 0 : emscode::kPhysicalPageRange;
}

// Reallocation (51h) exists only from version 4.0; older drivers get kUndefinedFunction, so Write
// cannot grow past the pages allocated at construction.
uint8_t EmsPageStream::Resize(uint16_t pages) {
  if (shared.version < 0x40) return emscode::kUndefinedFunction;
  Registers r;
  r.set_ah(0x51);
  r.bx = pages;
  r.dx = static_cast<uint16_t>(handle);
  Ems(r);
  if (r.ah() != 0) return r.ah();
  pageCount = pages;
  // A page that the handle no longer has is no longer in the frame; a later
  // growth gives the handle a new page under the same number.
  ForgetPagesFrom(handle, pages);
  return 0;
}

// Both queries give -1 once any error is set.
int32_t EmsPageStream::TellPos() { return status == Ok ? position : -1; }
int32_t EmsPageStream::TellSize() { return status == Ok ? size : -1; }

void EmsPageStream::Read(void* buffer, uint16_t count) {
  if (status != Ok || static_cast<int64_t>(position) + count > size) {
    if (status == Ok) Error(ReadBeyondEnd, 0);
    std::memset(buffer, 0, count);
    return;
  }
  auto map = [this](int32_t p, uint8_t*& at, int32_t& room) { return Map(p, at, room); };
  // If mapping fails partway, the whole buffer is zeroed, although position has moved by the
  // pieces already read.
  if (uint8_t err = MovePieces(position, static_cast<uint8_t*>(buffer), count, true, map)) {
    Error(AccessFailed, err);
    std::memset(buffer, 0, count);
  }
}

void EmsPageStream::Write(const void* buffer, uint16_t count) {
  if (status != Ok) return;
  int64_t end = static_cast<int64_t>(position) + count;
  // A page count beyond 0xFFFF cannot be put in BX, so the write fails before any resize.
  int32_t needed = PagesFor(end, kPageSize);
  if (needed > 0xFFFF) {
    Error(CannotExpand, emscode::kTooManyPagesTotal);
    return;
  }
  if (needed > pageCount) {
    uint8_t err = Resize(static_cast<uint16_t>(needed));
    if (err) {
      Error(CannotExpand, err);
      return;
    }
  }
  auto map = [this](int32_t p, uint8_t*& at, int32_t& room) { return Map(p, at, room); };
  auto* in = static_cast<uint8_t*>(const_cast<void*>(buffer));
  if (uint8_t err = MovePieces(position, in, count, false, map)) {
    Error(CannotExpand, err);
    return;
  }
  // Size grows only when a write ends past it; overwriting inside the stream leaves it unchanged.
  if (position > size) size = position;
}

void EmsPageStream::Truncate() {
  if (status != Ok) return;
  if (shared.version >= 0x40) {
    // From version 4.0 the handle shrinks to the pages that cover position; older drivers keep
    // their pages and only the size changes.
    uint8_t err = Resize(static_cast<uint16_t>(PagesFor(position, kPageSize)));
    if (err) {
      Error(AccessFailed, err);
      return;
    }
  }
  size = position;
}

// ---- HeapStream ----------------------------------------------------------------------

HeapStream::HeapStream(int32_t limit, uint16_t blockSizeArg) {
  // A block size of 0 means 2048.
  blockSize = blockSizeArg == 0 ? 2048 : blockSizeArg;
  // Every block for the limit is allocated now: limit 5000 with 1024-byte blocks gives 5. Resize
  // caps the count at kMaxBlocks and still succeeds, so size can exceed the blocks held.
  if (!Resize(PagesFor(limit < 0 ? 0 : limit, blockSize))) {
    Error(InitFailed, 0);
    size = 0;
  } else {
    size = limit;
  }
  position = 0;
}

HeapStream::~HeapStream() { Resize(0); }

// Entries are heap offsets shifted right by 4, so shifting back by 4 gives the block's heap
// offset.
uint8_t* HeapStream::Block(uint32_t i) const { return TheHeap().AtOffset(blockList[i] << 4); }

// Never fails; room is the rest of the block.
uint8_t HeapStream::Locator::operator()(int32_t p, uint8_t*& at, int32_t& room) const {
  auto offset = static_cast<uint32_t>(p) % stream->blockSize;
  at = stream->Block(static_cast<uint32_t>(p) / stream->blockSize) + offset;
  room = static_cast<int32_t>(stream->blockSize - offset);
  return 0;
}

// The new list is built first, and the old list is freed only once every new block is allocated,
// so a failure leaves the stream unchanged.
bool HeapStream::Resize(int64_t n) {
  if (n > kMaxBlocks) n = kMaxBlocks;
  // The same count needs no work.
  if (n == blockCount) return true;
  uint32_t* list = nullptr;
  if (n > 0) {
    list = static_cast<uint32_t*>(ReserveAllocBytes(static_cast<uint32_t>(n * sizeof(uint32_t))));
    if (!list) return false;
  }
  uint32_t keep = static_cast<uint32_t>(n < blockCount ? n : blockCount);
  if (keep) std::memcpy(list, blockList, keep * sizeof(uint32_t));
  if (n < blockCount) {
    for (uint32_t i = static_cast<uint32_t>(n); i < blockCount; ++i) HeapFree(Block(i), blockSize);
  } else {
    for (uint32_t i = blockCount; i < n; ++i) {
      void* block = AllocAligned(blockSize);
      if (!block) {
        // The new blocks go back and the stream keeps its old list.
        for (uint32_t j = blockCount; j < i; ++j) HeapFree(TheHeap().AtOffset(list[j] << 4), (blockSize + 7u) & ~7u);
        HeapFree(list, static_cast<uint32_t>(n * sizeof(uint32_t)));
        return false;
      }
      list[i] = TheHeap().OffsetOf(block) >> 4;
    }
  }
  // There is an old list to free only when blocks were held.
  if (blockCount) HeapFree(blockList, blockCount * static_cast<uint32_t>(sizeof(uint32_t)));
  blockList = list;
  blockCount = static_cast<uint16_t>(n);
  return true;
}

int32_t HeapStream::TellPos() { return status == Ok ? position : -1; }
int32_t HeapStream::TellSize() { return status == Ok ? size : -1; }

void HeapStream::Read(void* buffer, uint16_t count) {
  // A size beyond the blocks held (a limit past the list's reach) reads as
  // the end of the stream.
  int64_t end = static_cast<int64_t>(position) + count;
  if (status != Ok || end > size || end > static_cast<int64_t>(blockCount) * blockSize) {
    if (status == Ok) Error(ReadBeyondEnd, 0);
    std::memset(buffer, 0, count);
    return;
  }
  // The result is ignored because Locator never reports an error.
  MovePieces(position, static_cast<uint8_t*>(buffer), count, true, Locator{this});
}

void HeapStream::Write(const void* buffer, uint16_t count) {
  if (status != Ok) return;
  // Position 1000 with count 100 and 1024-byte blocks needs 2 blocks.
  int64_t needed = PagesFor(static_cast<int64_t>(position) + count, blockSize);
  // A stream never reaches past its block list: more blocks than a list can
  // hold cannot be had.
  if (needed > kMaxBlocks || (needed > blockCount && !Resize(needed))) {
    Error(CannotExpand, 0);
    return;
  }
  MovePieces(position, static_cast<uint8_t*>(const_cast<void*>(buffer)), count, false, Locator{this});
  if (position > size) size = position;
}

void HeapStream::Truncate() {
  if (status != Ok) return;
  // Blocks past position are freed: position 3000 with 1024-byte blocks keeps 3.
  if (!Resize(PagesFor(position, blockSize))) {
    Error(AccessFailed, 0);
    return;
  }
  size = position;
}
