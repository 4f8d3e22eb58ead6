// restool export, show and gallery: load stored pictures as an application
// does, through the reading that the library's API shares
// (resbuild/reading.h), under the chosen display and machine, and draw them.
// These commands only read FILE.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "imaging/load_guard.h"
#include "resbuild/reading.h"
#include "restool/commands.h"
#include "restool/file_bytes.h"
#include "restool/gallery.h"
#include "restool/machine.h"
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
                        "vga256's 256 colours from a JASC-PAL file (8-bit values) or a 768-byte file (6-bit)");
}

// True when PATH names FILE itself (another name, a link): writing it would
// overwrite the resource file that these commands only read.
bool IsTheFile(const std::string& path, const std::string& file) {
  struct stat a, b;
  return ::stat(path.c_str(), &a) == 0 && ::stat(file.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void RemoveRegularFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
}

// Opens FILE and prepares the loading under the display and the machine;
// false after saying why on standard error.
bool OpenSession(ReadingSession& session, const std::string& file, const MachineOptions& machine,
                 const DisplayOptions& display) {
  std::string message;
  display::Kind kind = display::Kind::Vga256;
  display::ParseKind(display.display, kind);
  if (!session.Open(file, message) || !session.PrepareLoading(kind, display.palette, machine, message))
    return Fail(message), false;
  return true;
}

// Opens FILE under the display and loads the pictures of the entry NAME into
// `loaded`. Gives 0, or the exit code after saying why on standard error
// (`tail` ends that message).
int LoadEntryPictures(ReadingSession& session, const std::string& file, const std::string& name,
                      const MachineOptions& machine, const DisplayOptions& display, const std::string& tail,
                      LoadedEntry& loaded) {
  if (!OpenSession(session, file, machine, display)) return kExitFailed;
  std::string message;
  const IndexEntryView* entry = session.Find(name, message);
  if (!entry || !session.LoadPictures(*entry, loaded, message)) return Fail(message + tail);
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
  ReadingSession session;
  LoadedEntry loaded;
  if (int failed = LoadEntryPictures(session, o.file, o.name, o.machine, o.display, "; nothing is written", loaded))
    return failed;
  const LoadedPictures& p = loaded.pictures;
  if (o.raw && p.kind == LoadedPictures::Kind::Cursor)
    return Fail(session.Subject(o.name) + "--raw writes device images; a cursor has none; nothing is written");
  std::string why;

  const std::vector<Picture> pictures = PicturesOf(p);
  std::vector<std::string> paths;
  for (size_t k = 0; k < pictures.size(); ++k) {
    paths.push_back(p.kind == LoadedPictures::Kind::Button ? restool::NumberedName(o.out, k) : o.out);
    if (IsTheFile(paths.back(), o.file))
      return Fail(paths.back() + ": is the resource file itself, which export only reads; nothing is written");
  }
  std::vector<std::string> written;
  for (size_t k = 0; k < pictures.size(); ++k) {
    const std::string& path = paths[k];
    const bool ok = o.raw ? restool::WriteRawImage(*p.images[k], path, why)
                          : restool::WritePicturePng(pictures[k], path, o.scale, why);
    if (!ok) {
      for (const std::string& done : written) RemoveRegularFile(done);
      return Fail(why + "; nothing is written");
    }
    written.push_back(path);
  }
  return kExitDone;
}

// ---- show ------------------------------------------------------------------

struct ShowOptions {
  std::string file, name;
  DisplayOptions display;
  MachineOptions machine;
};

int Show(const ShowOptions& o) {
  ReadingSession session;
  LoadedEntry loaded;
  if (int failed = LoadEntryPictures(session, o.file, o.name, o.machine, o.display, "", loaded)) return failed;
  std::string text;
  bool first = true;
  for (const Picture& picture : PicturesOf(loaded.pictures)) {
    if (!first) text += "\n";  // a blank line between a button's images
    first = false;
    text += restool::TerminalText(picture);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? kExitDone : Fail("cannot write the picture to standard output");
}

// ---- gallery ---------------------------------------------------------------

struct GalleryOptions {
  std::string file, dir;
  DisplayOptions display;
  uint32_t scale = 1;
  MachineOptions machine;
};

int Gallery(const GalleryOptions& o) {
  ReadingSession session;
  if (!OpenSession(session, o.file, o.machine, o.display)) return kExitFailed;
  session.bytes().WillNeed(0, static_cast<int64_t>(session.bytes().size()));  // every record is read
  std::error_code ec;
  std::filesystem::create_directories(o.dir, ec);
  if (ec) return Fail(o.dir + ": cannot make the folder (" + ec.message() + ")");
  std::vector<restool::GalleryEntry> entries;
  const ResourceView& view = session.view();
  for (size_t i = 0; i < view.entries.size(); ++i) {
    const IndexEntryView& e = view.entries[i];
    restool::GalleryEntry g;
    g.name = e.name;
    g.size = e.size;
    const RecordInfo info = DescribeRecord(session.bytes().data(), session.bytes().size(), view.Absolute(e));
    g.kind = info.kind;
    if (info.kind == "data" || info.kind == "unknown") {
      entries.push_back(std::move(g));
      continue;
    }
    std::string why;
    GuardedLoad load = session.Load(e, why);
    const std::unique_ptr<PersistentObject> object = std::move(load.object);
    LoadedPictures p;
    if (object) p = SortPictures(object.get(), load.failures, why);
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
      const std::string path = (std::filesystem::path(o.dir) / file).string();
      if (IsTheFile(path, o.file)) {
        why = path + " is the resource file itself";
        g.note = "no picture: " + why;
        break;
      }
      if (!restool::WritePicturePng(pictures[k], path, o.scale, why)) {
        g.note = "no picture: " + why;
        break;
      }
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
  if (session.bytes().Cut()) return Fail(FileBytes::CutText(o.file) + "; no page is written");
  std::string why;
  if (IsTheFile((std::filesystem::path(o.dir) / "index.html").string(), o.file))
    return Fail(o.dir + "/index.html: is the resource file itself, which gallery only reads");
  if (!restool::WriteGalleryPage(o.dir, std::filesystem::path(o.file).filename().string(), entries, why))
    return Fail(why);
  return kExitDone;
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
    c->add_option("-o,--output", o.out, "The file to write")->required();
    AddDisplayOptions(c, o.display, true);
    c->add_option("--scale", o.scale, "Draw each pixel as an N x N block (1 to 64)")->check(CLI::Range(1u, 64u));
    c->add_flag("--raw", o.raw, "Write the loaded device image as a raw device-image file");
    AddMachineOptions(c, o.machine);
  }
  {
    static ShowOptions o;
    CLI::App* c =
        AddCommand(app, "show", "Draw a stored picture in the terminal: two pixel rows a line, with 24-bit colours",
                   [] { return Show(o); });
    c->add_option("FILE", o.file, "The resource file")->required();
    c->add_option("NAME", o.name, "The entry's name")->required();
    AddDisplayOptions(c, o.display, true);
    AddMachineOptions(c, o.machine);
  }
  {
    static GalleryOptions o;
    CLI::App* c = AddCommand(app, "gallery",
                             "Write DIR/index.html, a self-contained page of every entry with its pictures, and one "
                             "PNG file per picture",
                             [] { return Gallery(o); });
    c->add_option("FILE", o.file, "The resource file")->required();
    c->add_option("-o,--output", o.dir, "The folder to write (made when missing)")->required();
    AddDisplayOptions(c, o.display, true);
    c->add_option("--scale", o.scale, "Draw each pixel as an N x N block (1 to 64)")->check(CLI::Range(1u, 64u));
    AddMachineOptions(c, o.machine);
  }
}
