/*
 * Wraps the XMS driver protocol in C++ calls that share three globals: a presence flag, the driver
 * entry point, and the last error code. XmsDetect fills the entry point through multiplex
 * functions 4300h and 4310h. Each service puts its function number in AH and its arguments in the
 * other registers, then goes through CallDriver, which sets XmsError from BL whenever the driver
 * returns AX = 0. XmsMove packs a MoveRecord and passes its pinned address in DS:SI.
 */
#include "xms/xms_driver.h"

#include "platform/little_endian.h"
#include "platform/registers.h"
#include "platform/xms_emulator.h"

bool XmsPresent = false;
FarPtr XmsEntry{0, 0};
uint8_t XmsError = 0;

void MoveRecord::Fill(uint32_t length, uint16_t sourceHandle, uint32_t sourceOffset, uint16_t destHandle,
                      uint32_t destOffset) {
  StoreU32(bytes, length);
  StoreU16(bytes + 4, sourceHandle);
  StoreU32(bytes + 6, sourceOffset);
  StoreU16(bytes + 10, destHandle);
  StoreU32(bytes + 12, destOffset);
}

namespace {
// A far call through XmsEntry. The driver reached is the one installed on
// interrupt 2Fh; a call without one answers "not implemented".
void CallDriver(Registers& r) {
  XmsDriverService* driver = XmsService();
  // A zero entry means detection has not succeeded, so the call is answered with the 0x80 failure
  // instead of reaching the driver.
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
  // AL = 80h from function 4300h signals that a driver is installed; in that case 4310h returns
  // the entry point in ES:BX.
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
  // On success the new handle comes back in DX; 0 stands for failure.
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
  // The record must keep its pinned address until the driver has read it, which is why the pin
  // outlives CallDriver.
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
