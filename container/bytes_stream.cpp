/*
 * Implements a read-only stream over borrowed bytes and a write-only stream that appends each
 * write to a caller's vector.
 */
#include "container/bytes_stream.h"

#include <cstring>

BytesStream::BytesStream(const uint8_t* data, size_t size)
    : data_(data), size_(size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size)) {}

void BytesStream::Read(void* buffer, uint16_t count) {
  if (count == 0) return;
  // The 64-bit sum cannot overflow: with size 10, position 8 and count 4, the end is 12 > 10, so
  // all four bytes read as zero and position moves to the end.
  if (status != Ok || static_cast<int64_t>(position_) + count > size_) {
    std::memset(buffer, 0, count);
    if (status == Ok) Error(ReadBeyondEnd, 0);
    position_ = size_;
    return;
  }
  std::memcpy(buffer, data_ + position_, count);
  position_ += count;
}

void BytesStream::Seek(int32_t pos) {
  if (status != Ok) return;
  position_ = pos < 0 ? 0 : pos;
}

void BytesStream::Truncate() { Error(AccessFailed, 0); }

void BytesStream::Write(const void*, uint16_t) { Error(AccessFailed, 0); }

void RecordStream::Read(void* buffer, uint16_t count) {
  std::memset(buffer, 0, count);
  Error(AccessFailed, 0);
}

void RecordStream::Seek(int32_t pos) {
  // The only seek accepted is to the current end, the append point.
  if (static_cast<size_t>(pos) != out_.size()) Error(AccessFailed, 0);
}

void RecordStream::Write(const void* buffer, uint16_t count) {
  if (status != Ok) return;
  const auto* b = static_cast<const uint8_t*>(buffer);
  out_.insert(out_.end(), b, b + count);
}
