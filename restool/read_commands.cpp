// The commands that only read a resource file: list, check and extract.
// They map FILE (resbuild/file_bytes.h) and never write it nor make a work
// copy: list and extract touch the header, the index and the records that
// they show; check reads every record.
#include <cstdio>

#include "display/display.h"
#include "imaging/device_image.h"
#include "platform/little_endian.h"
#include "platform/runtime.h"
#include "resbuild/check.h"
#include "resbuild/file_bytes.h"
#include "resbuild/machine.h"
#include "resbuild/name_text.h"
#include "resbuild/output_file.h"
#include "resbuild/reading.h"
#include "resbuild/resbuild.h"
#include "resbuild/resource_view.h"
#include "restool/commands.h"
#include "restool/icon_bmp.h"
#include "restool/unpack.h"

namespace {
std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Gives two lowercase digits per byte, high nibble first: bytes 0Ah FFh give "0aff". Empty input
// gives an empty string.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), one per code point, so "é"
// (C3h A9h) counts 1. Wide and combining characters are not weighed differently.
size_t DisplayWidth(const std::string& utf8) {
  size_t w = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++w;
  return w;
}

// ---- list ------------------------------------------------------------------

std::string PictureText(const RecordInfo& r) {
  // Icon text is "W x H x BPP FORMAT"; the bits part is added only when bitsPerPixel is not
  // negative. With no size, the cell holds the format alone, or "?" when there is none.
  if (r.kind == "icon") {
    if (!r.hasSize) return r.format.empty() ? "?" : r.format;
    std::string t = std::to_string(r.width) + " x " + std::to_string(r.height);
    if (r.bitsPerPixel >= 0) t += " x " + std::to_string(r.bitsPerPixel);
    return t + " " + r.format;
  }
  // A button shows its image count, in the singular for exactly one.
  if (r.kind == "button") return std::to_string(r.images) + (r.images == 1 ? " image" : " images");
  if (r.kind == "cursor" && r.hasSize)
    return std::to_string(r.width) + " x " + std::to_string(r.height) + " hot spot " + std::to_string(r.hotSpotX) +
           "," + std::to_string(r.hotSpotY);
  // Cursors without a size, and every other kind, get an empty PICTURE cell.
  return "";
}

// Collects every row first, header included, because each column's width is the widest cell in it
// by DisplayWidth; only then are lines written.
std::string ListText(const FileBytes& bytes, const ResourceView& v) {
  struct Row {
    std::string cells[5];
  };
  std::vector<Row> rows;
  rows.push_back({{"NAME", "KIND", "POSITION", "SIZE", "PICTURE"}});
  for (const IndexEntryView& e : v.entries) {
    RecordInfo r = DescribeRecord(bytes.data(), bytes.size(), v.Absolute(e));
    rows.push_back(
        {{ShownName(e.name), r.kind, std::to_string(v.Absolute(e)), std::to_string(e.size), PictureText(r)}});
  }
  size_t width[5] = {};
  for (const Row& row : rows)
    for (int c = 0; c < 5; ++c) width[c] = std::max(width[c], DisplayWidth(row.cells[c]));
  std::string out;
  for (const Row& row : rows) {
    std::string line;
    for (int c = 0; c < 5; ++c) {
      const std::string& cell = row.cells[c];
      // This never underflows: width[c] is the maximum over every cell of this column, this one
      // included.
      size_t pad = width[c] - DisplayWidth(cell);
      // Position and size are right-aligned and the rest left-aligned. The last column gets
      // neither padding nor a separator, and trailing blanks are stripped below, so an empty
      // PICTURE cell leaves no spaces at the line's end.
      bool right = c == 2 || c == 3;  // numbers
      if (right) line.append(pad, ' ');
      line += cell;
      if (!right && c < 4) line.append(pad, ' ');
      if (c < 4) line += "  ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

// Builds one JSON object by hand. Each name appears both as NameText's text and as its raw bytes
// in hex, and a value that could not be read is written as null.
std::string ListJson(const std::string& file, const FileBytes& bytes, const ResourceView& v) {
  std::string out = "{\"file\": " + JsonString(restool::NameText(file)) + ", \"base\": " + std::to_string(v.base) +
                    ", \"index_position\": " + std::to_string(v.base + v.indexOffset) +
                    ", \"dead_bytes\": " + std::to_string(v.deadBytes) + ", \"entries\": [";
  bool first = true;
  for (const IndexEntryView& e : v.entries) {
    RecordInfo r = DescribeRecord(bytes.data(), bytes.size(), v.Absolute(e));
    // first puts the first entry on a new line without a comma. At the end it also decides the
    // closing: with no entries the output ends in "entries": []}.
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += "{\"name\": " + JsonString(restool::NameText(e.name)) + ", \"name_hex\": \"" + Hex(e.name) + "\"";
    // type is null when the record's type could not be read.
    out += ", \"type\": " + (r.typeRead ? std::to_string(r.typeId) : std::string("null"));
    out += ", \"kind\": \"" + r.kind + "\"";
    out += ", \"position\": " + std::to_string(v.Absolute(e)) + ", \"size\": " + std::to_string(e.size);
    // A field that depends on the record's size is null when the size is unknown, instead of a 0
    // that would look real.
    auto number = [](bool known, int64_t x) { return known ? std::to_string(x) : std::string("null"); };
    if (r.kind == "icon") {
      out += ", \"width\": " + number(r.hasSize, r.width) + ", \"height\": " + number(r.hasSize, r.height);
      // Bits per pixel needs both a known size and a non-negative value.
      out += ", \"bits_per_pixel\": " + number(r.hasSize && r.bitsPerPixel >= 0, r.bitsPerPixel);
      out += ", \"format\": " + (r.format.empty() ? std::string("null") : "\"" + r.format + "\"");
    } else if (r.kind == "button") {
      out += ", \"images\": " + std::to_string(r.images);
    } else if (r.kind == "cursor") {
      out += ", \"width\": " + number(r.hasSize, r.width) + ", \"height\": " + number(r.hasSize, r.height);
      out +=
          ", \"hot_spot\": " + (r.hasSize ? "[" + std::to_string(r.hotSpotX) + ", " + std::to_string(r.hotSpotY) + "]"
                                          : std::string("null"));
    }
    out += "}";
  }
  out += first ? "]}\n" : "\n]}\n";
  return out;
}

// The script that unpack would write, on standard output.
int ListScript(const std::string& file, const FileBytes& bytes) {
  // Planning reads every record, so the whole mapping is marked as needed at the start.
  bytes.WillNeed(0, static_cast<int64_t>(bytes.size()));
  restool::UnpackPlan plan;
  // The plan is printed even when CheckAndPlan finds damage; the damage decides only the exit
  // status.
  const bool sound =
      restool::CheckAndPlan(file, bytes.data(), bytes.size(), "the entries that could be read are listed", plan);
  if (Print(plan.script) != kExitDone) return kExitFailed;
  // When bytes reports Cut, the run fails with CutText's message even though the output was
  // printed.
  if (bytes.Cut()) return Fail(FileBytes::CutText(file));
  return sound ? kExitDone : kExitFailed;
}

// --script goes its own way through ListScript. The table and the JSON come from the session's
// index view, and a damaged index fails the run only after the readable entries have been printed.
int List(const std::string& file, bool json, bool script) {
  ReadingSession session;
  std::string message;
  if (!session.Open(file, message)) return Fail(message);
  const FileBytes& bytes = session.bytes();
  if (script) return ListScript(file, bytes);
  const ResourceView& v = session.view();
  if (Print(json ? ListJson(file, bytes, v) : ListText(bytes, v)) != kExitDone) return kExitFailed;
  if (bytes.Cut()) return Fail(FileBytes::CutText(file));
  if (session.IndexDamaged(message)) return Fail(message);
  return kExitDone;
}

// ---- check -----------------------------------------------------------------

int Check(const std::string& file, const MachineOptions& machine) {
  // Opens the bytes directly rather than through a ReadingSession. Loading, the machine options
  // and the display are set up before CheckResource, because records are read back as a loader
  // does.
  FileBytes bytes;
  std::string message;
  if (!OpenFileBytes(file, bytes, message)) return Fail(message);
  RegisterLoadingOnce();
  InstallMachine(machine);
  display::Install(display::Kind::Vga256);                // pictures are judged under the default display
  bytes.WillNeed(0, static_cast<int64_t>(bytes.size()));  // every record is read
  ResourceView v = CheckResource(bytes.data(), bytes.size());
  std::string out;
  size_t damages = 0;
  for (const Finding& f : v.findings) {
    // Each finding is one line, its offset first. Notes are marked as notes and are not counted as
    // faults, so a file with only notes is still sound.
    out += std::to_string(f.offset) + (f.damage ? ": " : ": note: ") + f.text + "\n";
    if (f.damage) ++damages;
  }
  // Names FILE with control bytes escaped. A sound file reports its entry count; a damaged one
  // reports its fault count, e.g. "damaged, 2 faults", and the run exits failed.
  out += EscapeControls(file) + ": " +
         (damages ? "damaged, " + std::to_string(damages) + (damages == 1 ? " fault" : " faults")
                  : "sound, " + std::to_string(v.entries.size()) + (v.entries.size() == 1 ? " entry" : " entries")) +
         "\n";
  if (Print(out) != kExitDone) return kExitFailed;
  if (bytes.Cut()) return Fail(FileBytes::CutText(file));
  return damages ? kExitFailed : kExitDone;
}

// ---- extract ---------------------------------------------------------------

// Writes the bytes to OUT (resbuild/output_file.h), never over FILE.
int WriteOut(const std::string& out, const std::string& file, const uint8_t* data, size_t size) {
  restool::OutputFile output;
  std::string why;
  if (!output.Open(out, file, why)) return Fail(why + "; nothing is written");
  // The "nothing is written" suffix is used only when the output is not straight. With a straight
  // output, a failed Write or Finish may already have sent part of the bytes.
  const std::string nothing = output.Straight() ? "" : "; nothing is written";
  if (!output.Write(data, size)) return Fail(output.error() + nothing);
  if (!output.Finish(why)) return Fail(why + nothing);
  ActOnPendingStop();  // the last safe point: from here on the output takes its place
  // A Commit failure is reported without the suffix.
  return output.Commit(why) ? kExitDone : Fail(why);
}

int Extract(const std::string& file, const std::string& name, const std::string& out, bool asBmp) {
  // The record is copied out of FILE before anything is written.
  std::vector<uint8_t> record;
  try {
    // Any resbuild::Error from opening FILE or reading the record ends the run before OUT is
    // opened.
    record = resbuild::ResourceFile::Open(file).Record(name);
  } catch (const resbuild::Error& e) {
    return Fail(e.what() + std::string("; nothing is written"));
  }
  // Without --bmp, the stored bytes go out unchanged.
  if (!asBmp) return WriteOut(out, file, record.data(), record.size());
  std::vector<uint8_t> bmp;
  std::string why;
  // The conversion happens in memory before OUT is opened, so a refused icon leaves nothing
  // written. The message names both FILE and NAME.
  if (!restool::IconAsBmp(record.data(), record.size(), bmp, why))
    return Fail(file + ": " + QuotedName(name) + " cannot be written as a BMP file: " + why);
  return WriteOut(out, file, bmp.data(), bmp.size());
}
}  // namespace

// Each command keeps its values in block-local statics. The lambdas given to AddCommand capture
// nothing and read those statics after parsing has filled them in. Every command has a set of its
// own.
void AddReadingCommands(CLI::App& app) {
  {
    static std::string file;
    static bool json = false, script = false;
    CLI::App* c = AddCommand(app, "list",
                             "List every entry in index order: name, kind, position, size, picture (its size as "
                             "loading reads it)",
                             [] { return List(file, json, script); });
    c->add_option("FILE", file, "The resource file")->required();
    auto* jsonFlag = c->add_flag("--json", json, "Print one JSON object instead of the table");
    // --script and --json exclude each other at parse time; with neither, the table is printed.
    c->add_flag("--script", script, "Print the resource script that restool unpack would write, in position order")
        ->excludes(jsonFlag);
  }
  {
    static std::string file;
    // check is the only reading command that takes machine options; AddMachineOptions fills this
    // struct.
    static MachineOptions machine;
    CLI::App* c =
        AddCommand(app, "check",
                   "Check FILE's structure and read every record back as a loader does; one line per fault or note, "
                   "exit 1 when it is damaged",
                   [] { return Check(file, machine); });
    c->add_option("FILE", file, "The resource file")->required();
    AddMachineOptions(c, machine);
  }
  {
    static std::string file, name, out;
    // FILE, NAME and -o are all required; --bmp changes only what bytes are written.
    static bool bmp = false;
    CLI::App* c = AddCommand(app, "extract", "Write the stored record of NAME (or, with --bmp, an icon as a BMP file)",
                             [] { return Extract(file, name, out, bmp); });
    c->add_option("FILE", file, "The resource file")->required();
    c->add_option("NAME", name, "The entry")->required();
    c->add_option("-o,--output", out, "The file to write; - is standard output (not a terminal)")->required();
    c->add_flag("--bmp", bmp,
                "Write an icon stored from a BMP file as a BMP file (refused when the record no longer holds what a "
                "decoder needs)");
  }
}
