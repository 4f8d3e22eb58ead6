/*
 * Reads entries out of a resource file for restool's commands. ReadingSession::Open reads the
 * file's bytes and scans its header and index, and Find, Record and Load then work on the entries
 * of that scan. PrepareLoading sets the display, palette, loader types and machine that a later
 * Load or LoadPictures uses. Load loads an entry guarded and turns check's damage findings, or the
 * load's own outcome, into a reason. LoadPictures then sorts the result into pictures through
 * SortPictures, and PicturesOf makes drawable pictures from that. Each failure comes back as a
 * message that names the file, and for entry-level failures in LoadPictures also the entry,
 * through Subject.
 */
#include "resbuild/reading.h"

#include "container/bytes_stream.h"
#include "imaging/device_image.h"
#include "records/kit_records.h"
#include "resbuild/check.h"

void RegisterLoadingOnce() {
  // Registers loading only when the device image type is not yet registered, so repeated calls
  // register it once.
  if (!RegisteredType(RDeviceImage.typeId)) RegisterImageLoading();
}

bool OpenFileBytes(const std::string& path, FileBytes& bytes, std::string& message) {
  std::string why;
  if (bytes.Open(path, why)) return true;
  message = path + ": cannot read it (" + why + ")";
  return false;
}

bool ReadingSession::Open(const std::string& path, std::string& message) {
  path_ = path;
  if (!OpenFileBytes(path, bytes_, message)) return false;
  view_ = ScanResource(bytes_);
  // A program file with nothing after its image is where resources go.
  const bool appendable = !view_.headerFound && view_.base == static_cast<int64_t>(bytes_.size());
  // An empty file or an appendable program file is accepted; any other file without a header is
  // refused.
  if (bytes_.size() && !view_.headerFound && !appendable) {
    message = path + ": not a resource file (no resource header)";
    return false;
  }
  return true;
}

bool ReadingSession::IndexDamaged(std::string& message) const {
  // Only a file with a header whose index scan stopped early counts as damaged; a file without a
  // header has no index to damage.
  if (view_.indexComplete || !view_.headerFound) return false;
  message = path_ + ": its index is damaged; only the entries before the damage are read (see restool check)";
  return true;
}

const IndexEntryView* ReadingSession::Find(const std::string& name, std::string& message) const {
  const IndexEntryView* e = view_.Find(name);
  if (!e) message = path_ + ": no entry named " + QuotedName(name);
  return e;
}

bool ReadingSession::Record(const IndexEntryView& entry, std::vector<uint8_t>& record, std::string& message) const {
  const int64_t at = view_.Absolute(entry);
  // Bounds are checked in int64 so offset plus size cannot wrap: a 100-byte record at 950 in a
  // 1000-byte file is refused.
  if (entry.size < 0 || at < 0 || at + entry.size > static_cast<int64_t>(bytes_.size())) {
    message = path_ + ": the record of " + QuotedName(entry.name) + " lies outside the file";
    return false;
  }
  bytes_.WillNeed(at, entry.size);
  record.assign(bytes_.data() + at, bytes_.data() + at + entry.size);
  // When bytes_ reports Cut after the copy, the copied record is not returned as good, and the
  // CutText message is given instead.
  if (bytes_.Cut()) {
    message = FileBytes::CutText(path_);
    return false;
  }
  return true;
}

bool ReadingSession::PrepareLoading(display::Kind kind, const std::string& palette, const MachineOptions& machine,
                                    std::string& message) {
  display::Install(kind);
  // The reason already names the palette file.
  if (!palette.empty() && !display::LoadPaletteFile(palette, message)) return false;
  RegisterLoadingOnce();
  InstallMachine(machine);
  return true;
}

namespace {
// A finding's text without the "entry NAME: " that check puts first.
std::string AboutEntry(const std::string& text, const IndexEntryView& entry) {
  const std::string subject = "entry " + QuotedName(entry.name) + ": ";
  // Strips the subject prefix only when the text starts with it exactly; any other text is
  // returned whole.
  return text.compare(0, subject.size(), subject) == 0 ? text.substr(subject.size()) : text;
}
}  // namespace

std::string ReadingSession::Damage(const IndexEntryView& entry, const GuardedLoad& load) const {
  std::vector<Finding> findings;
  CheckEntry(view_, bytes_.data(), bytes_.size(), entry, load, findings);
  // Only the first finding marked as damage counts; other findings are ignored, and with none the
  // result is an empty string.
  for (const Finding& f : findings)
    if (f.damage) return f.text;
  return "";
}

GuardedLoad ReadingSession::Load(const IndexEntryView& entry, std::string& why) {
  const int64_t at = view_.Absolute(entry);
  const RecordInfo info = DescribeRecord(bytes_.data(), bytes_.size(), at);
  // Damage already found by the index scan ends the call before anything is loaded.
  if (const Finding* f = view_.EntryDamage(entry)) {
    why = AboutEntry(f->text, entry) + " (see restool check)";
    return GuardedLoad{};
  }
  // Check's verdict comes from a reading under vga256: under another
  // display the record is read for it first, and released again before
  // the reading that is drawn (a stop inside a reading empties the heap).
  std::string damage;
  const display::Kind kind = display::Installed();
  // Under vga256 one load serves both check and drawing; under any other display there are two
  // loads, the first only for check's verdict.
  if (kind != display::Kind::Vga256) {
    display::Install(display::Kind::Vga256);
    BytesStream s(bytes_.data(), bytes_.size());
    damage = Damage(entry, LoadGuarded(s, static_cast<int32_t>(at)));
    // The caller's display is installed again before the load whose object is returned.
    display::Install(kind);
  }
  BytesStream s(bytes_.data(), bytes_.size());
  GuardedLoad load = LoadGuarded(s, static_cast<int32_t>(at));
  if (kind == display::Kind::Vga256) damage = Damage(entry, load);
  // Raw rows depend on the display: rows that fit a display of fewer bits
  // may lie past the record under this one.
  if (damage.empty() && !load.Stopped()) damage = RowsPastRecord(view_, bytes_.data(), entry, load);
  if (!damage.empty()) {
    why = AboutEntry(damage, entry) + " (see restool check)";
    return GuardedLoad{};
  }
  // The load is returned even without an object, so its failures and stop code stay available; why
  // gets the most specific reason that applies.
  if (load.Stopped()) {
    why = "its record could not be read (run-time error " + std::to_string(load.stopCode) + ")";
  } else if (!load.object) {
    // typeRead false means the record's type could not be read within the file; typeId 0 is
    // reported as a nil record.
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

std::string ReadingSession::Subject(const std::string& name) const {
  return path_ + ": entry " + QuotedName(name) + ": ";
}

bool ReadingSession::LoadPictures(const IndexEntryView& entry, LoadedEntry& loaded, std::string& message) {
  std::string why;
  bytes_.WillNeed(view_.Absolute(entry), entry.size);
  GuardedLoad load = Load(entry, why);
  // The object is moved out before the Cut check, so loaded owns it even when false is returned.
  loaded.object = std::move(load.object);
  // A cut file makes the whole result unusable, whatever the load produced.
  if (bytes_.Cut()) {
    message = FileBytes::CutText(path_);
    return false;
  }
  if (!loaded.object) {
    message = Subject(entry.name) + why;
    return false;
  }
  // Passes this load's failures on, so a rejected button's reason can carry the first of them.
  loaded.pictures = SortPictures(loaded.object.get(), load.failures, why);
  if (loaded.pictures.kind == restool::LoadedPictures::Kind::Other) {
    message = Subject(entry.name) + why;
    return false;
  }
  return true;
}

namespace {
std::string WhatItIs(const PersistentObject* object) {
  // DataBlock is tested first; a list that reaches the next test is one SortLoaded did not accept
  // as a button.
  if (dynamic_cast<const DataBlock*>(object)) return "a data block";
  if (dynamic_cast<const ObjectList*>(object)) return "a list that is not a button";
  return "an object of another kind";
}

// 2^24 pixels: a 4096 x 4096 cursor is still drawn, but 4097 x 4096 is refused.
constexpr uint64_t kMaxCursorPixels = uint64_t{1} << 24;
}  // namespace

restool::LoadedPictures SortPictures(const PersistentObject* object, const std::vector<LoadFailure>& iconFailures,
                                     std::string& why) {
  using restool::LoadedPictures;
  LoadedPictures p = restool::SortLoaded(object, why);
  if (p.kind == LoadedPictures::Kind::Other) {
    // An empty why means SortLoaded matched no kind. A set why came from a bad button item, and
    // the first load failure is added to explain it.
    if (why.empty()) {
      why = "it is " + WhatItIs(object) + ", not a picture";
    } else if (!iconFailures.empty()) {
      why += std::string(": ") + LoadFailureText(iconFailures.front());
    }
    return p;
  }
  for (size_t k = 0; k < p.images.size(); ++k) {
    const DeviceImage* image = p.images[k];
    // Every image must have a positive size; for a button the reason names the index of the first
    // empty image.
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
  // A list with count 0 passes SortLoaded as a button with no images and is refused here.
  if (p.kind == LoadedPictures::Kind::Button && p.images.empty()) {
    why = "the button holds no images";
    p.kind = LoadedPictures::Kind::Other;
  }
  return p;
}

std::vector<restool::Picture> PicturesOf(const restool::LoadedPictures& p) {
  std::vector<restool::Picture> out;
  if (p.kind == restool::LoadedPictures::Kind::Cursor) {
    // The pictures refer to p's objects and are valid only while the loaded object lives.
    out.push_back(restool::CursorPicture(*p.cursor));
  } else {
    for (DeviceImage* image : p.images) out.push_back(restool::IconPicture(*image));
  }
  return out;
}
