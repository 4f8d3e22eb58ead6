// A read-only stream over bytes in memory that it does not own, and one
// over bytes that it holds itself. Reads that run past the end fill the whole
// request with zeros and set ReadBeyondEnd, as a file stream does; writes
// fail with AccessFailed. And a write-only stream that collects a record's
// bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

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

namespace bytes_stream_detail {
struct HeldBytes {
  std::vector<uint8_t> bytes;
};
}  // namespace bytes_stream_detail

// A BytesStream over bytes that it holds (a file read whole, a BMP file made
// in memory), for a format object that owns its stream.
class HeldBytesStream : private bytes_stream_detail::HeldBytes, public BytesStream {
 public:
  explicit HeldBytesStream(std::vector<uint8_t> held)
      : HeldBytes{std::move(held)}, BytesStream(bytes.data(), bytes.size()) {}
};

// Collects what is written to it, in order, at the end of a byte vector that
// it does not own: the bytes of a record made in memory. Reads, and seeks
// anywhere but to the end, fail with AccessFailed.
class RecordStream : public Stream {
 public:
  explicit RecordStream(std::vector<uint8_t>& out) : out_(out) {}
  int32_t TellPos() override { return static_cast<int32_t>(out_.size()); }
  int32_t TellSize() override { return static_cast<int32_t>(out_.size()); }
  void Read(void* buffer, uint16_t count) override;
  void Seek(int32_t pos) override;
  void Truncate() override {}
  void Write(const void* buffer, uint16_t count) override;

 private:
  std::vector<uint8_t>& out_;
};
