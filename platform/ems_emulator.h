// An expanded-memory manager that answers interrupt 67h like a driver of the
// LIM EMS 3.2 or 4.0 specification: 40h status, 41h page frame, 42h page
// counts, 43h allocate, 44h map, 45h free, 46h version, 51h reallocate (4.0
// only). Status codes come back in AH. Installing it sets the interrupt 67h
// vector to a device header named "EMMXXXX0" and maps the 64 KB page frame.
// Pages given to a handle, by allocation or reallocation, read as zeros.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/registers.h"

namespace emscode {
constexpr uint8_t kInvalidHandle = 0x83;
constexpr uint8_t kUndefinedFunction = 0x84;
constexpr uint8_t kNoHandles = 0x85;
constexpr uint8_t kTooManyPagesTotal = 0x87;
constexpr uint8_t kTooManyPagesFree = 0x88;
constexpr uint8_t kZeroPages = 0x89;
constexpr uint8_t kLogicalPageRange = 0x8A;
constexpr uint8_t kPhysicalPageRange = 0x8B;
}  // namespace emscode

class EmsDriverService {
 public:
  virtual ~EmsDriverService() = default;
  virtual void Interrupt67(Registers& r) = 0;
};

class EmulatedEms : public EmsDriverService {
 public:
  static constexpr uint16_t kFrameSegment = 0xE000;
  static constexpr uint16_t kHeaderSegment = 0xC800;
  static constexpr uint32_t kPageSize = 16384;

  explicit EmulatedEms(uint8_t version = 0x40, uint16_t totalPages = 512, int handles = 64);
  ~EmulatedEms() override;
  void Interrupt67(Registers& r) override;

  // Makes the driver visible (vector 67h, device name, page frame) or not.
  void Install();
  void Uninstall();

  void RefuseNext(uint8_t function, uint8_t status) { refusals_[function] = status; }
  // Releases every handle and forgets refusals and the log, as a driver does
  // when the machine restarts (a run that stopped without releasing).
  void Reset();
  bool keepLog = true;
  std::vector<uint8_t> functions;  // every function called, in order, while keepLog
  int MapCalls() const;
  uint16_t FreePages() const { return static_cast<uint16_t>(totalPages_ - usedPages_); }
  int HandlesInUse() const { return static_cast<int>(handles_.size()); }

 private:
  using Page = std::array<uint8_t, kPageSize>;
  uint8_t Allocate(Registers& r);
  uint8_t MapPage(Registers& r);
  uint8_t Release(Registers& r);
  uint8_t Reallocate(Registers& r);
  void Show(int physical, uint8_t* memory);
  void ForgetMappingsOf(const std::vector<std::unique_ptr<Page>>& pages, size_t from);

  uint8_t version_;
  uint16_t totalPages_;
  int maxHandles_;
  uint16_t usedPages_ = 0;
  std::map<uint16_t, std::vector<std::unique_ptr<Page>>> handles_;
  std::map<uint8_t, uint8_t> refusals_;
  uint8_t* physical_[4] = {};
  Page scratch_[4] = {};
  uint8_t header_[32] = {};
  bool installed_ = false;
};

// The driver that interrupt 67h reaches; nullptr means none is installed.
void SetEmsService(EmsDriverService* service);
EmsDriverService* EmsService();
