/*
 * Reads a resource file's structure without trusting any of its bytes. Scan finds the header,
 * checks the data size, the index position and the back link, reads the index entries, then checks
 * record bounds, key order, overlaps, bytes owned by no record, and each record's type id. Every
 * problem is appended to the view's findings, as damage or as a note; damage that concerns one
 * entry carries that entry's index, which is what EntryDamage matches. DescribeRecord reads the
 * fields of one record by its type id, ShownName and QuotedName format names for messages, and
 * ReadWholeFile reads a file into memory.
 */
#include "resbuild/resource_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "container/bytes_stream.h"
#include "container/persistent.h"
#include "container/resource_archive.h"
#include "imaging/bmp_header.h"
#include "platform/little_endian.h"
#include "platform/runtime.h"
#include "resbuild/file_bytes.h"
#include "resbuild/name_text.h"

namespace {
// Bounded little-endian reads at a file offset.
struct Bytes {
  const uint8_t* data;
  size_t size;
  // Negative offsets and lengths are refused, and the sum is compared in 64 bits: with size 10,
  // Has(8, 4) gives 12 > 10 and fails.
  bool Has(int64_t at, int64_t n) const { return at >= 0 && n >= 0 && at + n <= static_cast<int64_t>(size); }
  bool U8(int64_t at, uint8_t& v) const {
    if (!Has(at, 1)) return false;
    v = data[at];
    return true;
  }
  bool U16(int64_t at, uint16_t& v) const {
    if (!Has(at, 2)) return false;
    v = LoadU16(data + at);
    return true;
  }
  bool U32(int64_t at, uint32_t& v) const {
    if (!Has(at, 4)) return false;
    v = LoadU32(data + at);
    return true;
  }
};

std::string Num(int64_t v) { return std::to_string(v); }

bool AscendingKeys(const std::string& a, const std::string& b) {
  // The index's order: byte by byte, a key before every longer key that
  // begins with it (as ComparePrefixed orders them).
  size_t n = std::min(a.size(), b.size());
  // memcmp compares bytes as unsigned, so a byte of 80h or above sorts after 'z'; for "ab" against
  // "abc", c is 0 and the shorter key comes first.
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  return c < 0 || (c == 0 && a.size() < b.size());
}

// Findings left at entry -1 concern the file as a whole and never mark an entry as damaged.
void Damage(ResourceView& v, int64_t at, const std::string& text, int32_t entry = -1) {
  v.findings.push_back({at, text, true, entry});
}
void Note(ResourceView& v, int64_t at, const std::string& text) { v.findings.push_back({at, text, false}); }

}  // namespace

std::string ShownName(const std::string& name) {
  static const char* hex = "0123456789abcdef";
  const bool utf8 = restool::IsValidUtf8(name);
  std::string out;
  for (unsigned char c : name) {
    // High bytes are escaped only when the whole name is not valid UTF-8; a quote becomes \x22 and
    // a backslash \x5c.
    if (c == '"' || c == '\\' || (c >= 0x80 && !utf8)) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return EscapeControls(out);
}

std::string QuotedName(const std::string& name) { return "\"" + ShownName(name) + "\""; }

bool ResourceView::InDataArea(const IndexEntryView& e) const {
  // A record may not start inside the 12 bytes at the header's start, and it must end at or before
  // the index; the sum is taken in 64 bits so large stored values cannot wrap.
  return e.position >= 12 && e.size >= 0 && static_cast<int64_t>(e.position) + e.size <= indexOffset;
}

const Finding* ResourceView::EntryDamage(const IndexEntryView& e) const {
  // IndexOf subtracts pointers, so `e` must be an element of `entries` itself, not a copy.
  const int32_t i = IndexOf(e);
  for (const Finding& f : findings)
    if (f.damage && f.entry == i) return &f;
  return nullptr;
}

bool ResourceView::EntryDamaged(const IndexEntryView& e) const { return EntryDamage(e) != nullptr; }

bool ResourceView::Damaged() const {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.damage; });
}

const IndexEntryView* ResourceView::Find(const std::string& name) const {
  // The index is searched in order only when it is in order; a damaged one is
  // searched from end to end.
  auto it = std::lower_bound(entries.begin(), entries.end(), name, [](const IndexEntryView& e, const std::string& key) {
    return AscendingKeys(e.name, key);
  });
  if (it != entries.end() && it->name == name) return &*it;
  for (const IndexEntryView& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

namespace {
ResourceView Scan(const uint8_t* data, size_t size, const FileBytes* file) {
  ResourceView v;
  v.fileSize = size;
  // No findings are added here, so Damaged() is false for an empty file even though headerFound
  // stays false.
  if (size == 0) return v;  // an empty file: no entries, nothing wrong
  Bytes b{data, size};

  int32_t base = 0;
  {
    BytesStream stream(data, size);
    v.headerFound = ResourceArchive::FindHeader(stream, base);
  }
  v.base = base;
  if (!v.headerFound) {
    Damage(v, base, "no resource header (\"FBPR\") is found");
    return v;
  }
  const int64_t fileSize = static_cast<int64_t>(size);
  uint32_t dataSize = 0, indexOffset = 0;
  // The data size and the index position are the two 32-bit fields at base + 4 and base + 8.
  if (!b.U32(v.base + 4, dataSize) || !b.U32(v.base + 8, indexOffset)) {
    Damage(v, v.base, "the resource header is cut short");
    return v;
  }
  // Stored values above INT32_MAX turn negative here and then fail the ">= 12" checks below.
  v.dataSize = static_cast<int32_t>(dataSize);
  v.indexOffset = static_cast<int32_t>(indexOffset);
  bool dataSizeSound = v.dataSize >= 12 && v.base + v.dataSize <= fileSize;
  if (!dataSizeSound)
    Damage(v, v.base + 4,
           "the data size " + Num(v.dataSize) + " puts the end of the index outside the file (" +
               Num(fileSize - v.base) + " bytes from the header)");
  // The index position is held to the data size only when that size is sound; otherwise only the
  // file's end bounds it.
  bool indexSound =
      v.indexOffset >= 12 && v.base + v.indexOffset <= fileSize && (!dataSizeSound || v.indexOffset <= v.dataSize);
  if (!indexSound)
    Damage(v, v.base + 8, "the index position " + Num(v.indexOffset) + " lies outside the file or past the data size");

  // The back link at the end of the index: "FBBL" and the data size + 8.
  if (dataSizeSound) {
    int64_t at = v.base + v.dataSize;
    uint32_t link = 0;
    if (!b.Has(at, 8) || std::memcmp(data + at, "FBBL", 4) != 0) {
      Damage(v, at, "the back link (\"FBBL\") is missing");
    } else if (b.U32(at + 4, link), link != static_cast<uint32_t>(v.dataSize) + 8) {
      Damage(v, at + 4, "the back link is " + Num(link) + ", not " + Num(static_cast<int64_t>(v.dataSize) + 8));
    } else if (at + 8 < fileSize) {
      // Bytes after a good back link are only a note, so the file is still counted as sound.
      v.bytesAfterBackLink = static_cast<uint64_t>(fileSize - (at + 8));
      Note(v, at + 8,
           Num(static_cast<int64_t>(v.bytesAfterBackLink)) +
               " bytes follow the back link; a writing command drops them");
    }
  }
  // Without a sound index position nothing more is read, but findings about the back link are
  // kept.
  if (!indexSound) return v;

  // The index: count, capacity, growBy, the entries, allowDuplicates.
  const int64_t indexEnd = dataSizeSound ? v.base + v.dataSize : fileSize;
  int64_t at = v.base + v.indexOffset;
  uint16_t count = 0, capacity = 0, growBy = 0;
  if (at + 6 > indexEnd || !b.U16(at, count) || !b.U16(at + 2, capacity) || !b.U16(at + 4, growBy)) {
    Damage(v, at, "the index is cut short: its count, capacity and growth step are missing");
    return v;
  }
  v.count = static_cast<int16_t>(count);
  v.capacity = static_cast<int16_t>(capacity);
  v.growBy = static_cast<int16_t>(growBy);
  // The stored 16-bit fields are taken as signed, so a count of 8000h or more is negative and
  // refused.
  if (v.count < 0 || v.count > kMaxListSize || v.capacity < v.count || v.capacity > kMaxListSize) {
    Damage(v, at,
           "the index has an impossible count " + Num(v.count) + " or capacity " + Num(v.capacity) + " (at most " +
               Num(kMaxListSize) + ", count at most capacity)");
    return v;
  }
  at += 6;
  v.entries.reserve(static_cast<size_t>(v.count));
  for (int16_t i = 0; i < v.count; ++i) {
    uint32_t position = 0, length = 0;
    uint8_t keyLength = 0;
    // Each entry is a 32-bit position, a 32-bit length, a length byte and that many key bytes: a
    // key of 2 bytes makes an entry of 11. A cut entry stops the reading, and the entries read
    // before it stay in `entries`.
    if (at + 9 > indexEnd || !b.U32(at, position) || !b.U32(at + 4, length) || !b.U8(at + 8, keyLength) ||
        at + 9 + keyLength > indexEnd) {
      Damage(v, at, "the index is cut short: entry " + Num(i) + " of " + Num(v.count) + " runs past its end");
      return v;
    }
    IndexEntryView e;
    e.position = static_cast<int32_t>(position);
    e.size = static_cast<int32_t>(length);
    e.name.assign(reinterpret_cast<const char*>(data + at + 9), keyLength);
    e.indexAt = at;
    at += 9 + keyLength;
    v.entries.push_back(std::move(e));
  }
  if (at + 1 > indexEnd) {
    Damage(v, at, "the index is cut short: its last byte is missing");
    return v;
  }
  v.allowDuplicates = data[at];
  ++at;
  // indexComplete is set only once the final byte has been read as well.
  v.indexComplete = true;
  if (dataSizeSound && at != indexEnd)
    Damage(v, at, "the index ends at " + Num(at - v.base) + ", but the data size says " + Num(v.dataSize));

  for (size_t i = 0; i < v.entries.size(); ++i) {
    const IndexEntryView& e = v.entries[i];
    if (!v.InDataArea(e))
      Damage(v, e.indexAt,
             "entry " + QuotedName(e.name) + ": its record (position " + Num(e.position) + ", size " + Num(e.size) +
                 ") lies outside the data area (12 to " + Num(v.indexOffset) + ")",
             static_cast<int32_t>(i));
    // Equal keys also fail this test, so duplicate names are reported; this finding carries no
    // entry index and does not mark either entry as damaged.
    if (i > 0 && !AscendingKeys(v.entries[i - 1].name, e.name))
      Damage(v, e.indexAt,
             "entry " + QuotedName(e.name) + " does not come after " + QuotedName(v.entries[i - 1].name) +
                 ": the names are not in strictly ascending order");
  }

  // Overlaps and dead bytes, over the records that lie in the data area.
  std::vector<const IndexEntryView*> live;
  live.reserve(v.entries.size());
  for (const IndexEntryView& e : v.entries)
    if (v.InDataArea(e)) live.push_back(&e);
  // Records are swept in order of position, and the stable sort keeps index order among equal
  // positions. `reach` is the furthest end so far. For [12,20) then [16,30), the second is noted
  // as an overlap, and covered grows by 8, then by 10.
  std::stable_sort(live.begin(), live.end(),
                   [](const IndexEntryView* x, const IndexEntryView* y) { return x->position < y->position; });
  int64_t covered = 0, reach = 12;
  const IndexEntryView* reacher = nullptr;
  for (const IndexEntryView* e : live) {
    int64_t start = e->position, end = start + e->size;
    // A record of size zero is never reported as overlapping.
    if (start < reach && e->size > 0 && reacher)
      Note(v, v.Absolute(*e), "entry " + QuotedName(e->name) + " overlaps the record of " + QuotedName(reacher->name));
    if (end > reach) {
      covered += end - std::max(start, reach);
      reach = end;
      reacher = e;
    }
  }
  // Live records all end at or before the index, so covered cannot exceed indexOffset - 12 and the
  // difference is not negative.
  v.deadBytes = static_cast<uint64_t>(v.indexOffset - 12 - covered);
  if (v.deadBytes > 0)
    Note(v, v.base + 12, Num(static_cast<int64_t>(v.deadBytes)) + " bytes of the data area belong to no entry");

  // Type ids of the records.
  if (file) {
    std::vector<int64_t> heads;
    heads.reserve(v.entries.size());
    for (const IndexEntryView& e : v.entries)
      if (v.InDataArea(e)) heads.push_back(v.Absolute(e));
    // Only the overload that is given a mapped file asks for these pages.
    file->WillNeedPages(std::move(heads));
  }
  for (const IndexEntryView& e : v.entries) {
    if (!v.InDataArea(e)) continue;
    uint16_t id = 0;
    // This type-id finding carries the entry's index, so EntryDamaged reports the entry.
    if (!b.U16(v.Absolute(e), id)) {
      Damage(v, v.Absolute(e), "entry " + QuotedName(e.name) + ": its record's type id lies past the end of the file",
             v.IndexOf(e));
      continue;
    }
    switch (id) {
      case 0:
      case 50:
      case 51:
      case 53:
      case 54:
      case 69:
      case 90: break;
      // Only the listed ids are accepted; any other id is damage tied to its entry.
      default:
        Damage(v, v.Absolute(e), "entry " + QuotedName(e.name) + ": type id " + Num(id) + " is not a known record type",
               v.IndexOf(e));
    }
  }
  return v;
}
}  // namespace

ResourceView ScanResource(const uint8_t* data, size_t size) { return Scan(data, size, nullptr); }

ResourceView ScanResource(const FileBytes& bytes) { return Scan(bytes.data(), bytes.size(), &bytes); }

RecordInfo DescribeRecord(const uint8_t* data, size_t size, int64_t at) {
  Bytes b{data, size};
  RecordInfo r;
  // With fewer than two bytes at `at`, typeRead stays false and the kind stays "unknown".
  if (!b.U16(at, r.typeId)) return r;
  r.typeRead = true;
  switch (r.typeId) {
    case 90: {
      r.kind = "icon";
      uint16_t formatId = 0;
      if (!b.U16(at + 2, formatId)) break;
      if (formatId == 80) {
        r.format = "bmp";
        if (!b.Has(at + 4, 4)) break;
        // The BMP header is given only the bytes up to the end of the input.
        const BmpInfoHeader info = BmpInfoHeader::OfRecord(data + at + 4, size - static_cast<size_t>(at + 4));
        r.headerSize = info.Size();
        if (info.HasDimensions()) {
          // The size that loading gives: the low 16 bits of each field, as
          // signed numbers; a negative height is a top-down picture.
          r.hasSize = true;
          r.width = static_cast<int16_t>(info.Width());
          r.height = static_cast<int16_t>(info.Height());
          // A height field of FFF0h becomes -16 and is reported as 16; a negative width is left as
          // it stands.
          if (r.height < 0) r.height = -r.height;
          r.bitsPerPixel = info.BitsPerPixel();
        }
      } else if (formatId == 81) {
        r.format = "raw";
        uint16_t maxX = 0, maxY = 0;
        if (b.U16(at + 4, maxX) && b.U16(at + 6, maxY)) {
          r.hasSize = true;
          // A raw image stores its largest coordinates: maxX 31 gives width 32, and maxX FFFFh
          // wraps around to 0.
          r.width = static_cast<int16_t>(static_cast<uint16_t>(maxX + 1));
          r.height = static_cast<int16_t>(static_cast<uint16_t>(maxY + 1));
        }
      }
      break;
    }
    case 50: {
      r.kind = "button";
      uint16_t count = 0;
      // A count of 8000h or more is signed and negative, and it is reported as 0 images.
      if (b.U16(at + 2, count)) r.images = static_cast<int16_t>(count) < 0 ? 0 : static_cast<int16_t>(count);
      break;
    }
    case 54: {
      r.kind = "cursor";
      uint16_t w = 0, h = 0;
      // The size and hotSpotX and hotSpotY form a set only when all four fields are read;
      // otherwise hasSize stays false.
      if (b.U16(at + 2, w) && b.U16(at + 4, h) && b.U16(at + 6, r.hotSpotX) && b.U16(at + 8, r.hotSpotY)) {
        r.hasSize = true;
        r.width = w;
        r.height = h;
      }
      break;
    }
    case 53: r.kind = "data"; break;
    default: break;
  }
  return r;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the S_ISREG test then refuses.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
    ::close(fd);
    return false;
  }
  // Positions in a resource file are 32-bit signed numbers, so no larger file can be addressed.
  if (st.st_size > INT32_MAX) {
    why = "larger than 2 GB, more than a resource file can hold";
    ::close(fd);
    return false;
  }
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  // An interrupted read is retried; end of file or any other error ends the loop, and the bytes
  // read so far are kept with a result of true.
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);  // a file that shrank while it was read
  return true;
}
