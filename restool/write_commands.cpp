// The commands that change a resource file: add-icon, add-button,
// add-cursor, remove and compact. Each stores the same bytes as the builder
// would, and stores nothing at all when any of its inputs cannot be used.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "container/persistent.h"
#include "makers/cursors.h"
#include "makers/icons.h"
#include "makers/picture_in.h"
#include "makers/writing_side.h"
#include "platform/little_endian.h"
#include "records/kit_records.h"
#include "restool/commands.h"
#include "restool/picture_options.h"
#include "restool/resource_view.h"
#include "restool/writable_file.h"

namespace {
struct WriteArgs {
  std::string file;
  std::string name;
  int waitSeconds = 10;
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
}

// Icons made from image files; they own their open image files.
struct Icons {
  std::vector<IconSource*> items;
  ~Icons() {
    for (IconSource* icon : items) delete icon;
  }
};

// Runs `open` on a file name that the builder's code can take whole: file
// names are cut to 79 characters where a file is opened, so a longer path is
// opened from its folder, by its last part. False (with a message) when even
// that part is too long or the folder cannot be entered.
template <typename Open>
bool WithShortName(const std::string& path, Open open) {
  if (path.size() <= kMaxFileName) return open(path);
  size_t slash = path.find_last_of('/');
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (slash == std::string::npos || last.size() > kMaxFileName) {
    Fail(path + ": its name is longer than " + std::to_string(kMaxFileName) + " characters; nothing is stored");
    return false;
  }
  int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (here < 0 || ::chdir(folder.c_str()) != 0) {
    Fail(path + ": cannot open its folder (" + std::strerror(errno) + "); nothing is stored");
    if (here >= 0) ::close(here);
    return false;
  }
  bool done = open(last);
  if (::fchdir(here) != 0) {
    // The working folder is gone; every other name in use is already open.
  }
  ::close(here);
  return done;
}

// Prepares every image, or says what is wrong with the first bad one. A PNG
// image is made for the display of the options; any other is the BMP file
// that the builder's icon takes.
bool PrepareAll(const std::vector<std::string>& images, const PictureArgs& picture, Icons& icons) {
  const makers::DisplayPictureOptions options = picture.Options();
  for (const std::string& image : images) {
    if (makers::IsPngFile(image)) {
      std::string why;
      IconSource* icon = makers::IconFromPngFile(image, options, why);
      if (!icon) return Fail(image + ": " + why + "; nothing is stored"), false;
      icons.items.push_back(icon);
      continue;
    }
    bool ok = WithShortName(image, [&icons](const std::string& name) {
      IconSource* icon = PrepareIcon(name);  // says why when it gives nullptr
      if (icon) icons.items.push_back(icon);
      return icon != nullptr;
    });
    if (!ok) return false;
  }
  return true;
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
  WritableResourceFile file(a.file, true, a.waitSeconds);
  if (!file.Opened()) return kExitFailed;
  ShortString key(a.name);
  if (raw) {
    // A raw device-image file is stored as it is, behind the type ids 90 and
    // 81: the loader, not the writer, judges what it holds.
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadWholeFile(image, bytes, why)) return Fail(image + ": cannot read it (" + why + "); nothing is stored");
    if (bytes.size() < 4)
      return Fail(image + ": a raw device-image file holds at least 4 bytes, this one " + std::to_string(bytes.size()) +
                  "; nothing is stored");
    file.Archive().StoreEntryWith(key.p(), [&bytes](Stream& s) {
      s.WriteU16(90);
      s.WriteU16(81);
      for (size_t at = 0; at < bytes.size(); at += 60000)
        s.Write(bytes.data() + at, static_cast<uint16_t>(std::min<size_t>(60000, bytes.size() - at)));
    });
    return file.Commit();
  }
  Icons icons;
  if (!PaletteUsable(picture) || !PrepareAll({image}, picture, icons)) return kExitFailed;
  file.Archive().StoreEntry(icons.items[0], key.p());
  return file.Commit();
}

int AddButton(const WriteArgs& a, const std::vector<std::string>& images, const PictureArgs& picture) {
  RegisterWritingSide();
  WritableResourceFile file(a.file, true, a.waitSeconds);
  if (!file.Opened()) return kExitFailed;
  Icons icons;
  if (!PaletteUsable(picture) || !PrepareAll(images, picture, icons)) return kExitFailed;
  // The button's list holds the icons as the builder's does: capacity 1 to
  // start with, growing by 1.
  ObjectList list(1, 1);
  for (IconSource* icon : icons.items) list.Insert(icon);
  ShortString key(a.name);
  file.Archive().StoreEntry(&list, key.p());
  list.count = 0;  // the icons are Icons' to delete
  return file.Commit();
}

// A PNG cursor is the picture that export draws of a cursor; any other file
// is a cursor file. --hot-spot replaces the hot spot of either.
int AddCursor(const WriteArgs& a, const std::string& cursorFile, const std::string& hotSpotText) {
  RegisterWritingSide();
  WritableResourceFile file(a.file, true, a.waitSeconds);
  if (!file.Opened()) return kExitFailed;
  std::optional<makers::HotSpot> hotSpot;
  if (!hotSpotText.empty()) makers::ParseHotSpot(hotSpotText, hotSpot.emplace());
  MouseCursor* cursor = nullptr;
  if (makers::IsPngFile(cursorFile)) {
    std::string why;
    cursor = makers::CursorFromPngFile(cursorFile, hotSpot, why);
    if (!cursor) return Fail(cursorFile + ": " + why + "; nothing is stored");
  } else {
    WithShortName(cursorFile, [&cursor](const std::string& name) {
      cursor = ReadCursorFile(name);  // says why when it gives nullptr
      return cursor != nullptr;
    });
    if (!cursor) return kExitFailed;
    if (hotSpot) {
      cursor->hotSpotX = hotSpot->x;
      cursor->hotSpotY = hotSpot->y;
    }
  }
  ShortString key(a.name);
  file.Archive().StoreEntry(cursor, key.p());
  delete cursor;
  return file.Commit();
}

int Remove(const WriteArgs& a, const std::vector<std::string>& names) {
  RegisterWritingSide();
  WritableResourceFile file(a.file, false, a.waitSeconds);
  if (!file.Opened()) return kExitFailed;
  for (const std::string& name : names)
    if (!file.View().Find(name)) return Fail(a.file + ": has no entry named \"" + name + "\"; nothing is removed");
  for (const std::string& name : names) {
    ShortString key(name);
    file.Archive().RemoveEntry(key.p());
  }
  // Nothing may stay behind the new back link: the records stay as bytes
  // that no entry covers until compact, but the old index goes.
  return file.Commit(true);
}

// Writes the file anew: what lies before the resource header as it is, then
// every live record in ascending order of position from offset 12, then the
// index with its capacity and growth step, then the back link. Bytes that no
// entry covers are dropped; so is anything after the old back link.
int Compact(const WriteArgs& a) {
  RegisterWritingSide();
  WritableResourceFile file(a.file, false, a.waitSeconds, true);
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
  return file.Commit();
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
    c->add_flag("--raw", raw, "Store IMAGE's bytes as they are, as a raw device image (type 90, format 81)");
    AddPictureOptions(c, picture);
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
    c->add_option("IMAGE", images, "The button's BMP or PNG files, in order (none gives an empty button)");
    AddPictureOptions(c, picture);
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
