// The commands that change a resource file: add-icon, add-button,
// add-cursor, remove and compact. The add commands make their records with
// restool/entry_records.h, as restool build does, so they store the same
// bytes as the builder would, refuse the same inputs as build, and store
// nothing at all when any of their inputs cannot be used.
#include <algorithm>

#include "container/persistent.h"
#include "makers/writing_side.h"
#include "platform/little_endian.h"
#include "platform/runtime.h"
#include "resbuild/resource_view.h"
#include "restool/commands.h"
#include "restool/entry_records.h"
#include "restool/picture_options.h"
#include "restool/writable_file.h"

namespace {
using restool::EntryFault;
using restool::EntryOptions;
using restool::EntryRecord;
using restool::HotSpot;
const char kNothingStored[] = "nothing is stored";

struct WriteArgs {
  std::string file;
  std::string name;
  int waitSeconds = 10;
  bool noClobber = false;  // the add commands: refuse a name that exists
  bool force = false;      // the add commands: store pictures that no loader shows
};

void AddFileAndWait(CLI::App* c, WriteArgs& a) {
  c->add_option("FILE", a.file, "The resource file (created when missing)")->required();
  c->add_option("--wait", a.waitSeconds, "Seconds to wait for another program that is changing FILE (default 10)")
      ->check(CLI::Range(0, 86400));
}

void AddName(CLI::App* c, WriteArgs& a) {
  c->add_option("NAME", a.name, "The entry's name (1 to 255 bytes)")->required()->check([](const std::string& n) {
    return n.empty() || n.size() > 255 ? std::string("a name has 1 to 255 bytes") : std::string();
  });
  c->add_flag("--no-clobber", a.noClobber, "Store nothing (exit 1) when FILE has an entry named NAME already");
}

void AddForce(CLI::App* c, WriteArgs& a, const std::string& what) { c->add_flag("--force", a.force, what); }

// What an add command says and does about FILE and NAME before and after it
// stores: --no-clobber, a full index, the entry that it replaces and the
// bytes after the back link that it drops.
class Adding {
 public:
  Adding(WritableResourceFile& file, const WriteArgs& a) : file_(file), a_(a) {}

  // False (with a message) when nothing may be stored under the name.
  bool NameUsable() {
    const ResourceView& v = file_.View();
    replaced_ = v.Find(a_.name);
    if (replaced_ && a_.noClobber)
      return Fail(a_.file + ": has an entry named " + QuotedName(a_.name) +
                  " already (--no-clobber); nothing is stored"),
             false;
    if (!replaced_ && v.count >= kMaxListSize)
      return Fail(a_.file + ": the index is full (" + std::to_string(kMaxListSize) + " entries); nothing is stored"),
             false;
    if (!replaced_ && v.count >= v.capacity && v.growBy <= 0)
      return Fail(a_.file + ": the index is full (" + std::to_string(v.count) + " entries, and its growth step is " +
                  std::to_string(v.growBy) + "); nothing is stored"),
             false;
    return true;
  }

  // Writes the index and replaces FILE; then says what was replaced and
  // dropped.
  int Commit() {
    const ResourceView& v = file_.View();
    std::string replaced;
    if (replaced_) {
      const FileBytes& bytes = file_.Bytes();
      const RecordInfo info = DescribeRecord(bytes.data(), bytes.size(), v.Absolute(*replaced_));
      replaced = a_.file + ": replaces the " + KindWord(info.kind) + " " + QuotedName(a_.name) + "; its " +
                 std::to_string(replaced_->size) + " bytes stay dead until compact";
    }
    const int code = file_.Commit(true);
    if (code != kExitDone) return code;
    if (!replaced.empty()) Diagnostic(replaced);
    SayDropped(a_.file, v);
    return code;
  }

  static std::string KindWord(const std::string& kind) {
    if (kind == "data") return "data block";
    if (kind == "unknown") return "entry";
    return kind;
  }

  // After a command that wrote FILE anew up to its back link.
  static void SayDropped(const std::string& file, const ResourceView& v) {
    if (v.bytesAfterBackLink > 0)
      Diagnostic(file + ": drops the " + std::to_string(v.bytesAfterBackLink) + " bytes that followed its back link");
  }

 private:
  WritableResourceFile& file_;
  const WriteArgs& a_;
  const IndexEntryView* replaced_ = nullptr;
};

// Stores a record that restool/entry_records.h made, or says why its inputs
// are refused; warnings are said once the record is stored.
int Store(WritableResourceFile& file, Adding& adding, const std::string& name, bool made, const EntryRecord& record,
          const EntryFault& fault) {
  if (!made)
    return Fail(fault.text + std::string("; ") + kNothingStored + (fault.forceable ? " (--force stores it)" : ""));
  for (const std::string& warning : record.warnings) Diagnostic(warning);
  ShortString key(name);
  file.Archive().StoreEntryWith(key.p(), [&record](Stream& s) {
    for (size_t at = 0; at < record.bytes.size(); at += 60000)
      s.Write(record.bytes.data() + at, static_cast<uint16_t>(std::min<size_t>(60000, record.bytes.size() - at)));
  });
  return adding.Commit();
}

// A palette file given is judged before any image, and named when refused.
bool PaletteUsable(const PictureArgs& picture) {
  std::string why;
  if (PaletteUsable(picture, why)) return true;
  Fail(why + "; nothing is stored");
  return false;
}

int AddIcon(const WriteArgs& a, const std::string& image, bool raw, const PictureArgs& picture) {
  RegisterWritingSide();
  WritableResourceFile file(a.file, true, a.waitSeconds, false, kNothingStored);
  if (!file.Opened()) return kExitFailed;
  Adding adding(file, a);
  if (!adding.NameUsable() || (!raw && !PaletteUsable(picture))) return kExitFailed;
  const EntryOptions options{picture.Options(), a.force};
  EntryRecord record;
  EntryFault fault;
  const bool made = raw ? RawRecordOf(image, options, record, fault) : IconRecordOf(image, options, record, fault);
  return Store(file, adding, a.name, made, record, fault);
}

int AddButton(const WriteArgs& a, const std::vector<std::string>& images, const PictureArgs& picture) {
  RegisterWritingSide();
  WritableResourceFile file(a.file, true, a.waitSeconds, false, kNothingStored);
  if (!file.Opened()) return kExitFailed;
  if (images.size() > static_cast<size_t>(kMaxListSize))
    return Fail(a.file + ": a button holds at most " + std::to_string(kMaxListSize) + " images, and " +
                std::to_string(images.size()) + " are given; nothing is stored");
  Adding adding(file, a);
  if (!adding.NameUsable() || !PaletteUsable(picture)) return kExitFailed;
  EntryRecord record;
  EntryFault fault;
  const bool made = ButtonRecordOf(images, EntryOptions{picture.Options(), a.force}, record, fault);
  return Store(file, adding, a.name, made, record, fault);
}

// A PNG cursor is the picture that export draws of a cursor; any other file
// is a cursor file. --hot-spot replaces the hot spot of either.
int AddCursor(const WriteArgs& a, const std::string& cursorFile, const std::string& hotSpotText) {
  RegisterWritingSide();
  WritableResourceFile file(a.file, true, a.waitSeconds, false, kNothingStored);
  if (!file.Opened()) return kExitFailed;
  Adding adding(file, a);
  if (!adding.NameUsable()) return kExitFailed;
  HotSpot hotSpot;
  if (!hotSpotText.empty()) makers::ParseHotSpot(hotSpotText, hotSpot.emplace());
  EntryRecord record;
  EntryFault fault;
  const bool made = CursorRecordOf(cursorFile, hotSpot, record, fault);
  return Store(file, adding, a.name, made, record, fault);
}

int Remove(const WriteArgs& a, const std::vector<std::string>& names) {
  RegisterWritingSide();
  WritableResourceFile file(a.file, false, a.waitSeconds, false, "nothing is removed");
  if (!file.Opened()) return kExitFailed;
  for (const std::string& name : names)
    if (!file.View().Find(name))
      return Fail(a.file + ": has no entry named " + QuotedName(name) + "; nothing is removed");
  for (const std::string& name : names) {
    ShortString key(name);
    file.Archive().RemoveEntry(key.p());
  }
  // Nothing may stay behind the new back link: the records stay as bytes
  // that no entry covers until compact, but the old index goes.
  const int code = file.Commit(true);
  if (code == kExitDone) Adding::SayDropped(a.file, file.View());
  return code;
}

// Writes the file anew: what lies before the resource header as it is, then
// every live record in ascending order of position from offset 12, then the
// index with its capacity and growth step, then the back link. Bytes that no
// entry covers are dropped; so is anything after the old back link.
int Compact(const WriteArgs& a) {
  RegisterWritingSide();
  WritableResourceFile file(a.file, false, a.waitSeconds, true, "nothing is rewritten");
  if (!file.Opened()) return kExitFailed;
  const ResourceView& v = file.View();
  if (!v.headerFound) return kExitDone;  // no resource data: nothing to do, FILE stays
  const FileBytes& in = file.Bytes();

  std::vector<size_t> order(v.entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&v](size_t x, size_t y) { return v.entries[x].position < v.entries[y].position; });
  // The records, in ascending order of position, become spans of bytes that
  // some entry covers; records that overlap (or share their bytes) stay
  // overlapping within one span, so the data never grows.
  struct Span {
    int64_t from, to, newFrom;
  };
  std::vector<Span> spans;
  std::vector<int32_t> newPosition(v.entries.size());
  for (size_t i : order) {
    const IndexEntryView& e = v.entries[i];
    int64_t from = e.position, to = from + e.size;
    if (spans.empty() || from > spans.back().to) {
      int64_t next = spans.empty() ? 12 : spans.back().newFrom + (spans.back().to - spans.back().from);
      spans.push_back({from, to, next});
    } else if (to > spans.back().to) {
      spans.back().to = to;
    }
    newPosition[i] = static_cast<int32_t>(spans.back().newFrom + (from - spans.back().from));
  }
  int64_t dataBytes = spans.empty() ? 0 : spans.back().newFrom + (spans.back().to - spans.back().from) - 12;
  int32_t indexOffset = static_cast<int32_t>(12 + dataBytes);
  bool alreadyCompact =
      indexOffset == v.indexOffset && static_cast<int64_t>(in.size()) == v.base + static_cast<int64_t>(v.dataSize) + 8;
  for (size_t i = 0; i < v.entries.size() && alreadyCompact; ++i)
    alreadyCompact = newPosition[i] == v.entries[i].position;
  if (alreadyCompact) return kExitDone;  // FILE stays as it is

  // The new file goes out in large pieces: small parts are gathered in a
  // buffer, large records are written straight from the old file's bytes.
  Stream& s = file.File();
  s.Seek(0);
  std::vector<uint8_t> pending;
  pending.reserve(1 << 20);
  auto flush = [&s, &pending] {
    ActOnPendingStop();  // a safe point between the large writes
    for (size_t at = 0; at < pending.size(); at += 60000)
      s.Write(pending.data() + at, static_cast<uint16_t>(std::min<size_t>(60000, pending.size() - at)));
    pending.clear();
  };
  auto put = [&](const uint8_t* bytes, size_t n) {
    if (pending.size() + n > pending.capacity()) flush();
    if (n >= pending.capacity()) {
      for (size_t at = 0; at < n; at += 60000)
        s.Write(bytes + at, static_cast<uint16_t>(std::min<size_t>(60000, n - at)));
    } else {
      pending.insert(pending.end(), bytes, bytes + n);
    }
  };
  auto put16 = [&put](uint16_t x) {
    uint8_t b[2];
    StoreU16(b, x);
    put(b, 2);
  };
  auto put32 = [&put](uint32_t x) {
    uint8_t b[4];
    StoreU32(b, x);
    put(b, 4);
  };
  size_t indexBytes = 7;
  for (const IndexEntryView& e : v.entries) indexBytes += 9 + e.name.size();
  int32_t dataSize = static_cast<int32_t>(indexOffset + indexBytes);
  put(in.data(), static_cast<size_t>(v.base));
  put(reinterpret_cast<const uint8_t*>("FBPR"), 4);
  put32(static_cast<uint32_t>(dataSize));
  put32(static_cast<uint32_t>(indexOffset));
  for (const Span& span : spans) put(in.data() + v.base + span.from, static_cast<size_t>(span.to - span.from));
  put16(static_cast<uint16_t>(v.count));
  put16(static_cast<uint16_t>(v.capacity));
  put16(static_cast<uint16_t>(v.growBy));
  for (size_t i = 0; i < v.entries.size(); ++i) {
    const IndexEntryView& e = v.entries[i];
    put32(static_cast<uint32_t>(newPosition[i]));
    put32(static_cast<uint32_t>(e.size));
    uint8_t length = static_cast<uint8_t>(e.name.size());
    put(&length, 1);
    put(reinterpret_cast<const uint8_t*>(e.name.data()), e.name.size());
  }
  put(&v.allowDuplicates, 1);
  put(reinterpret_cast<const uint8_t*>("FBBL"), 4);
  put32(static_cast<uint32_t>(dataSize + 8));
  flush();
  s.Truncate();
  const int code = file.Commit();
  if (code == kExitDone) Adding::SayDropped(a.file, v);
  return code;
}
}  // namespace

void AddWritingCommands(CLI::App& app) {
  {
    static WriteArgs a;
    static std::string image;
    static bool raw = false;
    static PictureArgs picture;
    CLI::App* c = AddCommand(
        app, "add-icon",
        "Store IMAGE (a BMP file, or a PNG made for a display) as an icon under NAME, as the builder's choice 1",
        [] { return AddIcon(a, image, raw, picture); });
    AddFileAndWait(c, a);
    AddName(c, a);
    c->add_option("IMAGE", image, "The BMP or PNG file, told by its first bytes (with --raw: a raw device-image file)")
        ->required();
    c->add_flag("--raw", raw,
                "Store IMAGE's bytes as they are, as a raw device image (type 90, format 81), when they hold the rows "
                "that its width and height take under --display");
    AddPictureOptions(c, picture);
    AddForce(c, a,
             "Store a picture that no loading program shows (a depth other than 1, 2, 4 or 8, a colour table of "
             "more than 256 entries, pixel data or raw rows shorter than its size needs), with a warning");
  }
  {
    static WriteArgs a;
    static std::vector<std::string> images;
    static PictureArgs picture;
    CLI::App* c =
        AddCommand(app, "add-button", "Store a bitmap button of the IMAGEs under NAME, as the builder's choice 2",
                   [] { return AddButton(a, images, picture); });
    AddFileAndWait(c, a);
    AddName(c, a);
    c->add_option("IMAGE", images,
                  "The button's BMP or PNG files, in order (none gives an empty button; at most 16380)");
    AddPictureOptions(c, picture);
    AddForce(c, a,
             "Store pictures that no loading program shows, and images that keep loading from reaching the images "
             "after them, with a warning");
  }
  {
    static WriteArgs a;
    static std::string cursor;
    static std::string hotSpot;
    CLI::App* c =
        AddCommand(app, "add-cursor", "Store a mouse cursor from CURSOR under NAME, as the builder's choice 3",
                   [] { return AddCursor(a, cursor, hotSpot); });
    AddFileAndWait(c, a);
    AddName(c, a);
    c->add_option("CURSOR", cursor,
                  "The cursor file (its first 72 bytes are used), or a PNG of transparent, black, white and "
                  "(255, 0, 255) inverted pixels, as export writes it")
        ->required();
    c->add_option("--hot-spot", hotSpot,
                  "The hot spot X,Y (-32768 to 65535 each); default: a PNG's HotSpot text, else 0,0, or the cursor "
                  "file's own")
        ->check([](const std::string& v) {
          makers::HotSpot h;
          return makers::ParseHotSpot(v, h) ? std::string() : std::string("a hot spot is two integers X,Y");
        });
  }
  {
    static WriteArgs a;
    static std::vector<std::string> names;
    CLI::App* c =
        AddCommand(app, "remove", "Take the NAMEs out of the index; their records stay as dead bytes until compact",
                   [] { return Remove(a, names); });
    c->add_option("FILE", a.file, "The resource file")->required();
    c->add_option("--wait", a.waitSeconds, "Seconds to wait for another program that is changing FILE (default 10)")
        ->check(CLI::Range(0, 86400));
    c->add_option("NAME", names, "The entries to remove")->required();
  }
  {
    static WriteArgs a;
    CLI::App* c =
        AddCommand(app, "compact", "Rewrite FILE with every live record contiguous from offset 12, dropping dead bytes",
                   [] { return Compact(a); });
    c->add_option("FILE", a.file, "The resource file")->required();
    c->add_option("--wait", a.waitSeconds, "Seconds to wait for another program that is changing FILE (default 10)")
        ->check(CLI::Range(0, 86400));
  }
}
