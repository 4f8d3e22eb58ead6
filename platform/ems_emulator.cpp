/*
 * Emulates an expanded-memory driver inside the process. Interrupt 67h requests reach Interrupt67
 * as registers; each either uses up a one-shot refusal set by RefuseNext or goes to its handler,
 * whose status ends up in AH. Handles own lists of zero-filled 16 KB pages. MapPage points one of
 * the four physical frame pages at a handle's page through realmode::Map, and every path that
 * drops pages first switches the affected frame pages back to their scratch pages. Real-mode code
 * reaches the frame, header and vector only after Install.
 */
#include "platform/ems_emulator.h"

#include <algorithm>
#include <cstring>

#include "platform/real_mode.h"

namespace {
// The driver that interrupt 67h reaches. Install sets it to the emulator, and Uninstall clears it
// only when it still names that emulator.
EmsDriverService* g_ems = nullptr;
}

void SetEmsService(EmsDriverService* service) { g_ems = service; }
EmsDriverService* EmsService() { return g_ems; }

EmulatedEms::EmulatedEms(uint8_t version, uint16_t totalPages, int handles)
    : version_(version), totalPages_(totalPages), maxHandles_(handles > 254 ? 254 : handles) {
  // The vector points at offset 0 of the header segment, so the name sits at offset 10 of that
  // segment, where a DOS device header keeps its name.
  std::memcpy(header_ + 10, "EMMXXXX0", 8);
  // Until a handle's page is mapped, each physical page shows its own scratch page, so the frame
  // never points at freed memory.
  for (int i = 0; i < 4; ++i) physical_[i] = scratch_[i].data();
}

EmulatedEms::~EmulatedEms() {
  if (installed_) Uninstall();
}

void EmulatedEms::Install() {
  realmode::Map(kHeaderSegment, header_, sizeof header_);
  realmode::SetVector(0x67, {kHeaderSegment, 0});
  // The frame is mapped with whatever each physical page shows now, so mappings made before an
  // Uninstall come back on the next Install.
  for (int i = 0; i < 4; ++i) Show(i, physical_[i]);
  SetEmsService(this);
  installed_ = true;
}

void EmulatedEms::Uninstall() {
  realmode::Unmap(kHeaderSegment);
  realmode::SetVector(0x67, {0, 0});
  // Physical page i sits i times 0x400 paragraphs (16 KB) above the frame segment: E000h, E400h,
  // E800h and EC00h.
  for (int i = 0; i < 4; ++i) realmode::Unmap(static_cast<uint16_t>(kFrameSegment + i * 0x400));
  // A service set after this driver was installed is left in place.
  if (EmsService() == this) SetEmsService(nullptr);
  installed_ = false;
}

void EmulatedEms::Show(int physical, uint8_t* memory) {
  physical_[physical] = memory;
  realmode::Map(static_cast<uint16_t>(kFrameSegment + physical * 0x400), memory, kPageSize);
}

int EmulatedEms::MapCalls() const { return static_cast<int>(std::count(functions.begin(), functions.end(), 0x44)); }

void EmulatedEms::Interrupt67(Registers& r) {
  uint8_t function = r.ah();
  if (keepLog) functions.push_back(function);
  uint8_t status = 0;
  // A refusal applies once. The call is answered with the stored status, does nothing else and is
  // erased, and the log still records the call.
  auto refusal = refusals_.find(function);
  if (refusal != refusals_.end()) {
    status = refusal->second;
    refusals_.erase(refusal);
  } else {
    switch (function) {
      case 0x40: break;
      case 0x41: r.bx = kFrameSegment; break;
      case 0x42:
        r.bx = FreePages();
        r.dx = totalPages_;
        break;
      case 0x43: status = Allocate(r); break;
      case 0x44: status = MapPage(r); break;
      case 0x45: status = Release(r); break;
      case 0x46: r.set_al(version_); break;
      // Function 51h exists only when the version is 4.0 or later; below that it is reported as
      // undefined.
      case 0x51: status = version_ >= 0x40 ? Reallocate(r) : emscode::kUndefinedFunction; break;
      default: status = emscode::kUndefinedFunction; break;
    }
  }
  r.set_ah(status);
}

uint8_t EmulatedEms::Allocate(Registers& r) {
  uint16_t pages = r.bx;
  if (pages == 0) return emscode::kZeroPages;
  if (pages > totalPages_) return emscode::kTooManyPagesTotal;
  if (pages > FreePages()) return emscode::kTooManyPagesFree;
  if (static_cast<int>(handles_.size()) >= maxHandles_) return emscode::kNoHandles;
  // Handle numbers start at 1. With handles 1 and 3 in use, a new allocation gets 2.
  uint16_t handle = 1;
  while (handles_.count(handle)) ++handle;  // the lowest free handle first
  auto& list = handles_[handle];
  // make_unique value-initialises each array, so new pages read as zeros.
  for (uint16_t i = 0; i < pages; ++i) list.push_back(std::make_unique<Page>());
  usedPages_ = static_cast<uint16_t>(usedPages_ + pages);
  r.dx = handle;
  return 0;
}

uint8_t EmulatedEms::MapPage(Registers& r) {
  uint8_t physical = r.al();
  if (physical >= 4) return emscode::kPhysicalPageRange;
  auto it = handles_.find(r.dx);
  if (it == handles_.end()) return emscode::kInvalidHandle;
  // BX is the logical page within the handle: a handle of 4 pages accepts 0 to 3.
  if (r.bx >= it->second.size()) return emscode::kLogicalPageRange;
  Show(physical, it->second[r.bx]->data());
  return 0;
}

// Switches each physical page that shows one of pages[from..] back to its scratch page, so the
// frame never refers to a page that is about to be destroyed.
void EmulatedEms::ForgetMappingsOf(const std::vector<std::unique_ptr<Page>>& pages, size_t from) {
  for (size_t i = from; i < pages.size(); ++i)
    for (int p = 0; p < 4; ++p)
      if (physical_[p] == pages[i]->data()) Show(p, scratch_[p].data());
}

uint8_t EmulatedEms::Release(Registers& r) {
  auto it = handles_.find(r.dx);
  if (it == handles_.end()) return emscode::kInvalidHandle;
  ForgetMappingsOf(it->second, 0);
  usedPages_ = static_cast<uint16_t>(usedPages_ - it->second.size());
  // Erasing the handle destroys its pages, which is why its mappings were forgotten first.
  handles_.erase(it);
  return 0;
}

void EmulatedEms::Reset() {
  // Mappings go back to scratch pages before the handles and their pages are dropped.
  for (auto& [handle, pages] : handles_) ForgetMappingsOf(pages, 0);
  handles_.clear();
  usedPages_ = 0;
  refusals_.clear();
  functions.clear();
}

uint8_t EmulatedEms::Reallocate(Registers& r) {
  auto it = handles_.find(r.dx);
  if (it == handles_.end()) return emscode::kInvalidHandle;
  auto& list = it->second;
  uint16_t want = r.bx;
  if (want > totalPages_) return emscode::kTooManyPagesTotal;
  // Growth is checked against the free pages only for the pages added: growing from 5 pages to 8
  // needs 3 free.
  if (want > list.size() && want - list.size() > FreePages()) return emscode::kTooManyPagesFree;
  if (want < list.size()) {
    // Shrinking 5 pages to 3 unmaps pages 3 and 4 from the frame before resize destroys them, and
    // returns 2 pages to the pool. A want of 0 leaves the handle open with no pages.
    ForgetMappingsOf(list, want);
    usedPages_ = static_cast<uint16_t>(usedPages_ - (list.size() - want));
    list.resize(want);
  } else {
    usedPages_ = static_cast<uint16_t>(usedPages_ + (want - list.size()));
    while (list.size() < want) list.push_back(std::make_unique<Page>());
  }
  // BX reports the handle's new page count.
  r.bx = want;
  return 0;
}
