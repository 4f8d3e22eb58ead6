/*
 * Turns a parsed resource script into a resource file's bytes in memory. The prefix comes first,
 * then a 12-byte header that is filled in last, then each entry's record, the key-ordered index
 * and the back link. Faults collect in BuildOutcome instead of ending the build: after the first
 * one, records are still made and judged but no longer placed. The finished bytes are then read
 * back by CheckResource, and each damage finding becomes an error on the script line it concerns.
 * MakeEscaped gives paths in the form a depfile's Make rule needs.
 */
#include "restool/build.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <unordered_map>

#include "container/bytes_stream.h"
#include "container/persistent.h"
#include "container/resource_archive.h"
#include "display/display.h"
#include "imaging/device_image.h"
#include "makers/writing_side.h"
#include "platform/little_endian.h"
#include "platform/runtime.h"
#include "resbuild/check.h"
#include "resbuild/machine.h"
#include "resbuild/resource_view.h"
#include "restool/entry_records.h"

namespace restool {
namespace {

// The largest file that stream positions reach.
constexpr int64_t kLargestFile = INT32_MAX;

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  uint8_t b[2];
  StoreU16(b, v);
  out.insert(out.end(), b, b + 2);
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  StoreU32(b, v);
  out.insert(out.end(), b, b + 4);
}

bool KeyBefore(const std::string& a, const std::string& b) {
  // The index's order: byte by byte, a key before every longer key that
  // begins with it.
  const size_t n = std::min(a.size(), b.size());
  // For "ab" against "abc", the first 2 bytes match, so c is 0 and the shorter key sorts first.
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  return c < 0 || (c == 0 && a.size() < b.size());
}

// The capacity that adding `count` entries one by one to an empty index
// leaves: it grows by 8 whenever it is full, up to the list limit.
int16_t AddedCapacity(size_t count) {
  if (count == 0) return 0;
  // Rounds up to whole steps of 8: 9 entries give 16, and 8 give 8; the result is then held to
  // kMaxListSize.
  const size_t grown = (count + 7) / 8 * 8;
  return static_cast<int16_t>(std::min<size_t>(grown, kMaxListSize));
}

// What the opening scan makes of a prefix on its own: it must reach the
// prefix's end without finding resource data, so that the data placed behind
// it is the data found. "" when it does.
std::string PrefixFault(const std::vector<uint8_t>& prefix) {
  BytesStream s(prefix.data(), prefix.size());
  int32_t base = 0;
  // FindHeader leaves base at the offset where its scan stopped, whether or not it found a header;
  // the two checks below compare that offset with the prefix's size.
  if (ResourceArchive::FindHeader(s, base))
    return "it holds resource data already (a resource header at offset " + std::to_string(base) +
           "), which a reader would find instead of the new";
  if (static_cast<size_t>(base) > prefix.size())
    return "the opening scan of a resource file steps over " + std::to_string(base) + " bytes of it (an executable " +
           "image or blocks of other kinds end there), more than its " + std::to_string(prefix.size());
  if (static_cast<size_t>(base) != prefix.size())
    return "the opening scan of a resource file stops at offset " + std::to_string(base) + " of its " +
           std::to_string(prefix.size()) + " bytes (an executable image or blocks of other kinds end there), so " +
           "resource data placed behind it would not be found";
  return "";
}

}  // namespace

std::string ScriptFolder(const std::string& scriptPath) {
  // The folder keeps its trailing slash, so ScriptPath can join it by plain concatenation:
  // "a/b/s.txt" gives "a/b/".
  const size_t slash = scriptPath.find_last_of('/');
  if (slash == std::string::npos) return "";
  return scriptPath.substr(0, slash + 1);
}

std::string ScriptPath(const std::string& folder, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return folder + path;
}

BuildOutcome BuildScript(const Script& script, const std::string& folder, const EntryOptions& options) {
  BuildOutcome out;
  std::set<std::string> listed;
  // Records each resolved path once, in first-seen order, and returns it whether or not it was
  // new.
  auto input = [&out, &listed, &folder](const std::string& path) {
    std::string seen = ScriptPath(folder, path);
    if (listed.insert(seen).second) out.inputs.push_back(seen);
    return seen;
  };
  auto error = [&out](int line, const std::string& text) { out.errors.push_back({line, text}); };

  // The prefix.
  std::vector<uint8_t>& bytes = out.bytes;
  if (script.prefixLine) {
    const std::string path = input(script.prefix);
    std::string why;
    // A prefix that cannot be read or is refused is only reported, so the entries below are still
    // read and judged.
    if (!ReadWholeFile(path, bytes, why)) {
      error(script.prefixLine, path + ": cannot read it (" + why + ")");
    } else if (std::string fault = PrefixFault(bytes); !fault.empty()) {
      error(script.prefixLine, path + ": " + fault);
    }
  }
  // Index positions are relative to base, the prefix's size, not to the file's start.
  const int64_t base = static_cast<int64_t>(bytes.size());
  const size_t count = script.entries.size();
  // With no entries and no index line, the result is the prefix alone, with no header.
  if (count == 0 && !script.index.line) return out;

  if (script.index.line && static_cast<size_t>(script.index.capacity) < count)
    error(script.index.line, "the index's capacity " + std::to_string(script.index.capacity) + " is below the " +
                                 std::to_string(count) + " entries of the script");

  // The header's place, then the records in script order.
  const size_t header = bytes.size();
  // Placeholder for the header; its sizes are known only after the index is laid out.
  bytes.resize(header + 12);
  struct Placed {
    int64_t position = 0, size = 0;  // from the header
  };
  std::vector<Placed> placed(count);
  ResetRegistry();
  // The record makers store objects through the writing side; the registry is reset again for the
  // loading side before the check.
  RegisterWritingSide();
  for (size_t i = 0; i < count; ++i) {
    ActOnPendingStop();
    const ScriptEntry& e = script.entries[i];
    std::vector<std::string> paths;
    for (const std::string& p : e.paths) paths.push_back(input(p));
    EntryRecord record;
    EntryFault fault;
    bool made = false;
    switch (e.kind) {
      case ScriptKind::Icon: made = IconRecordOf(paths[0], options, record, fault); break;
      case ScriptKind::Raw: made = RawRecordOf(paths[0], options, record, fault); break;
      case ScriptKind::Button: made = ButtonRecordOf(paths, options, record, fault); break;
      case ScriptKind::Cursor:
        // The hot spot is passed only when the script gives one; otherwise nullopt.
        made = CursorRecordOf(paths[0], e.hasHotSpot ? HotSpot(makers::HotSpot{e.hotSpotX, e.hotSpotY}) : std::nullopt,
                              record, fault);
        break;
      case ScriptKind::Record: {
        std::string why;
        made = ReadWholeFile(paths[0], record.bytes, why);
        if (!made) fault.text = paths[0] + ": cannot read it (" + why + ")";
        break;
      }
    }
    for (const std::string& w : record.warnings) out.warnings.push_back({e.line, w});
    if (!made) {
      error(e.line, fault.text + (fault.forceable ? " (--force stores it)" : ""));
      continue;
    }
    if (e.kind == ScriptKind::Record && record.bytes.size() < 2) {
      error(e.line, paths[0] + ": a record holds at least its 2-byte type id, this one " +
                        std::to_string(record.bytes.size()) + (record.bytes.size() == 1 ? " byte" : " bytes"));
      continue;
    }
    if (e.kind == ScriptKind::Record) {
      const uint16_t id = LoadU16(record.bytes.data());
      // These are the same type ids that CheckResource reads back; any other id would not be read.
      if (id != 0 && id != 50 && id != 51 && id != 53 && id != 54 && id != 69 && id != 90) {
        error(e.line, paths[0] + ": its first two bytes are the type id " + std::to_string(id) +
                          ", which no entry may have (0, 50, 51, 53, 54, 69 and 90 may)");
        continue;
      }
    }
    if (!out.errors.empty()) continue;  // nothing more is laid out; the inputs are still read and judged
    // The 7 is the index's fixed part (three 16-bit fields and the duplicates byte) and the 8 is
    // the back link, so the smallest file that could hold this record is tested.
    if (static_cast<int64_t>(bytes.size()) + static_cast<int64_t>(record.bytes.size()) + 7 + 8 > kLargestFile) {
      error(e.line, "with this entry the resource file would pass 2 GB, the most that a resource file holds");
      continue;
    }
    // With no prefix, the first record's position is 12, just after the header.
    placed[i] = {static_cast<int64_t>(bytes.size()) - base, static_cast<int64_t>(record.bytes.size())};
    bytes.insert(bytes.end(), record.bytes.begin(), record.bytes.end());
  }
  if (!out.errors.empty()) return out;

  // The index, in key order.
  const int64_t indexOffset = static_cast<int64_t>(bytes.size()) - base;
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&script](size_t x, size_t y) { return KeyBefore(script.entries[x].name, script.entries[y].name); });
  const ScriptIndex& index = script.index;
  Put16(bytes, static_cast<uint16_t>(count));
  // Without an index line, the capacity and growth step are the ones that adding the entries one
  // by one would leave.
  Put16(bytes, static_cast<uint16_t>(index.line ? index.capacity : AddedCapacity(count)));
  Put16(bytes, static_cast<uint16_t>(index.line ? index.growBy : 8));
  for (size_t i : order) {
    const std::string& name = script.entries[i].name;
    // Each index entry is a 4-byte position, a 4-byte size, a length byte and the name's bytes.
    Put32(bytes, static_cast<uint32_t>(placed[i].position));
    Put32(bytes, static_cast<uint32_t>(placed[i].size));
    bytes.push_back(static_cast<uint8_t>(name.size()));
    bytes.insert(bytes.end(), name.begin(), name.end());
  }
  bytes.push_back(index.line ? index.duplicates : 0);
  // dataSize covers the header, the records and the index. Example: one 10-byte record named "a"
  // gives indexOffset 22, an index of 6+10+1 = 17 bytes, and dataSize 39.
  const int64_t dataSize = static_cast<int64_t>(bytes.size()) - base;
  if (base + dataSize + 8 > kLargestFile) {
    error(index.line, "with its index the resource file would pass 2 GB, the most that a resource file holds");
    return out;
  }
  bytes.insert(bytes.end(), {'F', 'B', 'B', 'L'});
  // The back link's count also takes in its own 8 bytes: 47 in the example above, the whole file
  // when there is no prefix.
  Put32(bytes, static_cast<uint32_t>(dataSize + 8));
  std::memcpy(bytes.data() + header, "FBPR", 4);
  StoreU32(bytes.data() + header + 4, static_cast<uint32_t>(dataSize));
  StoreU32(bytes.data() + header + 8, static_cast<uint32_t>(indexOffset));

  // The result read as check reads it.
  ResetRegistry();
  // check.h requires the loading side to be registered and the machine and a display to be
  // installed before CheckResource runs.
  RegisterImageLoading();
  InstallMachine(MachineOptions{});
  display::Install(display::Kind::Vga256);
  const ResourceView view = CheckResource(bytes.data(), bytes.size());
  // The scan must find the new header exactly where the prefix ends; otherwise a reader would miss
  // the data.
  if (!view.headerFound || view.base != base)
    error(script.prefixLine, "the resource data would not be found behind the prefix");
  std::unordered_map<std::string, const ScriptEntry*> byName;
  for (const Finding& f : view.findings) {
    // Findings that are not damage, such as a picture that does not load under the display, do not
    // stop the build.
    if (!f.damage) continue;
    // The entry that the finding concerns, named with its inputs; else the
    // index line.
    const ScriptEntry* entry = nullptr;
    if (f.entry >= 0 && static_cast<size_t>(f.entry) < view.entries.size()) {
      // The name map is built only when the first damaged entry appears; with duplicate names,
      // emplace keeps the first entry.
      if (byName.empty())
        for (const ScriptEntry& e : script.entries) byName.emplace(e.name, &e);
      auto found = byName.find(view.entries[static_cast<size_t>(f.entry)].name);
      if (found != byName.end()) entry = found->second;
    }
    // A finding that matches no script entry is charged to the index line.
    if (!entry) {
      error(index.line, "the built file would be damaged: " + f.text);
      continue;
    }
    std::string named;
    for (const std::string& p : entry->paths) named += (named.empty() ? "" : ", ") + ScriptPath(folder, p);
    error(entry->line, (named.empty() ? "" : named + ": ") + "stored, it would be damaged: " + f.text);
  }
  // The stable sort orders errors by line and keeps the order in which errors on one line were
  // raised.
  std::stable_sort(out.errors.begin(), out.errors.end(),
                   [](const ScriptError& a, const ScriptError& b) { return a.line < b.line; });
  return out;
}

bool MakeEscaped(const std::string& path, std::string& escaped) {
  escaped.clear();
  size_t backslashes = 0;
  for (char c : path) {
    if (c == '\n' || c == '\r') return false;
    if (c == ' ' || c == '\t' || c == '#' || c == ':') {
      escaped.append(backslashes, '\\');
      escaped += '\\';
    } else if (c == '$') {
      escaped += '$';
    }
    escaped += c;
    // The run counts only backslashes directly before the current byte; any other byte resets it
    // to 0.
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  return true;
}

}  // namespace restool
