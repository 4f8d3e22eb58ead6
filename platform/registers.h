// The registers that a real-mode driver call passes and returns.
#pragma once
#include <cstdint>

// Each setter replaces one byte and keeps the other: with ax = 3456h, set_ah(12h) gives 1256h and
// set_al(78h) gives 3478h.
struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  uint8_t bl() const { return static_cast<uint8_t>(bx); }
  void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
};
