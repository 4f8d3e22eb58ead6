/*
 * Builds the base stream's little-endian values and strings on its abstract Read and Write, and
 * implements a file stream whose every operation is one or a few DOS file-service calls. It also
 * holds the length-prefixed string helpers and the heap helpers that keep a low-memory reserve. A
 * stream's status is sticky: once Error sets a status other than Ok, FileStream's operations do
 * nothing, reads give zeros and TellPos and TellSize give -1, so a caller can check the status
 * once after a series of calls.
 */
#include "container/stream.h"

#include <cstring>

#include "platform/dos_file.h"
#include "platform/heap.h"
#include "platform/little_endian.h"
#include "platform/runtime.h"

void* PersistentObject::operator new(size_t size) { return HeapAllocOrDie(static_cast<uint32_t>(size)); }

// HeapFree needs the block's size, which the sized delete passes on.
void PersistentObject::operator delete(void* p, size_t size) { HeapFree(p, static_cast<uint32_t>(size)); }

ShortString::ShortString(const std::string& s) {
  // Longer strings are cut to 255 characters, the most that one length byte can hold.
  size_t n = s.size() > 255 ? 255 : s.size();
  bytes[0] = static_cast<uint8_t>(n);
  std::memcpy(bytes + 1, s.data(), n);
}

PString NewPString(ConstPString s) {
  auto* p = static_cast<PString>(HeapAllocOrDie(s[0] + 1u));
  std::memcpy(p, s, s[0] + 1u);
  return p;
}

void DisposePString(PString s) {
  if (s) HeapFree(s, s[0] + 1u);
}

std::string FileNameOf(ConstPString name) {
  // A null name gives an empty string; longer names are cut to 79 characters.
  size_t n = name ? name[0] : 0;
  if (n > kMaxFileName) n = kMaxFileName;
  return name ? std::string(reinterpret_cast<const char*>(name + 1), n) : std::string();
}

// ---- Stream ----------------------------------------------------------------

void Stream::Error(int16_t code, int16_t detail) {
  status = code;
  errorDetail = detail;
}

void Stream::Flush() {}

void Stream::CopyBytes(Stream& source, int32_t count) {
  uint8_t buffer[1024];
  // The loop does not check either stream's status, so each stream's own status handling decides
  // what a failed piece does.
  while (count > 0) {
    uint16_t n = count > 1024 ? 1024 : static_cast<uint16_t>(count);
    source.Read(buffer, n);
    Write(buffer, n);
    count -= n;
  }
}

void Stream::WriteU16(uint16_t v) {
  uint8_t b[2];
  StoreU16(b, v);
  Write(b, 2);
}

void Stream::WriteU32(uint32_t v) {
  uint8_t b[4];
  StoreU32(b, v);
  Write(b, 4);
}

uint16_t Stream::ReadU16() {
  uint8_t b[2];
  Read(b, 2);
  return LoadU16(b);
}

uint32_t Stream::ReadU32() {
  uint8_t b[4];
  Read(b, 4);
  return LoadU32(b);
}

void Stream::WritePrefixedString(ConstPString s) {
  // A null string is written as length 0, like an empty one; ReadPrefixedString gives null for
  // both.
  if (!s) {
    uint8_t zero = 0;
    Write(&zero, 1);
    return;
  }
  Write(s, static_cast<uint16_t>(s[0] + 1));
}

PString Stream::ReadPrefixedString() {
  uint8_t n = 0;
  Read(&n, 1);
  if (n == 0) return nullptr;
  auto* p = static_cast<PString>(HeapAllocOrDie(n + 1u));
  p[0] = n;
  Read(p + 1, n);
  return p;
}

void Stream::WriteTerminatedString(const char* s) {
  size_t n = s ? std::strlen(s) : 0;
  // Only the 16-bit length and the characters are stored, without a terminating zero.
  WriteU16(static_cast<uint16_t>(n));
  if (n) Write(s, static_cast<uint16_t>(n));
}

char* Stream::ReadTerminatedString() {
  uint16_t n = ReadU16();
  // A length of 0 reads back as null, not as an empty string.
  if (n == 0) return nullptr;
  auto* p = static_cast<char*>(HeapAllocOrDie(n + 1u));
  Read(p, n);
  p[n] = 0;
  // Stored bytes may hold a zero of their own; the block is narrowed to the
  // string's length + 1 so that it is given back with exactly that size.
  size_t len = std::strlen(p);
  // Stored bytes "ab\0c" give n = 4 and len = 2, so the 5-byte block is cut to 3 bytes.
  if (len < n) TheHeap().Trim(p, n + 1u, p, static_cast<uint32_t>(len + 1));
  return p;
}

// ---- FileStream --------------------------------------------------------------

FileStream::FileStream(ConstPString name, uint16_t mode) { Open(FileNameOf(name), mode); }

FileStream::FileStream(const std::string& name, uint16_t mode) {
  Open(name.size() > kMaxFileName ? name.substr(0, kMaxFileName) : name, mode);
}

void FileStream::Open(const std::string& name, uint16_t mode) {
  name_ = name;
  uint16_t h = 0;
  uint16_t err;
  // The high byte of the mode chooses the DOS function, create or open, and for open the low byte
  // is passed on as the access mode.
  uint8_t function = static_cast<uint8_t>(mode >> 8);
  if (function == 0x3C)
    err = Dos().Create(name_, h);
  else if (function == 0x3D)
    err = Dos().Open(name_, static_cast<uint8_t>(mode & 0xFF), h);
  else
    err = dos::kInvalidFunction;
  if (err) {
    // handle is set to -1 so that the destructor closes nothing.
    Error(InitFailed, static_cast<int16_t>(err));
    handle = -1;
    return;
  }
  handle = static_cast<int16_t>(h);
}

FileStream::~FileStream() {
  if (handle != -1) Dos().Close(static_cast<uint16_t>(handle));
  handle = -1;
}

int32_t FileStream::TellPos() {
  if (status != Ok) return -1;
  int32_t pos = 0;
  uint16_t err = Dos().Seek(static_cast<uint16_t>(handle), dos::kFromCurrent, 0, pos);
  if (err) {
    Error(AccessFailed, static_cast<int16_t>(err));
    return -1;
  }
  return pos;
}

int32_t FileStream::TellSize() {
  if (status != Ok) return -1;
  int32_t here = 0, size = 0, back = 0;
  uint16_t h = static_cast<uint16_t>(handle);
  // The size comes from seeking to the end, and the saved position is then sought again, so a
  // successful call leaves the position unchanged.
  uint16_t err = Dos().Seek(h, dos::kFromCurrent, 0, here);
  if (!err) err = Dos().Seek(h, dos::kFromEnd, 0, size);
  if (!err) err = Dos().Seek(h, dos::kFromStart, here, back);
  if (err) {
    Error(AccessFailed, static_cast<int16_t>(err));
    return -1;
  }
  return size;
}

void FileStream::Read(void* buffer, uint16_t count) {
  if (status != Ok) {
    std::memset(buffer, 0, count);
    return;
  }
  uint16_t done = 0;
  uint16_t err = Dos().Read(static_cast<uint16_t>(handle), buffer, count, done);
  if (err) {
    Error(AccessFailed, static_cast<int16_t>(err));
    std::memset(buffer, 0, count);
  } else if (done < count) {
    Error(ReadBeyondEnd, 0);
    std::memset(buffer, 0, count);
  }
}

void FileStream::Seek(int32_t pos) {
  if (status != Ok) return;
  // A negative position is clamped to the start of the file.
  if (pos < 0) pos = 0;
  int32_t at = 0;
  uint16_t err = Dos().Seek(static_cast<uint16_t>(handle), dos::kFromStart, pos, at);
  if (err) Error(AccessFailed, static_cast<int16_t>(err));
}

void FileStream::Truncate() {
  if (status != Ok) return;
  uint16_t done = 0;
  // Uses the DOS convention that a write of zero bytes truncates the file at the current position.
  uint16_t err = Dos().Write(static_cast<uint16_t>(handle), nullptr, 0, done);
  if (err) Error(AccessFailed, static_cast<int16_t>(err));
}

void FileStream::Write(const void* buffer, uint16_t count) {
  if (status != Ok) return;
  uint16_t done = 0;
  uint16_t err = Dos().Write(static_cast<uint16_t>(handle), buffer, count, done);
  if (err)
    Error(AccessFailed, static_cast<int16_t>(err));
  else if (done < count)
    Error(CannotExpand, 0);
}

// ---- Heap helpers ------------------------------------------------------------

bool HeapReserveLow() {
  Heap& heap = TheHeap();
  // True when fewer than 256 paragraphs remain between the heap's top and its end.
  return heap.EndParagraph() - heap.TopParagraph() < kLowMemoryReserveParagraphs;
}

void* ReserveAlloc(uint16_t size) { return ReserveAllocBytes(size); }

void* ReserveAllocBytes(uint32_t size) {
  if (size == 0) return nullptr;
  // The block is allocated first and given back if that left the reserve low, so no allocation
  // here eats into the reserve.
  void* p = HeapAllocOrDie(size);
  if (HeapReserveLow()) {
    HeapFree(p, size);
    return nullptr;
  }
  return p;
}

void* AllocAligned(uint16_t size) {
  uint32_t rounded = (size + 7u) & ~7u;
  // The block with its 8 extra bytes must fit in 16 bits.
  if (rounded + 8 > 0xFFFF) return nullptr;
  auto* p = static_cast<uint8_t*>(ReserveAlloc(static_cast<uint16_t>(rounded + 8)));
  if (!p) return nullptr;
  Heap& heap = TheHeap();
  // Heap blocks begin on 8-byte boundaries, so a block is either aligned or
  // 8 bytes past a paragraph boundary: give back the 8 bytes not used.
  uint8_t* aligned = (heap.OffsetOf(p) & 15u) == 0 ? p : p + 8;
  // For size 20, rounded is 24 and the block 32 bytes; when p lies 8 bytes past a paragraph
  // boundary, the 24 bytes kept begin at p + 8.
  heap.Trim(p, rounded + 8, aligned, rounded);
  return aligned;
}
