// A bounded reading of a resource file's bytes: the header, the index and
// what each record holds, with every fault found on the way. Nothing is read
// outside the bytes given and nothing is allocated from the program's heap,
// so any input can be looked at.
//
// Offsets in findings and `Absolute` are offsets in the file; the positions
// stored in the index and header count from the resource header (`base`).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct IndexEntryView {
  std::string name;      // the key's bytes
  int32_t position = 0;  // as stored: from the resource header
  int32_t size = 0;
  int64_t indexAt = 0;  // where this index entry lies in the file
};

struct Finding {
  int64_t offset = 0;
  std::string text;
  bool damage = true;  // false: reported, but the file is still sound
  int32_t entry = -1;  // the index (in `entries`) of the entry it concerns, or -1
};

struct ResourceView {
  size_t fileSize = 0;
  bool headerFound = false;
  int64_t base = 0;
  int32_t dataSize = 0;
  int32_t indexOffset = 12;
  bool indexComplete = false;  // every index entry was read
  int16_t count = 0, capacity = 0, growBy = 8;
  uint8_t allowDuplicates = 0;
  std::vector<IndexEntryView> entries;  // in index order
  std::vector<Finding> findings;
  uint64_t deadBytes = 0;  // of the data area, covered by no entry
  uint64_t bytesAfterBackLink = 0;

  int64_t Absolute(const IndexEntryView& e) const { return base + e.position; }
  // The record lies inside the data area (offset 12 to the index).
  bool InDataArea(const IndexEntryView& e) const;
  // The index of `e` in `entries`.
  int32_t IndexOf(const IndexEntryView& e) const { return static_cast<int32_t>(&e - entries.data()); }
  // True when a finding of damage concerns the entry.
  bool EntryDamaged(const IndexEntryView& e) const;
  // The first finding of damage that concerns the entry, or nullptr.
  const Finding* EntryDamage(const IndexEntryView& e) const;
  bool Damaged() const;
  const IndexEntryView* Find(const std::string& name) const;  // by key, nullptr when absent
};

// Reads the structure of a resource file. An empty input is a sound file
// without entries.
ResourceView ScanResource(const uint8_t* data, size_t size);
// The same for a mapped file; the first bytes of every record are asked for
// all at once, ahead of the reading of their type ids, so that a cold file
// costs one wait for them instead of one wait a record.
class FileBytes;
ResourceView ScanResource(const FileBytes& bytes);

// What a record holds, as far as its bytes tell (bounded by the input).
struct RecordInfo {
  uint16_t typeId = 0;
  bool typeRead = false;
  std::string kind = "unknown";  // icon, button, cursor, data or unknown
  // icons and cursors
  bool hasSize = false;
  // As loading reads them: for a BMP icon the low 16 bits of each header
  // field as signed numbers, a top-down picture's height made positive.
  int64_t width = 0, height = 0;
  // icons
  std::string format;         // "bmp", "raw", or empty when not known
  int32_t bitsPerPixel = -1;  // -1: not known (raw images)
  uint32_t headerSize = 0;    // of a BMP icon: 40, or the 12-byte form's stored size field
  // buttons
  int32_t images = 0;
  // cursors
  uint16_t hotSpotX = 0, hotSpotY = 0;
};
RecordInfo DescribeRecord(const uint8_t* data, size_t size, int64_t at);

// A stored name as text for a terminal: its bytes as they stand where they
// are valid UTF-8, with control characters (EscapeControls), double quotes,
// backslashes, and every byte above 7Fh of a name that is not valid UTF-8
// written as \xHH. The list table shows names so.
std::string ShownName(const std::string& name);
// The same in double quotes: how every message names an entry.
std::string QuotedName(const std::string& name);

// Reads a whole file; false with the reason when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& why);
