/*
 * Implements a Stream over a single XMS block that is resized as the data grows or is truncated.
 * Reads and writes pass the caller's buffer to the driver through a pin for each move, with handle
 * 0 marking conventional memory. Each driver move covers an even number of bytes; a byte at an odd
 * start or end is read together with its neighbour into a 2-byte bounce buffer. A failed driver
 * call sets the stream's error status, after which Read, Write and Truncate do nothing.
 */
#include "xms/xms_stream.h"

#include <cstring>

#include "platform/real_mode.h"
#include "xms/xms_driver.h"

uint16_t KilobytesFor(int64_t n) {
  if (n <= 0) return 0;
  // Rounds up: 1025 bytes become 1 + 1 = 2 KB, and any non-positive count needs 0 KB.
  return static_cast<uint16_t>(n / 1024 + (n % 1024 != 0));
}

namespace {
// Moves between a block and this process's memory: the buffer is given to
// the driver as a segment:offset pointer for the one call.
void MoveOut(uint16_t handle, uint32_t offset, void* to, uint32_t length) {
  realmode::Pin pin(to, length);
  XmsMove(offset, handle, pin.address().Packed(), 0, length);
}
void MoveIn(uint16_t handle, uint32_t offset, const void* from, uint32_t length) {
  realmode::Pin pin(const_cast<void*>(from), length);
  XmsMove(pin.address().Packed(), 0, offset, handle, length);
}
}  // namespace

XmsBlockStream* XmsBlockStream::Create(int32_t initialSize) {
  if (!XmsPresent) return nullptr;
  return new XmsBlockStream(initialSize);
}

XmsBlockStream::XmsBlockStream(int32_t initialSize) {
  size = initialSize;
  position = 0;
  blockKB = KilobytesFor(initialSize);
  handle = XmsAlloc(blockKB);
  // On a refused allocation the requested size is kept but the block counts as empty, so later
  // size checks never trust a block that does not exist.
  if (XmsError != 0) {
    blockKB = 0;
    Error(InitFailed, XmsError);
  }
}

XmsBlockStream::~XmsBlockStream() { XmsFree(handle); }

void XmsBlockStream::Read(void* buffer, uint16_t count) {
  if (status != Ok) return;
  // Reading past the end zeroes the whole buffer before setting the error.
  if (static_cast<int64_t>(position) + count > size) {
    std::memset(buffer, 0, count);
    Error(ReadBeyondEnd, XmsError);
    return;
  }
  // A request of no bytes at an odd position moves nothing.
  if (count == 0 && (position & 1)) return;
  auto* out = static_cast<uint8_t*>(buffer);
  uint8_t bounce[2];
  uint32_t pos = static_cast<uint32_t>(position);
  // Odd start: the word at pos - 1 is fetched and its high byte kept; e.g. position 3 reads offset
  // 2 and moves on to 4 with one byte fewer.
  if (pos & 1) {
    MoveOut(handle, pos - 1, bounce, 2);
    out[0] = bounce[1];
    ++pos;
    ++position;
    --count;
    ++out;
  }
  MoveOut(handle, pos, out, count & ~1u);
  if (count & 1) {
    // Odd tail: the last byte is the low byte of the word at pos + count - 1, an even offset
    // because pos is even at this point.
    MoveOut(handle, pos + count - 1, bounce, 2);
    out[count - 1] = bounce[0];
  }
  if (XmsError != 0) {
    Error(ReadBeyondEnd, XmsError);
    return;
  }
  // position was already advanced for an odd-start byte, so only the remaining count is added
  // here.
  position += count;
}

void XmsBlockStream::Write(const void* buffer, uint16_t count) {
  if (status != Ok) return;
  int64_t newEnd = static_cast<int64_t>(position) + count;
  uint16_t neededKB = KilobytesFor(newEnd);
  // 65535 KB is the largest size a 16-bit kilobyte count can describe.
  if (newEnd > 65535LL * 1024 || position < 0) {
    // Past what a 16-bit kilobyte count can describe, or before the start.
    Error(CannotExpand, 0);
    return;
  }
  // The block only grows here; it shrinks only through Truncate.
  if (neededKB > blockKB) {
    XmsRealloc(handle, neededKB);
    if (XmsError != 0) {
      Error(CannotExpand, XmsError);
      return;
    }
    blockKB = neededKB;
  }
  if (newEnd > size) size = static_cast<int32_t>(newEnd);
  if (count == 0 && (position & 1)) return;
  auto* in = static_cast<const uint8_t*>(buffer);
  uint8_t bounce[2];
  uint32_t pos = static_cast<uint32_t>(position);
  if (pos & 1) {
    // Read-modify-write: only the odd byte changes, while its even neighbour is written back
    // unchanged.
    MoveOut(handle, pos - 1, bounce, 2);
    bounce[1] = in[0];
    MoveIn(handle, pos - 1, bounce, 2);
    ++pos;
    ++position;
    --count;
    ++in;
  }
  MoveIn(handle, pos, in, count & ~1u);
  if (count & 1) {
    MoveOut(handle, pos + count - 1, bounce, 2);
    bounce[0] = in[count - 1];
    MoveIn(handle, pos + count - 1, bounce, 2);
  }
  if (XmsError != 0) {
    Error(CannotExpand, XmsError);
    return;
  }
  position += count;
}

void XmsBlockStream::Truncate() {
  if (status != Ok) return;
  // The block is cut to the kilobytes that position needs, so truncating at 10 keeps 1 KB and its
  // existing bytes.
  uint16_t newKB = KilobytesFor(position);
  XmsRealloc(handle, newKB);
  if (XmsError != 0) {
    Error(AccessFailed, XmsError);
    return;
  }
  size = position;
  blockKB = newKB;
}
