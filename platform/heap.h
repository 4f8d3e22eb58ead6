// The run-time heap: one arena of a settable size, carved into blocks that
// begin on 8-byte boundaries. Like a real-mode heap it keeps a "top" (the end
// of the highest block in use) and an "end" (the end of the arena), and blocks
// are given back with their size. Every block is followed by an 8-byte red
// zone; free space and red zones are poisoned for AddressSanitizer. A block
// reads as zeros when it is handed out, whatever an earlier block left there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

class Heap {
 public:
  static constexpr uint32_t kRedZone = 8;
  static constexpr uint32_t kDefaultSize = 16u << 20;

  explicit Heap(uint32_t size);
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // A block of `size` bytes (rounded up to 8), all zero, or nullptr when no
  // free range holds it. A size of 0 gives nullptr without allocating.
  void* Alloc(uint32_t size);
  // Gives back a block exactly as it was allocated (same pointer, same size).
  void Free(void* p, uint32_t size);
  // Narrows a block of `size` bytes at `p` to `newSize` bytes at `newStart`
  // (inside it, both on 8-byte boundaries); the cut parts become free.
  void Trim(void* p, uint32_t size, void* newStart, uint32_t newSize);
  // Drops every block at once: the whole arena is free again. Only the part
  // that blocks have ever reached is poisoned again, so the cost follows what
  // was used, not the arena's size.
  void Reset();

  // Paragraph (16-byte unit) numbers, counted from the arena's start.
  uint32_t TopParagraph() const { return Top() >> 4; }
  uint32_t EndParagraph() const { return size_ >> 4; }
  uint32_t Top() const;
  uint32_t Size() const { return size_; }
  // The largest block that one allocation can still get.
  uint32_t MaxAvail() const;
  // Bytes in blocks that are in use (red zones excluded).
  uint32_t BytesInUse() const { return inUse_; }
  uint32_t BlocksInUse() const { return blockCount_; }
  // The end of the highest range (block and red zone) handed out since the
  // arena was made or last reset.
  uint32_t HighWater() const { return highWater_; }

  bool Contains(const void* p) const;
  uint32_t OffsetOf(const void* p) const;
  uint8_t* AtOffset(uint32_t offset) const { return base_ + offset; }

 private:
  // The arena is kept in granules of 8 bytes. Bookkeeping lives in tables
  // indexed by granule, so that no allocation or release of a block
  // allocates anything itself:
  //   blockAt_[g]  the rounded size of the block that starts at granule g,
  //                with kBlockMark set; 0 where no block starts;
  //   freeAt_[g]   the length of the free range that starts at granule g;
  //                0 where none starts;
  //   freeHead_[g] for the last granule of a free range, its first granule
  //                (checked against freeAt_ before it is trusted);
  //   starts_      one bit per granule where a free range of two granules
  //                or more starts (one granule holds no block), and
  //   summary_     one bit per word of starts_ that has a bit set; together
  //                they find free ranges in address order.
  static constexpr uint32_t kBlockMark = 0x80000000u;
  void MarkFree(uint32_t offset, uint32_t length);
  void AddRange(uint32_t granule, uint32_t length);
  void RemoveRange(uint32_t granule);
  // The first granule at or after `from` where a free range that can hold a
  // block starts, or the granule count when none does.
  uint32_t NextRange(uint32_t from) const;

  struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
  };
  template <class T>
  using Table = std::unique_ptr<T[], FreeDeleter>;

  uint8_t* raw_ = nullptr;
  uint8_t* base_ = nullptr;
  uint32_t size_ = 0;
  uint32_t granules_ = 0;
  uint32_t inUse_ = 0;
  uint32_t blockCount_ = 0;
  uint32_t highWater_ = 0;
  uint32_t lowest_ = 0;  // no free range that can hold a block starts below
  Table<uint32_t> blockAt_, freeAt_, freeHead_;
  Table<uint64_t> starts_, summary_;
  uint32_t startWords_ = 0, summaryWords_ = 0;
};

// The process's heap. Every object, string, list array and buffer of the
// system comes from it.
Heap& TheHeap();
// Gives the process a fresh heap of `size` bytes (tests and start-up): a heap
// of that size already in place is reset, any other is replaced. Nothing may
// still be used from the old one.
void ResetHeap(uint32_t size);

// Allocation that stops the program with run-time error 203 when the heap
// cannot supply the block. A size of 0 gives nullptr.
void* HeapAllocOrDie(uint32_t size);
void HeapFree(void* p, uint32_t size);
