// Streams in memory: EmsPageStream keeps its bytes in 16 KB pages of
// expanded memory, mapped one at a time into physical page 0 of the page
// frame; HeapStream keeps them in equal 16-byte-aligned heap blocks. Byte p
// of a heap stream lies in block p div blockSize at offset p mod blockSize.
#pragma once
#include <cstdint>

#include "container/stream.h"

class EmsPageStream : public Stream {
 public:
  static constexpr int32_t kPageSize = 16384;
  int16_t handle = -1;
  uint16_t pageCount = 0;
  int32_t size = 0;
  int32_t position = 0;

  EmsPageStream(int32_t minSize, int32_t maxSize);
  ~EmsPageStream() override;

  int32_t TellPos() override;
  int32_t TellSize() override;
  void Read(void* buffer, uint16_t count) override;
  void Seek(int32_t pos) override { position = pos < 0 ? 0 : pos; }
  void Truncate() override;
  void Write(const void* buffer, uint16_t count) override;

  // The state shared by all EMS streams.
  struct Shared {
    uint16_t frameSegment = 0;
    uint8_t version = 0;
    int16_t lastHandle = -1;
    int16_t lastPage = -1;
  };
  static Shared shared;
  // Makes the next access of any EMS stream map its page again (the driver
  // was reset, or its pages were mapped by someone else).
  static void ForgetLastMapping() { shared.lastHandle = shared.lastPage = -1; }

 private:
  // Forgets the last mapped pair when it names a page of `h` from `firstPage`
  // on: such a page was released, or belongs to a handle given out anew.
  static void ForgetPagesFrom(int16_t h, int32_t firstPage);
  // Maps the page that holds byte p; returns the driver status (0 on
  // success) and the byte's address and the room left in its page.
  uint8_t Map(int32_t p, uint8_t*& address, int32_t& room);
  uint8_t Resize(uint16_t pages);
};

class HeapStream : public Stream {
 public:
  static constexpr uint16_t kMaxBlocks = 16384;
  uint16_t blockCount = 0;
  // Entry i is the paragraph number of block i, counted from the heap's
  // start (32-bit here, since the heap may pass 1 MB).
  uint32_t* blockList = nullptr;
  uint16_t blockSize = 0;
  int32_t size = 0;
  int32_t position = 0;

  HeapStream(int32_t limit, uint16_t blockSize);
  ~HeapStream() override;

  int32_t TellPos() override;
  int32_t TellSize() override;
  void Read(void* buffer, uint16_t count) override;
  void Seek(int32_t pos) override { position = pos < 0 ? 0 : pos; }
  void Truncate() override;
  void Write(const void* buffer, uint16_t count) override;

 private:
  bool Resize(int64_t blocks);
  uint8_t* Block(uint32_t i) const;
  // Finds byte p in its block (for the piece-by-piece moves).
  struct Locator {
    const HeapStream* stream;
    uint8_t operator()(int32_t p, uint8_t*& at, int32_t& room) const;
  };
};
