/*
 * Answers the XMS driver calls for the emulated machine. Call takes the function from AH, lets a
 * refusal set by RefuseNext win once over the real work, and turns a nonzero error into AX=0 with
 * the code in BL. Blocks are byte vectors keyed by handle, each a whole number of kilobytes, and
 * usedKB_ keeps their sum so that FreeKB needs no walk. MoveBlock reads its 16-byte request from
 * conventional memory and copies between blocks and mapped real-mode memory.
 */
#include "platform/xms_emulator.h"

#include <cstring>

#include "platform/little_endian.h"

namespace {
// Only a pointer is kept; the service it names is not owned here.
XmsDriverService* g_xms = nullptr;

}  // namespace

void SetXmsService(XmsDriverService* service) { g_xms = service; }
XmsDriverService* XmsService() { return g_xms; }

EmulatedXms::EmulatedXms(uint32_t totalKB, int handles) : totalKB_(totalKB), maxHandles_(handles) {}

void EmulatedXms::Reset() {
  blocks_.clear();
  refusals_.clear();
  moves.clear();
  functions.clear();
  usedKB_ = 0;
}

uint32_t EmulatedXms::FreeKB() const { return totalKB_ - usedKB_; }

std::vector<uint8_t>* EmulatedXms::Block(uint16_t handle) {
  auto it = blocks_.find(handle);
  return it == blocks_.end() ? nullptr : &it->second;
}

void EmulatedXms::Multiplex(Registers& r) {
  if (r.ax == 0x4300) {
    r.set_al(0x80);
  } else if (r.ax == 0x4310) {
    r.es = kEntry.segment;
    r.bx = kEntry.offset;
  }
}

void EmulatedXms::Call(Registers& r) {
  uint8_t function = r.ah();
  if (keepLog) functions.push_back(function);
  uint8_t error;
  auto refusal = refusals_.find(function);
  if (refusal != refusals_.end()) {
    error = refusal->second;
    refusals_.erase(refusal);
    // A refused allocation reports handle 0 in DX, as a failing Allocate does.
    if (function == 0x09) r.dx = 0;
  } else {
    switch (function) {
      case 0x09: error = Allocate(r); break;
      case 0x0A: error = FreeBlock(r); break;
      case 0x0B: error = MoveBlock(r); break;
      case 0x0F: error = Reallocate(r); break;
      default: error = xmscode::kNotImplemented; break;
    }
  }
  if (error) {
    r.ax = 0;
    r.set_bl(error);
  } else {
    r.ax = 1;
  }
}

uint8_t EmulatedXms::Allocate(Registers& r) {
  uint32_t kb = r.dx;
  // Cleared first so that every failure reports handle 0. With handles 1 to 3 issued and 2 freed,
  // the search below gives 2.
  r.dx = 0;
  if (static_cast<int>(blocks_.size()) >= maxHandles_) return xmscode::kOutOfHandles;
  if (kb > FreeKB()) return xmscode::kOutOfMemory;
  uint16_t handle = 1;
  while (blocks_.count(handle)) ++handle;  // freed handles are issued again
  blocks_[handle].assign(static_cast<size_t>(kb) * 1024, 0);
  usedKB_ += kb;
  r.dx = handle;
  return 0;
}

uint8_t EmulatedXms::FreeBlock(Registers& r) {
  auto it = blocks_.find(r.dx);
  if (r.dx == 0 || it == blocks_.end()) return xmscode::kInvalidHandle;
  usedKB_ -= static_cast<uint32_t>(it->second.size() / 1024);
  blocks_.erase(it);
  return 0;
}

uint8_t EmulatedXms::Reallocate(Registers& r) {
  auto it = blocks_.find(r.dx);
  if (r.dx == 0 || it == blocks_.end()) return xmscode::kInvalidHandle;
  uint32_t oldKB = static_cast<uint32_t>(it->second.size() / 1024);
  uint32_t newKB = r.bx;
  // Only growth is checked: with 10 KB held, 5 free and 20 asked, the 10 more exceed 5 and fail; a
  // shrink always succeeds.
  if (newKB > oldKB && newKB - oldKB > FreeKB()) return xmscode::kOutOfMemory;
  it->second.resize(static_cast<size_t>(newKB) * 1024, 0);
  usedKB_ = usedKB_ - oldKB + newKB;
  return 0;
}

uint8_t* EmulatedXms::Address(std::vector<uint8_t>* block, uint32_t offset, uint32_t length, uint8_t badOffset,
                              uint8_t& error) {
  error = 0;
  if (!block) {
    uint8_t* p = realmode::Resolve(FarPtr::FromPacked(offset), length);
    if (!p) error = badOffset;
    return p;
  }
  uint64_t size = block->size();
  if (offset >= size) {
    error = badOffset;
    return nullptr;
  }
  // Summed in 64 bits so that a large offset plus length cannot wrap. A 2048-byte block with
  // offset 2000 and length 100 gives kInvalidLength; offset 2048 gives badOffset.
  if (offset + static_cast<uint64_t>(length) > size) {
    error = xmscode::kInvalidLength;
    return nullptr;
  }
  return block->data() + offset;
}

uint8_t EmulatedXms::MoveBlock(Registers& r) {
  uint8_t* record = realmode::Resolve({r.ds, r.si}, 16);
  if (!record) return xmscode::kInvalidLength;
  // The request's layout: length at 0, source handle at 4, source offset at 6, destination handle
  // at 10, destination offset at 12.
  Move m{LoadU32(record), LoadU16(record + 4), LoadU32(record + 6), LoadU16(record + 10), LoadU32(record + 12)};
  if (keepLog) moves.push_back(m);
  if (m.length & 1) return xmscode::kInvalidLength;
  // Handle 0 names conventional memory; any other must be a block.
  std::vector<uint8_t>* source = m.sourceHandle ? Block(m.sourceHandle) : nullptr;
  if (m.sourceHandle && !source) return xmscode::kInvalidSourceHandle;
  std::vector<uint8_t>* dest = m.destHandle ? Block(m.destHandle) : nullptr;
  if (m.destHandle && !dest) return xmscode::kInvalidDestHandle;
  // A zero length succeeds once the handles check out, without testing either offset.
  if (m.length == 0) return 0;
  uint8_t error;
  uint8_t* from = Address(source, m.sourceOffset, m.length, xmscode::kInvalidSourceOffset, error);
  if (error) return error;
  uint8_t* to = Address(dest, m.destOffset, m.length, xmscode::kInvalidDestOffset, error);
  if (error) return error;
  // memmove, since source and destination may overlap within one block.
  std::memmove(to, from, m.length);
  return 0;
}
