#include "xms/xms_driver.h"

#include "platform/registers.h"
#include "platform/xms_emulator.h"

bool XmsPresent = false;
FarPtr XmsEntry{0, 0};
uint8_t XmsError = 0;

void MoveRecord::Fill(uint32_t length, uint16_t sourceHandle, uint32_t sourceOffset, uint16_t destHandle,
                      uint32_t destOffset) {
  auto put32 = [this](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto put16 = [this](int at, uint16_t v) {
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put32(0, length);
  put16(4, sourceHandle);
  put32(6, sourceOffset);
  put16(10, destHandle);
  put32(12, destOffset);
}

namespace {
// A far call through XmsEntry. The driver reached is the one installed on
// interrupt 2Fh; a call without one answers "not implemented".
void CallDriver(Registers& r) {
  XmsDriverService* driver = XmsService();
  if (driver && (XmsEntry.segment || XmsEntry.offset)) {
    driver->Call(r);
  } else {
    r.ax = 0;
    r.set_bl(0x80);
  }
  XmsError = r.ax == 0 ? r.bl() : 0;
}
}  // namespace

bool XmsDetect() {
  Registers r;
  r.ax = 0x4300;
  if (XmsDriverService* d = XmsService()) d->Multiplex(r);
  if (r.al() != 0x80) {
    XmsEntry = {0, 0};
    XmsError = 0x80;
    return false;
  }
  r.ax = 0x4310;
  XmsService()->Multiplex(r);
  XmsEntry = {r.es, r.bx};
  XmsError = 0;
  return true;
}

uint16_t XmsAlloc(uint16_t sizeKB) {
  Registers r;
  r.set_ah(0x09);
  r.dx = sizeKB;
  CallDriver(r);
  return r.ax ? r.dx : 0;
}

bool XmsFree(uint16_t handle) {
  Registers r;
  r.set_ah(0x0A);
  r.dx = handle;
  CallDriver(r);
  return r.ax != 0;
}

bool XmsMove(uint32_t sourceOffset, uint16_t sourceHandle, uint32_t destOffset, uint16_t destHandle, uint32_t length) {
  MoveRecord record;
  record.Fill(length, sourceHandle, sourceOffset, destHandle, destOffset);
  realmode::Pin pin(record.bytes, sizeof record.bytes);
  Registers r;
  r.set_ah(0x0B);
  r.ds = pin.address().segment;
  r.si = pin.address().offset;
  CallDriver(r);
  return r.ax != 0;
}

bool XmsRealloc(uint16_t handle, uint16_t sizeKB) {
  Registers r;
  r.set_ah(0x0F);
  r.dx = handle;
  r.bx = sizeKB;
  CallDriver(r);
  return r.ax != 0;
}
