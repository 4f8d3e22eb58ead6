/*
 * Turns a resource file's bytes and their reading into a build script and one input file per
 * entry. PlanUnpack writes the prefix line, then the index line, then walks the in-bounds records
 * in order of position. Each record goes through UnpackRecord, which rebuilds it with the makers
 * and keeps the specific kind only when the rebuilt bytes match exactly; otherwise it falls back
 * to a record line. TakeNames picks file names that are unique without regard to case, using a
 * `taken` set shared by the whole plan. CheckAndPlan checks with the loading side registered, then
 * registers the writing side before planning.
 */
#include "restool/unpack.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "container/bytes_stream.h"
#include "container/persistent.h"
#include "display/display.h"
#include "imaging/device_image.h"
#include "imaging/load_guard.h"
#include "makers/writing_side.h"
#include "platform/little_endian.h"
#include "platform/runtime.h"
#include "resbuild/check.h"
#include "resbuild/machine.h"
#include "restool/entry_records.h"
#include "restool/icon_bmp.h"
#include "restool/script.h"

namespace restool {
namespace {

// Eight lowercase hexadecimal digits, zero-padded; nine chars hold them and the terminator, e.g.
// 0x1f gives "0000001f".
std::string Hex8(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

// FNV-1a over the name's bytes.
uint32_t NameHash(const std::string& name) {
  // FNV-1a offset basis and prime; the uint32_t multiply wraps modulo 2^32.
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h;
}

// ASCII letters only; bytes from 0x80 up are left unchanged, so case-insensitive uniqueness covers
// ASCII letters only.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Only the part before the first '.' counts, lowercased: "Com7.txt" matches as "com7", while
// "com10" has five bytes and does not.
bool IsDeviceName(const std::string& stem) {
  const std::string base = Lower(stem.substr(0, stem.find('.')));
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) && base[3] >= '0' &&
         base[3] <= '9';
}

// One entry's record, as it lies in the file.
struct Piece {
  const IndexEntryView* entry;
  int64_t at;  // in the file
  size_t size;
};

// The line and files of one entry: the line of its kind when that builds
// back exactly, else a record.
struct Unpacked {
  ScriptKind kind = ScriptKind::Record;
  std::vector<std::vector<uint8_t>> files;  // a button's images, else one file
  std::string comment;                      // why a record, for the line's comment
};

// Equal only when the length and every byte match.
bool Same(const EntryRecord& made, const uint8_t* record, size_t size) {
  return made.bytes.size() == size && std::equal(made.bytes.begin(), made.bytes.end(), record);
}

Unpacked UnpackRecord(const uint8_t* r, size_t size) {
  Unpacked u;
  std::string why;
  EntryFault fault;
  const std::vector<std::string> unnamed{""};
  // A record shorter than 2 bytes gets type 0xFFFF, which no branch takes, so it reaches the last
  // else; a 1-byte record is commented "a record of 1 byte".
  const uint16_t type = size >= 2 ? LoadU16(r) : 0xFFFF;
  const uint16_t format = size >= 4 ? LoadU16(r + 2) : 0;
  if (type == 90 && format == 80) {
    std::vector<uint8_t> bmp;
    EntryRecord made;
    // Every accepting path needs the maker to succeed, with no warnings and byte-identical output;
    // otherwise control falls through to the record line with u.comment already set.
    if (IconAsBmp(r, size, bmp, why) && IconRecordFromBytes(bmp, "", EntryOptions{}, made, fault) &&
        made.warnings.empty() && Same(made, r, size)) {
      u.kind = ScriptKind::Icon;
      u.files.push_back(std::move(bmp));
      return u;
    }
    u.comment = "an icon that no icon line builds back exactly";
  } else if (type == 90 && format == 81) {
    // Format 81 can only be read when size is at least 4, so r + 4 lies within the record; the raw
    // file is the record without its type and format.
    const std::vector<uint8_t> raw(r + 4, r + size);
    EntryRecord made;
    if (RawRecordFromBytes(raw, "", EntryOptions{}, made, fault) && made.warnings.empty() && Same(made, r, size)) {
      u.kind = ScriptKind::Raw;
      u.files.push_back(raw);
      return u;
    }
    u.comment = "a raw device image that no raw line builds back exactly";
  } else if (type == 90) {
    u.comment = "an icon of format " + std::to_string(format);
  } else if (type == 50) {
    u.comment = "a list that no button line builds back exactly";
    // A button record: count at bytes 2–3; bytes 4–5 must equal count (or 1 when count is 0);
    // bytes 6–7 must be 1; images begin at byte 8.
    const uint16_t count = size >= 8 ? LoadU16(r + 2) : 0;
    const bool shape =
        size >= 8 && count <= kMaxListSize && LoadU16(r + 4) == (count == 0 ? 1 : count) && LoadU16(r + 6) == 1;
    std::vector<std::vector<uint8_t>> images;
    size_t at = 8;
    for (uint16_t k = 0; shape && k < count; ++k) {
      if (at + 4 > size || LoadU16(r + at) != 90 || LoadU16(r + at + 2) != 80) break;
      size_t end = size;
      // Only images before the last need LoadedIconEnd to find where they stop; the last runs to
      // the record's end. A stop not beyond the icon's 4 header bytes, or past the record, breaks
      // the loop, so images.size() < count and the record line is used.
      if (k + 1 < count) {
        const int64_t stop = LoadedIconEnd(r, size, at);
        if (stop <= static_cast<int64_t>(at) + 4 || stop > static_cast<int64_t>(size)) break;
        end = static_cast<size_t>(stop);
      }
      std::vector<uint8_t> bmp;
      if (!IconAsBmp(r + at, end - at, bmp, why)) break;
      images.push_back(std::move(bmp));
      at = end;
    }
    // An empty button is taken only when the record is exactly its 8-byte header.
    if (shape && images.size() == count && (count > 0 || size == 8)) {
      EntryRecord made;
      const std::vector<std::string> shown(images.size());
      if (ButtonRecordFromBytes(images, shown, EntryOptions{}, made, fault) && made.warnings.empty() &&
          Same(made, r, size)) {
        u.kind = ScriptKind::Button;
        u.files = std::move(images);
        return u;
      }
    }
  } else if (type == 54) {
    u.comment = "a cursor that no cursor line builds back exactly";
    if (size >= 10) {
      // The cursor file: the record's four 16-bit values, then each mask
      // plane at the start of its 32-byte area.
      const uint32_t plane = static_cast<uint32_t>(LoadU16(r + 2) / 8) * LoadU16(r + 4);
      if (plane <= 32 && size >= 10 + 2 * plane) {
        std::vector<uint8_t> file(72, 0);
        std::copy(r + 2, r + 10, file.begin());
        std::copy(r + 10, r + 10 + plane, file.begin() + 8);
        std::copy(r + 10 + plane, r + 10 + 2 * plane, file.begin() + 40);
        EntryRecord made;
        if (CursorRecordFromBytes(file, "", std::nullopt, made, fault) && made.warnings.empty() &&
            Same(made, r, size)) {
          u.kind = ScriptKind::Cursor;
          u.files.push_back(std::move(file));
          return u;
        }
      }
    }
  } else if (type == 0) {
    u.comment = "nil";
  } else if (type == 51 || type == 69) {
    u.comment = "a list of strings";
  } else if (type == 53) {
    u.comment = "a data block";
  } else if (size >= 2) {
    u.comment = "type id " + std::to_string(type);
  } else {
    u.comment = "a record of " + std::to_string(size) + (size == 1 ? " byte" : " bytes");
  }
  // Every branch that did not return ends here, with the whole record as the one file.
  u.kind = ScriptKind::Record;
  u.files.assign(1, std::vector<uint8_t>(r, r + size));
  return u;
}

// The file names of an entry unpacked under `stem`.
std::vector<std::string> FileNames(const std::string& stem, const Unpacked& u) {
  // The names follow u.files in order, so PlanUnpack can pair paths[k] with files[k]; a button
  // gives stem-1.bmp, stem-2.bmp, and none at all when empty.
  switch (u.kind) {
    case ScriptKind::Icon: return {stem + ".bmp"};
    case ScriptKind::Raw: return {stem + ".raw"};
    case ScriptKind::Cursor: return {stem + ".cur"};
    case ScriptKind::Record: return {stem + ".bin"};
    case ScriptKind::Button: {
      std::vector<std::string> names;
      for (size_t k = 0; k < u.files.size(); ++k) names.push_back(stem + "-" + std::to_string(k + 1) + ".bmp");
      return names;
    }
  }
  return {};
}

// The stem before any hash, and whether the name had to be changed for it.
std::string PlainStem(const std::string& name, bool& changed) {
  // Truncation past 64 bytes counts as a change; a '.' in first place is replaced, so a stem never
  // starts with '.'.
  std::string stem;
  changed = name.size() > 64;
  for (size_t i = 0; i < name.size() && i < 64; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || (c == '.' && i > 0);
    stem += kept ? static_cast<char>(c) : '_';
    changed = changed || !kept;
  }
  if (IsDeviceName(stem)) {
    // '_' goes before the first '.', or at the end when there is none: "nul.txt" becomes
    // "nul_.txt", "COM1" becomes "COM1_".
    stem.insert(std::min(stem.find('.'), stem.size()), "_");
    changed = true;
  }
  return stem;
}

// Takes names that no earlier file has, without regard to case: the entry's
// stem, else the stem with the name's hash, else that with -2, -3, ...
std::vector<std::string> TakeNames(const std::string& name, const Unpacked& u, std::set<std::string>& taken) {
  bool changed = false;
  const std::string plain = PlainStem(name, changed);
  const std::string hashed = plain + "_" + Hex8(NameHash(name));
  // A changed name starts at n = 1, so it always carries its hash, as SafeFileStem gives it.
  // Candidates run plain, hashed, hashed-2, hashed-3, and so on; an entry's whole group of names
  // must be free, and each candidate differs, so the loop ends.
  for (uint32_t n = changed ? 1 : 0;; ++n) {
    const std::string candidate = n == 0 ? plain : n == 1 ? hashed : hashed + "-" + std::to_string(n);
    std::vector<std::string> names = FileNames(candidate, u);
    bool free = true;
    for (const std::string& file : names) free = free && !taken.count(Lower(file));
    if (!free) continue;
    for (const std::string& file : names) taken.insert(Lower(file));
    return names;
  }
}

}  // namespace

std::string SafeFileStem(const std::string& name) {
  bool changed = false;
  const std::string stem = PlainStem(name, changed);
  return changed ? stem + "_" + Hex8(NameHash(name)) : stem;
}

UnpackPlan PlanUnpack(const uint8_t* data, size_t size, const ResourceView& view) {
  UnpackPlan plan;
  std::string& s = plan.script;
  s += "# A resource script written by restool unpack. Build the resource file again with\n";
  s += "#   restool build " + std::string(kUnpackScriptName) + " -o FILE\n";
  // Reserved first, so no entry's files take the script's or the prefix's name.
  std::set<std::string> taken{kUnpackScriptName, "prefix.exe", "prefix.bin"};

  // view.base is clamped into [0, size] before it is used as a byte count.
  const int64_t base = std::min<int64_t>(std::max<int64_t>(view.base, 0), static_cast<int64_t>(size));
  if (base > 0) {
    const bool exe = base >= 2 && data[0] == 'M' && data[1] == 'Z';
    plan.files.push_back({exe ? "prefix.exe" : "prefix.bin", std::vector<uint8_t>(data, data + base)});
    s += ScriptPrefixLine(plan.files.back().name);
  }
  // Without a resource header, the plan holds only the prefix.
  if (!view.headerFound) return plan;

  std::vector<Piece> pieces;
  for (const IndexEntryView& e : view.entries) {
    const int64_t at = view.Absolute(e);
    if (e.position < 0 || e.size < 0 || at + e.size > static_cast<int64_t>(size)) {
      s += "# not unpacked: " + QuotedName(e.name) + ", whose record does not lie in the file\n";
      plan.notes.push_back("entry " + QuotedName(e.name) + " is not unpacked: its record does not lie in the file");
      continue;
    }
    pieces.push_back({&e, at, static_cast<size_t>(e.size)});
  }
  // Stable, so records of equal position and size keep their index order.
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece& x, const Piece& y) { return x.at < y.at || (x.at == y.at && x.size < y.size); });

  // The index line is written only when the capacity is not negative, holds every unpacked entry,
  // and stays within kMaxListSize.
  if (view.capacity >= 0 && static_cast<size_t>(view.capacity) >= pieces.size() && view.capacity <= kMaxListSize)
    s += ScriptIndexLine(view.capacity, view.growBy, view.allowDuplicates);
  else
    s += "# no index line: the index's capacity " + std::to_string(view.capacity) + " does not hold " +
         std::to_string(pieces.size()) + " entries\n";

  // reach is the furthest end of any record so far, reacher its entry. With A at 12 of size 20
  // (reach 32), B at 20 gets a note; an empty record at 32 does not, since 32 < 32 is false.
  int64_t reach = 0;
  const IndexEntryView* reacher = nullptr;
  for (const Piece& p : pieces) {
    // A safe point per entry: a stop here ends the run before anything is written.
    ActOnPendingStop();
    const IndexEntryView& e = *p.entry;
    // A record that begins inside another (an empty one included) cannot
    // keep its place when records are laid out one after the other.
    if (reacher && p.at < reach) {
      const std::string how = p.size > 0 ? " shares bytes with " : " (0 bytes) lies inside the record of ";
      s += "# note: the record of " + QuotedName(e.name) + how + QuotedName(reacher->name) +
           "; built again, each has bytes of its own\n";
      plan.notes.push_back("entry " + QuotedName(e.name) + how + QuotedName(reacher->name) +
                           "; each is unpacked with bytes of its own");
    }
    if (p.at + static_cast<int64_t>(p.size) > reach) {
      reach = p.at + static_cast<int64_t>(p.size);
      reacher = &e;
    }
    Unpacked u = UnpackRecord(data + p.at, p.size);
    ScriptEntry line;
    line.kind = u.kind;
    line.name = e.name;
    line.paths = TakeNames(e.name, u, taken);
    std::string text = ScriptEntryLine(line);
    // The entry line ends with '\n'; the reason goes just before it.
    if (u.kind == ScriptKind::Record) text.insert(text.size() - 1, "  # " + u.comment);
    s += text;
    for (size_t k = 0; k < u.files.size(); ++k) plan.files.push_back({line.paths[k], std::move(u.files[k])});
  }
  return plan;
}

bool CheckAndPlan(const std::string& file, const uint8_t* data, size_t size, const std::string& done,
                  UnpackPlan& plan) {
  // The check reads with the loading side, the machine and the vga256 display in place. Findings,
  // notes among them, are printed only when at least one is damage.
  ResetRegistry();
  RegisterImageLoading();
  InstallMachine(MachineOptions{});
  display::Install(display::Kind::Vga256);
  const ResourceView view = CheckResource(data, size);
  size_t damages = 0;
  for (const Finding& f : view.findings) damages += f.damage ? 1 : 0;
  if (damages)
    for (const Finding& f : view.findings)
      Diagnostic(file + ": " + std::to_string(f.offset) + (f.damage ? ": " : ": note: ") + f.text);
  // The makers store records with the writing side's types.
  ResetRegistry();
  // The makers that UnpackRecord runs store records with the writing side's types, so this must
  // come before PlanUnpack.
  RegisterWritingSide();
  plan = PlanUnpack(data, size, view);
  for (const std::string& note : plan.notes) Diagnostic(file + ": note: " + note);
  if (damages)
    Diagnostic(file + ": damaged, " + std::to_string(damages) + (damages == 1 ? " fault" : " faults") + "; " + done);
  // The plan is built and filled either way; false only marks damage.
  return damages == 0;
}

}  // namespace restool
