// restool export, show and gallery: load stored pictures as an application
// does (GetObject at the entry, on a stream over the whole resource file,
// under the chosen display and machine) and draw them. These commands only
// read FILE.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "container/bytes_stream.h"
#include "container/persistent.h"
#include "display/display.h"
#include "imaging/device_image.h"
#include "imaging/load_guard.h"
#include "platform/runtime.h"
#include "records/kit_records.h"
#include "restool/check.h"
#include "restool/commands.h"
#include "restool/file_bytes.h"
#include "restool/gallery.h"
#include "restool/machine.h"
#include "restool/output_file.h"
#include "restool/picture_export.h"
#include "restool/resource_view.h"

namespace {

using restool::LoadedPictures;
using restool::Picture;

struct DisplayOptions {
  std::string display = "vga256";
  std::string palette;
};

void AddDisplayOptions(CLI::App* command, DisplayOptions& options, bool withPalette) {
  command->add_option("--display", options.display, "The display to load under: mono, ega16 or vga256 (default)")
      ->check(CLI::IsMember({"mono", "ega16", "vga256"}));
  if (withPalette)
    command->add_option("--palette", options.palette,
                        "vga256's 256 colours (with vga256 only) from a JASC-PAL file (8-bit values) or a 768-byte "
                        "file (6-bit)");
}

// Reads FILE, installs the machine and the display, registers the loading
// side. False with a message when it cannot.
struct Session {
  std::string file;
  FileBytes bytes;  // mapped: only the header, the index and the records loaded are read
  ResourceView view;

  bool Open(const std::string& path, const MachineOptions& machine, const DisplayOptions& displayOptions) {
    file = path;
    std::string why;
    if (!bytes.Open(path, why)) return Fail(path + ": cannot read it (" + why + ")"), false;
    view = ScanResource(bytes);
    // An empty file is a sound resource file without entries.
    if (!view.headerFound && bytes.size()) return Fail(path + ": not a resource file (no resource header)"), false;
    display::Kind kind = display::Kind::Vga256;
    display::ParseKind(displayOptions.display, kind);
    display::Install(kind);
    // The reason already names the palette file.
    if (!displayOptions.palette.empty() && !display::LoadPaletteFile(displayOptions.palette, why))
      return Fail(why), false;
    RegisterImageLoading();
    InstallMachine(machine);
    return true;
  }

  // The first damage that check finds in the record of an entry, read
  // under the vga256 display, or "". `load` is such a reading.
  std::string Damage(const IndexEntryView& entry, const GuardedLoad& load) {
    std::vector<Finding> findings;
    CheckEntry(view, bytes.data(), bytes.size(), entry, load, findings);
    for (const Finding& f : findings)
      if (f.damage) return f.text;
    return "";
  }

  // A finding's text without the "entry NAME: " that check puts first.
  static std::string AboutEntry(const std::string& text, const IndexEntryView& entry) {
    const std::string subject = "entry " + QuotedName(entry.name) + ": ";
    return text.compare(0, subject.size(), subject) == 0 ? text.substr(subject.size()) : text;
  }

  // The stored object of an entry, read with GetObject at its record, with
  // why device images in it did not load; a stop of the program inside the
  // read is caught. Without an object, `why` says why there is none. An
  // entry that check finds damaged is not read (its pictures would take
  // bytes from outside its record): `why` says so, and there is no object.
  GuardedLoad Load(const IndexEntryView& entry, std::string& why) {
    const int64_t at = view.Absolute(entry);
    const RecordInfo info = DescribeRecord(bytes.data(), bytes.size(), at);
    if (const Finding* f = view.EntryDamage(entry)) {
      why = AboutEntry(f->text, entry) + " (see restool check)";
      return GuardedLoad{};
    }
    // Check's verdict comes from a reading under vga256: under another
    // display the record is read for it first, and released again before
    // the reading that is drawn (a stop inside a reading empties the heap).
    std::string damage;
    const display::Kind kind = display::Installed();
    if (kind != display::Kind::Vga256) {
      display::Install(display::Kind::Vga256);
      BytesStream s(bytes.data(), bytes.size());
      damage = Damage(entry, LoadGuarded(s, static_cast<int32_t>(at)));
      display::Install(kind);
    }
    BytesStream s(bytes.data(), bytes.size());
    GuardedLoad load = LoadGuarded(s, static_cast<int32_t>(at));
    if (kind == display::Kind::Vga256) damage = Damage(entry, load);
    // Raw rows depend on the display: rows that fit a display of fewer bits
    // may lie past the record under this one.
    if (damage.empty() && !load.Stopped()) damage = RowsPastRecord(view, bytes.data(), entry, load);
    if (!damage.empty()) {
      why = AboutEntry(damage, entry) + " (see restool check)";
      return GuardedLoad{};
    }
    if (load.Stopped()) {
      why = "its record could not be read (run-time error " + std::to_string(load.stopCode) + ")";
    } else if (!load.object) {
      if (!info.typeRead)
        why = "its record lies outside the file";
      else if (info.typeId == 0)
        why = "it is empty (a nil record)";
      else if (info.typeId == 90 && !load.failures.empty())
        why = std::string("it could not be loaded: ") + LoadFailureText(load.failures.front());
      else
        why = "its record could not be read (stream status " + std::to_string(load.status) + ")";
    }
    return load;
  }

  const IndexEntryView* Find(const std::string& name) {
    const IndexEntryView* e = view.Find(name);
    if (!e) Fail(file + ": no entry named " + QuotedName(name));
    return e;
  }
};

std::string WhatItIs(const PersistentObject* object) {
  if (dynamic_cast<const DataBlock*>(object)) return "a data block";
  if (dynamic_cast<const ObjectList*>(object)) return "a list that is not a button";
  return "an object of another kind";
}

constexpr uint64_t kMaxCursorPixels = uint64_t{1} << 24;

// Sorts a loaded entry; for a picture that cannot be drawn says why (with
// the first reason why one of its icons did not load, where one did not).
LoadedPictures Pictures(const PersistentObject* object, const std::vector<LoadFailure>& iconFailures,
                        std::string& why) {
  LoadedPictures p = restool::SortLoaded(object, why);
  if (p.kind == LoadedPictures::Kind::Other) {
    if (why.empty()) {
      why = "it is " + WhatItIs(object) + ", not a picture";
    } else if (!iconFailures.empty()) {
      why += std::string(": ") + LoadFailureText(iconFailures.front());
    }
    return p;
  }
  for (size_t k = 0; k < p.images.size(); ++k) {
    const DeviceImage* image = p.images[k];
    if (image->width <= 0 || image->height <= 0) {
      why = (p.kind == LoadedPictures::Kind::Button ? "image " + std::to_string(k) + " of the button" : "the picture") +
            " is empty (" + std::to_string(image->width) + " x " + std::to_string(image->height) + " pixels)";
      p.kind = LoadedPictures::Kind::Other;
      return p;
    }
  }
  if (p.kind == LoadedPictures::Kind::Cursor) {
    const uint32_t w = p.cursor->width, h = p.cursor->height;
    // Its mask planes hold at most 32767 bytes each, so a larger cursor is
    // transparent nearly everywhere; drawing 2^32 pixels would not end soon.
    if (w == 0 || h == 0 || uint64_t{w} * h > kMaxCursorPixels) {
      why = "the cursor " + std::string(w == 0 || h == 0 ? "is empty" : "is too large to draw") + " (" +
            std::to_string(w) + " x " + std::to_string(h) + " pixels)";
      p.kind = LoadedPictures::Kind::Other;
    }
  }
  if (p.kind == LoadedPictures::Kind::Button && p.images.empty()) {
    why = "the button holds no images";
    p.kind = LoadedPictures::Kind::Other;
  }
  return p;
}

std::vector<Picture> PicturesOf(const LoadedPictures& p) {
  std::vector<Picture> out;
  if (p.kind == LoadedPictures::Kind::Cursor) {
    out.push_back(restool::CursorPicture(*p.cursor));
  } else {
    for (DeviceImage* image : p.images) out.push_back(restool::IconPicture(*image));
  }
  return out;
}

// Opens FILE under the display and loads the pictures of the entry NAME into
// `object` (which owns them) and `p`. Gives 0, or the exit code after saying
// why on standard error (`tail` ends that message).
int LoadEntryPictures(Session& session, const std::string& file, const std::string& name, const MachineOptions& machine,
                      const DisplayOptions& display, const std::string& tail, std::unique_ptr<PersistentObject>& object,
                      LoadedPictures& p) {
  if (!session.Open(file, machine, display)) return kExitFailed;
  const IndexEntryView* entry = session.Find(name);
  if (!entry) return kExitFailed;
  std::string why;
  session.bytes.WillNeed(session.view.Absolute(*entry), entry->size);
  GuardedLoad load = session.Load(*entry, why);
  object = std::move(load.object);
  if (session.bytes.Cut()) return Fail(FileBytes::CutText(file) + tail);
  const std::string subject = file + ": entry " + QuotedName(name) + ": ";
  if (!object) return Fail(subject + why + tail);
  p = Pictures(object.get(), load.failures, why);
  if (p.kind == LoadedPictures::Kind::Other) return Fail(subject + why + tail);
  return 0;
}

// ---- export ----------------------------------------------------------------

struct ExportOptions {
  std::string file, name, out;
  DisplayOptions display;
  uint32_t scale = 1;
  bool raw = false;
  MachineOptions machine;
};

int Export(const ExportOptions& o) {
  Session session;
  std::unique_ptr<PersistentObject> object;
  LoadedPictures p;
  const std::string nothing = "; nothing is written";
  if (int failed = LoadEntryPictures(session, o.file, o.name, o.machine, o.display, nothing, object, p))
    return failed;
  const std::string subject = o.file + ": entry " + QuotedName(o.name) + ": ";
  if (o.raw && p.kind == LoadedPictures::Kind::Cursor)
    return Fail(subject + "--raw writes device images; a cursor has none" + nothing);
  if (o.out == "-" && p.kind == LoadedPictures::Kind::Button)
    return Fail(subject + "a button's images go to one file each, and -o - is one; give -o FILE" + nothing);
  // Every picture is written whole beside its name before any takes its
  // place; a failure or a stop on the way leaves every output as it was.
  const std::vector<Picture> pictures = PicturesOf(p);
  std::vector<std::unique_ptr<restool::OutputFile>> outputs;
  std::string why;
  for (size_t k = 0; k < pictures.size(); ++k) {
    auto out = std::make_unique<restool::OutputFile>();
    const std::string path = p.kind == LoadedPictures::Kind::Button ? restool::NumberedName(o.out, k) : o.out;
    if (!out->Open(path, o.file, why)) return Fail(why + nothing);
    const bool written = o.raw ? restool::WriteRawImage(*p.images[k], *out, why)
                               : restool::WritePicturePng(pictures[k], *out, o.scale, why);
    // Part of the bytes may have reached an output written straight.
    if (!written || !out->Finish(why)) return Fail(why + (out->Straight() ? "" : nothing));
    outputs.push_back(std::move(out));
  }
  ActOnPendingStop();  // the last safe point: from here on the outputs take their places
  for (auto& out : outputs)
    if (!out->Commit(why)) return Fail(why);
  return kExitDone;
}

// ---- show ------------------------------------------------------------------

struct ShowOptions {
  std::string file, name;
  DisplayOptions display;
  MachineOptions machine;
  std::string color;  // always, never, auto; empty: always unless NO_COLOR is set
};

bool ShowsColours(const std::string& color) {
  if (color == "never") return false;
  if (color == "auto") {
    const char* term = std::getenv("TERM");
    return ::isatty(STDOUT_FILENO) && !(term && std::strcmp(term, "dumb") == 0);
  }
  if (color.empty()) {
    const char* noColor = std::getenv("NO_COLOR");
    return !(noColor && *noColor);
  }
  return true;
}

int Show(const ShowOptions& o) {
  Session session;
  std::unique_ptr<PersistentObject> object;
  LoadedPictures p;
  if (int failed = LoadEntryPictures(session, o.file, o.name, o.machine, o.display, "", object, p)) return failed;
  const bool colours = ShowsColours(o.color);
  std::string text;
  bool first = true;
  for (const Picture& picture : PicturesOf(p)) {
    if (!first) text += "\n";  // a blank line between a button's images
    first = false;
    text += restool::TerminalText(picture, colours);
  }
  return Print(text);
}

// ---- gallery ---------------------------------------------------------------

struct GalleryOptions {
  std::string file, dir;
  DisplayOptions display;
  uint32_t scale = 1;
  MachineOptions machine;
};

// An open folder, closed at the end of its scope.
struct Folder {
  int fd = -1;
  ~Folder() {
    if (fd >= 0) ::close(fd);
  }
};

// Every output is made fresh in DIR and renamed over its name, so nothing
// that stands in DIR (a planted link included) is written through. The
// pictures and the page are written whole first and take their places at
// the end; a stop before then leaves DIR as it was. A picture that cannot be
// written is named on standard error and noted on the page; the run then
// exits 1.
int Gallery(const GalleryOptions& o) {
  Session session;
  if (!session.Open(o.file, o.machine, o.display)) return kExitFailed;
  session.bytes.WillNeed(0, static_cast<int64_t>(session.bytes.size()));  // every record is read
  std::error_code ec;
  std::filesystem::create_directories(o.dir, ec);
  if (ec) return Fail(o.dir + ": cannot make the folder (" + ec.message() + ")");
  Folder folder;
  folder.fd = ::open(o.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd < 0) return Fail(o.dir + ": cannot open the folder (" + std::strerror(errno) + ")");
  std::vector<std::unique_ptr<restool::OutputFile>> outputs;
  bool failed = false;
  std::vector<restool::GalleryEntry> entries;
  const ResourceView& view = session.view;
  for (size_t i = 0; i < view.entries.size(); ++i) {
    ActOnPendingStop();
    const IndexEntryView& e = view.entries[i];
    restool::GalleryEntry g;
    g.name = e.name;
    g.size = e.size;
    const RecordInfo info = DescribeRecord(session.bytes.data(), session.bytes.size(), view.Absolute(e));
    g.kind = info.kind;
    if (info.kind == "data" || info.kind == "unknown") {
      entries.push_back(std::move(g));
      continue;
    }
    std::string why;
    GuardedLoad load = session.Load(e, why);
    const std::unique_ptr<PersistentObject> object = std::move(load.object);
    LoadedPictures p;
    if (object) p = Pictures(object.get(), load.failures, why);
    if (!object || p.kind == LoadedPictures::Kind::Other) {
      g.note = "no picture: " + why;
      entries.push_back(std::move(g));
      continue;
    }
    const std::vector<Picture> pictures = PicturesOf(p);
    for (size_t k = 0; k < pictures.size(); ++k) {
      std::string file = "e" + std::to_string(i);
      if (p.kind == LoadedPictures::Kind::Button) file += "-" + std::to_string(k);
      file += ".png";
      auto out = std::make_unique<restool::OutputFile>();
      if (!out->OpenIn(folder.fd, file, (std::filesystem::path(o.dir) / file).string(), o.file, why) ||
          !restool::WritePicturePng(pictures[k], *out, o.scale, why) || !out->Finish(why)) {
        Fail(why);
        failed = true;
        g.note = "no picture: " + why;
        break;
      }
      outputs.push_back(std::move(out));
      g.pictures.push_back({file, pictures[k].width * o.scale, pictures[k].height * o.scale});
    }
    if (p.kind == LoadedPictures::Kind::Cursor) {
      const auto hx = static_cast<int16_t>(p.cursor->hotSpotX), hy = static_cast<int16_t>(p.cursor->hotSpotY);
      g.hasHotSpot = true;
      g.hotSpotX = hx * static_cast<int32_t>(o.scale) + static_cast<int32_t>(o.scale) / 2;
      g.hotSpotY = hy * static_cast<int32_t>(o.scale) + static_cast<int32_t>(o.scale) / 2;
      g.hotSpotText = "hot spot (" + std::to_string(hx) + ", " + std::to_string(hy) + ")";
    }
    entries.push_back(std::move(g));
  }
  if (session.bytes.Cut()) return Fail(FileBytes::CutText(o.file) + "; nothing is written");
  std::string why;
  auto page = std::make_unique<restool::OutputFile>();
  const std::string text = restool::GalleryPage(std::filesystem::path(o.file).filename().string(), entries);
  if (page->OpenIn(folder.fd, "index.html", (std::filesystem::path(o.dir) / "index.html").string(), o.file, why) &&
      page->Write(text.data(), text.size()) && page->Finish(why)) {
    outputs.push_back(std::move(page));
  } else {
    Fail(page->Failed() ? page->error() : why);
    failed = true;
  }
  ActOnPendingStop();  // the last safe point: from here on the outputs take their places
  for (auto& out : outputs) {
    if (!out->Commit(why)) {
      Fail(why);
      failed = true;
    }
  }
  return failed ? kExitFailed : kExitDone;
}

}  // namespace

void AddExportCommands(CLI::App& app) {
  {
    static ExportOptions o;
    CLI::App* c = AddCommand(app, "export",
                             "Write a stored picture as an indexed PNG (a button: OUT's stem + \"-K\" + OUT's suffix "
                             "for image K; a cursor: transparent, black, white, inverted), or with --raw as a raw "
                             "device-image file",
                             [] { return Export(o); });
    c->add_option("FILE", o.file, "The resource file")->required();
    c->add_option("NAME", o.name, "The entry's name")->required();
    c->add_option("-o,--output", o.out, "The file to write; - is standard output (not a terminal)")->required();
    AddDisplayOptions(c, o.display, true);
    c->add_option("--scale", o.scale, "Draw each pixel as an N x N block (1 to 64)")->check(CLI::Range(1u, 64u));
    c->add_flag("--raw", o.raw, "Write the loaded device image as a raw device-image file");
    AddMachineOptions(c, o.machine);
  }
  {
    static ShowOptions o;
    CLI::App* c =
        AddCommand(app, "show",
                   "Draw a stored picture in the terminal: two pixel rows a line, with 24-bit colours or plain "
                   "characters",
                   [] { return Show(o); });
    c->add_option("FILE", o.file, "The resource file")->required();
    c->add_option("NAME", o.name, "The entry's name")->required();
    AddDisplayOptions(c, o.display, true);
    c->add_option("--color", o.color,
                  "always (the default, unless NO_COLOR is set), never (plain characters by brightness), or auto "
                  "(colours on a terminal)")
        ->check(CLI::IsMember({"always", "never", "auto"}));
    AddMachineOptions(c, o.machine);
  }
  {
    static GalleryOptions o;
    CLI::App* c = AddCommand(app, "gallery",
                             "Write DIR/index.html, a self-contained page of every entry with its pictures, and one "
                             "PNG file per picture",
                             [] { return Gallery(o); });
    c->add_option("FILE", o.file, "The resource file")->required();
    c->add_option("-o,--output", o.dir,
                  "The folder to write (made when missing); its files are made anew, links in it replaced")
        ->required();
    AddDisplayOptions(c, o.display, true);
    c->add_option("--scale", o.scale, "Draw each pixel as an N x N block (1 to 64)")->check(CLI::Range(1u, 64u));
    AddMachineOptions(c, o.machine);
  }
}
