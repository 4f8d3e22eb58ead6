// An extended-memory manager that answers like a driver of the published
// XMS 3.0 specification: the multiplex interrupt 2Fh (4300h installation
// check, 4310h entry point) and the far-call functions 09h allocate, 0Ah free,
// 0Bh move and 0Fh reallocate. Success returns AX=0001h; failure AX=0000h
// with the error code in BL. A new block, and the part that a reallocation
// adds to one, read as zeros.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "platform/real_mode.h"
#include "platform/registers.h"

namespace xmscode {
constexpr uint8_t kNotImplemented = 0x80;
constexpr uint8_t kOutOfMemory = 0xA0;
constexpr uint8_t kOutOfHandles = 0xA1;
constexpr uint8_t kInvalidHandle = 0xA2;
constexpr uint8_t kInvalidSourceHandle = 0xA3;
constexpr uint8_t kInvalidSourceOffset = 0xA4;
constexpr uint8_t kInvalidDestHandle = 0xA5;
constexpr uint8_t kInvalidDestOffset = 0xA6;
constexpr uint8_t kInvalidLength = 0xA7;
constexpr uint8_t kBlockLocked = 0xAB;
}  // namespace xmscode

class XmsDriverService {
 public:
  virtual ~XmsDriverService() = default;
  virtual void Multiplex(Registers& r) = 0;  // interrupt 2Fh
  virtual void Call(Registers& r) = 0;       // far call to the entry point
};

class EmulatedXms : public XmsDriverService {
 public:
  static constexpr FarPtr kEntry{0xF000, 0x0100};

  explicit EmulatedXms(uint32_t totalKB = 16384, int handles = 32);
  void Multiplex(Registers& r) override;
  void Call(Registers& r) override;

  // The next call of `function` fails with `code`.
  void RefuseNext(uint8_t function, uint8_t code) { refusals_[function] = code; }

  struct Move {
    uint32_t length;
    uint16_t sourceHandle;
    uint32_t sourceOffset;
    uint16_t destHandle;
    uint32_t destOffset;
  };
  // Every move request and every function called, in order, while keepLog.
  bool keepLog = true;
  std::vector<Move> moves;
  std::vector<uint8_t> functions;
  // Frees every block and forgets refusals and logs, as a driver does when the
  // machine restarts (a run that stopped without freeing its blocks).
  void Reset();
  uint32_t FreeKB() const;
  int HandlesInUse() const { return static_cast<int>(blocks_.size()); }
  // The bytes of a block (tests).
  std::vector<uint8_t>* Block(uint16_t handle);

 private:
  uint8_t Allocate(Registers& r);
  uint8_t FreeBlock(Registers& r);
  uint8_t MoveBlock(Registers& r);
  uint8_t Reallocate(Registers& r);
  // The bytes at `offset` of a block, or of conventional memory (a packed
  // segment:offset) when `block` is nullptr; `error` tells why there are none.
  uint8_t* Address(std::vector<uint8_t>* block, uint32_t offset, uint32_t length, uint8_t badOffset, uint8_t& error);

  uint32_t totalKB_;
  int maxHandles_;
  uint32_t usedKB_ = 0;
  std::map<uint16_t, std::vector<uint8_t>> blocks_;
  std::map<uint8_t, uint8_t> refusals_;
};

// The driver that interrupt 2Fh reaches; nullptr means none is installed.
void SetXmsService(XmsDriverService* service);
XmsDriverService* XmsService();
