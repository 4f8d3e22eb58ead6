// restool export, show and gallery: load stored pictures as an application
// does, through the reading that the library's API shares
// (resbuild/reading.h), under the chosen display and machine, and draw them.
// These commands only read FILE.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "imaging/load_guard.h"
#include "platform/runtime.h"
#include "resbuild/file_bytes.h"
#include "resbuild/machine.h"
#include "resbuild/output_file.h"
#include "resbuild/picture_export.h"
#include "resbuild/reading.h"
#include "resbuild/resource_view.h"
#include "restool/commands.h"
#include "restool/gallery.h"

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
  const std::string nothing = "; nothing is written";
  if (int failed = LoadEntryPictures(session, o.file, o.name, o.machine, o.display, nothing, loaded)) return failed;
  const LoadedPictures& p = loaded.pictures;
  const std::string subject = session.Subject(o.name);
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
  ReadingSession session;
  LoadedEntry loaded;
  if (int failed = LoadEntryPictures(session, o.file, o.name, o.machine, o.display, "", loaded)) return failed;
  const bool colours = ShowsColours(o.color);
  std::string text;
  bool first = true;
  for (const Picture& picture : PicturesOf(loaded.pictures)) {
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
  ReadingSession session;
  if (!OpenSession(session, o.file, o.machine, o.display)) return kExitFailed;
  session.bytes().WillNeed(0, static_cast<int64_t>(session.bytes().size()));  // every record is read
  std::error_code ec;
  std::filesystem::create_directories(o.dir, ec);
  if (ec) return Fail(o.dir + ": cannot make the folder (" + ec.message() + ")");
  Folder folder;
  folder.fd = ::open(o.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd < 0) return Fail(o.dir + ": cannot open the folder (" + std::strerror(errno) + ")");
  std::vector<std::unique_ptr<restool::OutputFile>> outputs;
  bool failed = false;
  std::vector<restool::GalleryEntry> entries;
  const ResourceView& view = session.view();
  for (size_t i = 0; i < view.entries.size(); ++i) {
    ActOnPendingStop();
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
  if (session.bytes().Cut()) return Fail(FileBytes::CutText(o.file) + "; nothing is written");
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
