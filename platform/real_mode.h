// Real-mode addresses for the emulated drivers: a segment:offset pair names
// memory of this process through a table of mapped regions, and the
// interrupt-vector table holds the vectors that drivers install.
#pragma once
#include <cstddef>
#include <cstdint>

struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;
  uint32_t Packed() const { return (static_cast<uint32_t>(segment) << 16) | offset; }
  static FarPtr FromPacked(uint32_t v) { return {static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v)}; }
};

namespace realmode {
// Maps `length` bytes (at most 65536) of host memory at segment:0000. A
// segment may hold one region; mapping again replaces it.
void Map(uint16_t segment, uint8_t* memory, uint32_t length);
void Unmap(uint16_t segment);
// The host address of `length` bytes at `address`, or nullptr when they do
// not lie inside one mapped region.
uint8_t* Resolve(FarPtr address, uint32_t length);

// Maps a caller's buffer for the duration of one driver call; the segment is
// taken from a range kept for this use.
class Pin {
 public:
  Pin(void* memory, uint32_t length);
  ~Pin();
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;
  FarPtr address() const { return {segment_, 0}; }

 private:
  uint16_t segment_;
};

// DOS functions 25h / 35h: set and get an interrupt vector.
void SetVector(uint8_t number, FarPtr vector);
FarPtr GetVector(uint8_t number);
}  // namespace realmode
