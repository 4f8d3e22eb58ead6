// A read-only stream over bytes in memory that it does not own. Reads that
// run past the end fill the whole request with zeros and set ReadBeyondEnd,
// as a file stream does; writes fail with AccessFailed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "container/stream.h"

class BytesStream : public Stream {
 public:
  // At most INT32_MAX bytes are seen.
  BytesStream(const uint8_t* data, size_t size);

  int32_t TellPos() override { return position_; }
  int32_t TellSize() override { return size_; }
  void Read(void* buffer, uint16_t count) override;
  void Seek(int32_t pos) override;
  void Truncate() override;
  void Write(const void* buffer, uint16_t count) override;

 private:
  const uint8_t* data_;
  int32_t size_;
  int32_t position_ = 0;
};
