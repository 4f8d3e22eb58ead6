#include "restool/entry_records.h"

#include <memory>

#include "container/bytes_stream.h"
#include "container/persistent.h"
#include "display/display.h"
#include "imaging/device_image.h"
#include "imaging/display_setup.h"
#include "imaging/image_format.h"
#include "imaging/load_guard.h"
#include "makers/cursors.h"
#include "makers/icons.h"
#include "makers/picture_in.h"
#include "makers/png_reader.h"
#include "platform/little_endian.h"
#include "platform/runtime.h"
#include "records/kit_records.h"
#include "resbuild/machine.h"
#include "resbuild/resource_view.h"

namespace restool {
namespace {

bool Refuse(EntryFault& fault, const std::string& text, bool forceable = false) {
  fault = {text, forceable};
  return false;
}

bool ReadInput(const std::string& path, std::vector<uint8_t>& bytes, EntryFault& fault) {
  std::string why;
  return ReadWholeFile(path, bytes, why) || Refuse(fault, path + ": cannot read it (" + why + ")");
}

// A picture that no loading program shows is refused unless forced, and
// then stored with a warning.
bool Judged(const std::string& shown, const std::string& unshown, const EntryOptions& options, EntryRecord& record,
            EntryFault& fault) {
  if (unshown.empty()) return true;
  if (!options.force) return Refuse(fault, shown + ": " + unshown, true);
  record.warnings.push_back(shown + ": warning: " + unshown + "; --force stores it all the same");
  return true;
}

// The icon record of an image file's bytes: a PNG becomes the BMP file of
// the options' display first.
bool IconBytes(std::vector<uint8_t> file, const std::string& shown, const EntryOptions& options, IconRecord& icon,
               EntryRecord& record, EntryFault& fault) {
  std::string why;
  if (makers::IsPng(file.data(), file.size())) {
    std::vector<uint8_t> bmp;
    if (!makers::PngToDisplayBmp(file.data(), file.size(), options.picture, bmp, why))
      return Refuse(fault, shown + ": " + why);
    file = std::move(bmp);
  }
  if (!MakeIconRecord(std::move(file), icon, why)) return Refuse(fault, shown + ": " + why);
  return Judged(shown, icon.unshown, options, record, fault);
}

void Append16(std::vector<uint8_t>& to, uint16_t v) {
  uint8_t b[2];
  StoreU16(b, v);
  to.insert(to.end(), b, b + 2);
}

void StoreObject(const PersistentObject& object, std::vector<uint8_t>& bytes) {
  bytes.clear();
  RecordStream out(bytes);
  out.PutObject(&object);
}

// A button's images loaded one after another as a loading program loads the
// button: into a list of the button's capacity, each picture held while the
// next ones load, since their rows share the loading program's storage.
class HeldImages {
 public:
  explicit HeldImages(int16_t capacity) : list_(new ObjectList(capacity, 1)) {}
  ~HeldImages() { delete list_; }
  // Where loading the icon at `from` leaves the stream (-1 when it stops the
  // program), and why its picture did not load.
  int64_t Load(const uint8_t* bytes, size_t size, size_t from, LoadFailure& failure) {
    BytesStream s(bytes, size);
    LoadNotes notes;
    s.loadNotes = &notes;
    s.Seek(static_cast<int32_t>(from + 2));  // past the type id 90, as GetObject leaves it
    PersistentObject* image = nullptr;
    const int stop = RunGuarded([this, &s, &image] {
      image = DeviceImage::Load(s);
      if (image && list_) list_->Insert(image);
    });
    failure = LoadFailure::None;
    if (stop != kNotStopped) {
      list_ = nullptr;  // the stop gave the heap back whole, with the list and its pictures
      return -1;
    }
    if (image && !list_) delete image;
    if (!notes.empty()) failure = static_cast<LoadFailure>(notes.front().code);
    return s.TellPos();
  }

 private:
  ObjectList* list_;  // in the loading program's heap
};

}  // namespace

int64_t LoadedIconEnd(const uint8_t* bytes, size_t size, size_t from) {
  BytesStream s(bytes, size);
  s.Seek(static_cast<int32_t>(from + 2));  // past the type id 90, as GetObject leaves it
  const int stop = RunGuarded([&s] { std::unique_ptr<PersistentObject> image(DeviceImage::Load(s)); });
  return stop == kNotStopped ? s.TellPos() : -1;
}

bool IconRecordFromBytes(std::vector<uint8_t> file, const std::string& shown, const EntryOptions& options,
                         EntryRecord& record, EntryFault& fault) {
  record = {};
  IconRecord icon;
  if (!IconBytes(std::move(file), shown, options, icon, record, fault)) return false;
  record.bytes = std::move(icon.bytes);
  return true;
}

bool IconRecordOf(const std::string& path, const EntryOptions& options, EntryRecord& record, EntryFault& fault) {
  std::vector<uint8_t> file;
  return ReadInput(path, file, fault) && IconRecordFromBytes(std::move(file), path, options, record, fault);
}

bool RawRecordFromBytes(const std::vector<uint8_t>& file, const std::string& shown, const EntryOptions& options,
                        EntryRecord& record, EntryFault& fault) {
  record = {};
  if (file.size() < 4)
    return Refuse(fault,
                  shown + ": a raw device-image file holds at least 4 bytes, this one " + std::to_string(file.size()));
  // The rows that its width and height take under the display it is meant
  // for must be there.
  display::Install(options.picture.display);
  const uint16_t maxX = LoadU16(file.data()), maxY = LoadU16(file.data() + 2);
  const int64_t needed = RawRowsBytes(maxX, maxY, DisplayPlanes, DisplayBitsPerPixel);
  const int64_t held = static_cast<int64_t>(file.size()) - 4;
  if (held < needed &&
      !Judged(shown,
              "its " + std::to_string(static_cast<int16_t>(maxX + 1)) + " x " +
                  std::to_string(static_cast<int16_t>(maxY + 1)) + " rows need " + std::to_string(needed) +
                  " bytes under the " + display::KindName(options.picture.display) + " display, and it holds " +
                  std::to_string(held),
              options, record, fault))
    return false;
  record.bytes.reserve(file.size() + 4);
  Append16(record.bytes, 90);
  Append16(record.bytes, 81);
  record.bytes.insert(record.bytes.end(), file.begin(), file.end());
  return true;
}

bool RawRecordOf(const std::string& path, const EntryOptions& options, EntryRecord& record, EntryFault& fault) {
  std::vector<uint8_t> file;
  return ReadInput(path, file, fault) && RawRecordFromBytes(file, path, options, record, fault);
}

bool ButtonRecordFromBytes(std::vector<std::vector<uint8_t>> files, const std::vector<std::string>& shown,
                           const EntryOptions& options, EntryRecord& record, EntryFault& fault) {
  record = {};
  if (files.size() > static_cast<size_t>(kMaxListSize))
    return Refuse(fault, "a button holds at most " + std::to_string(kMaxListSize) + " images, and " +
                             std::to_string(files.size()) + " are given");
  // The button's list as the builder's holds its icons: count N, capacity N
  // (1 for none), growing by 1; then the icons.
  const auto n = static_cast<uint16_t>(files.size());
  Append16(record.bytes, 50);
  Append16(record.bytes, n);
  Append16(record.bytes, n == 0 ? 1 : n);
  Append16(record.bytes, 1);
  std::vector<size_t> starts;
  for (size_t k = 0; k < files.size(); ++k) {
    ActOnPendingStop();  // a safe point between the images
    IconRecord icon;
    if (!IconBytes(std::move(files[k]), shown[k], options, icon, record, fault)) return false;
    starts.push_back(record.bytes.size());
    record.bytes.insert(record.bytes.end(), icon.bytes.begin(), icon.bytes.end());
  }
  // Each image but the last must leave loading where the next one begins,
  // as a loader under the vga256 display reads them, with the images before
  // it held: an image whose rows find no storage beside theirs breaks the
  // images after it as well.
  if (starts.size() > 1) {
    display::Install(display::Kind::Vga256);
    InstallMachine(MachineOptions{});
  }
  HeldImages held(static_cast<int16_t>(starts.size()));
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    LoadFailure failure = LoadFailure::None;
    const int64_t end = held.Load(record.bytes.data(), record.bytes.size(), starts[k], failure);
    const auto next = static_cast<int64_t>(starts[k + 1]);
    if (end == next) continue;
    const std::string where = end < 0 ? "loading stops the program"
                              : failure != LoadFailure::None
                                  ? std::string("its picture does not load: ") + LoadFailureText(failure)
                                  : "loading stops " + std::to_string(end < next ? next - end : end - next) +
                                        " bytes " + (end < next ? "before" : "after") + " its end";
    if (!Judged(shown[k],
                "as image " + std::to_string(k) + " of the button it breaks the images after it (" + where + ")",
                options, record, fault))
      return false;
  }
  return true;
}

bool ButtonRecordOf(const std::vector<std::string>& paths, const EntryOptions& options, EntryRecord& record,
                    EntryFault& fault) {
  std::vector<std::vector<uint8_t>> files(paths.size());
  for (size_t k = 0; k < paths.size(); ++k) {
    ActOnPendingStop();
    if (!ReadInput(paths[k], files[k], fault)) return false;
  }
  return ButtonRecordFromBytes(std::move(files), paths, options, record, fault);
}

bool CursorRecordFromBytes(const std::vector<uint8_t>& file, const std::string& shown, const HotSpot& hotSpot,
                           EntryRecord& record, EntryFault& fault) {
  record = {};
  std::string why;
  std::unique_ptr<MouseCursor> cursor(makers::IsPng(file.data(), file.size())
                                          ? makers::CursorFromPng(file.data(), file.size(), hotSpot, why)
                                          : CursorOfFileBytes(file.data(), file.size(), why));
  if (!cursor) return Refuse(fault, shown + ": " + why);
  if (hotSpot) {
    cursor->hotSpotX = hotSpot->x;
    cursor->hotSpotY = hotSpot->y;
  }
  StoreObject(*cursor, record.bytes);
  return true;
}

bool CursorRecordOf(const std::string& path, const HotSpot& hotSpot, EntryRecord& record, EntryFault& fault) {
  std::vector<uint8_t> file;
  return ReadInput(path, file, fault) && CursorRecordFromBytes(file, path, hotSpot, record, fault);
}

}  // namespace restool
