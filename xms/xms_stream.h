// A byte stream in one XMS block. The block is the stream's size rounded up to
// whole kilobytes; every driver move has an even length, and a byte at an odd
// edge goes through a 2-byte bounce word. Unlike the file and memory streams,
// a failed XMS stream leaves a read buffer untouched and still answers
// TellPos and TellSize.
#pragma once
#include <cstdint>

#include "container/stream.h"

class XmsBlockStream : public Stream {
 public:
  int32_t size = 0;
  int32_t position = 0;
  uint16_t blockKB = 0;
  uint16_t handle = 0;

  // nullptr when no XMS driver is present.
  static XmsBlockStream* Create(int32_t initialSize);
  ~XmsBlockStream() override;

  int32_t TellPos() override { return position; }
  int32_t TellSize() override { return size; }
  void Read(void* buffer, uint16_t count) override;
  void Seek(int32_t pos) override { position = pos; }
  void Truncate() override;
  void Write(const void* buffer, uint16_t count) override;

 private:
  explicit XmsBlockStream(int32_t initialSize);
};

// Whole kilobytes that hold n bytes (16 bits).
uint16_t KilobytesFor(int64_t n);
