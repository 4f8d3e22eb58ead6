// The XMS driver interface: detection through interrupt 2Fh and the services
// that the XMS stream needs. Each service after detection sets XmsError: 0 on
// success, the driver's BL code on failure.
#pragma once
#include <cstdint>

#include "platform/real_mode.h"

extern bool XmsPresent;
extern FarPtr XmsEntry;
extern uint8_t XmsError;

// The 16-byte block that the move service passes in DS:SI (little-endian):
// length (4), source handle (2), source offset (4), destination handle (2),
// destination offset (4). With handle 0 an offset is a segment:offset pointer.
struct MoveRecord {
  uint8_t bytes[16];
  void Fill(uint32_t length, uint16_t sourceHandle, uint32_t sourceOffset, uint16_t destHandle, uint32_t destOffset);
};

bool XmsDetect();
uint16_t XmsAlloc(uint16_t sizeKB);
bool XmsFree(uint16_t handle);
bool XmsMove(uint32_t sourceOffset, uint16_t sourceHandle, uint32_t destOffset, uint16_t destHandle, uint32_t length);
bool XmsRealloc(uint16_t handle, uint16_t sizeKB);
