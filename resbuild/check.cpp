#include "resbuild/check.h"

#include <map>

#include "container/bytes_stream.h"
#include "display/display.h"
#include "imaging/bmp_header.h"
#include "imaging/bmp_picture.h"
#include "imaging/device_image.h"
#include "imaging/display_setup.h"
#include "imaging/image_format.h"
#include "imaging/load_guard.h"
#include "platform/little_endian.h"
#include "platform/runtime.h"

namespace {
const char* StatusText(int16_t status) {
  switch (status) {
    case AccessFailed: return "access failed";
    case InitFailed: return "the stream could not be set up";
    case ReadBeyondEnd: return "it reads past the end of the file";
    case CannotExpand: return "the stream cannot grow";
    case UnknownTypeOnGet: return "it holds an object of an unknown type";
    case UnregisteredTypeOnPut: return "an unregistered type";
    default: return "the stream failed";
  }
}

std::string Num(int64_t v) { return std::to_string(v); }

// Bits a pixel of the other displays that export, show and gallery load
// under; the check's own display holds 8.
struct OtherDisplay {
  const char* name;
  unsigned bits;
};
constexpr OtherDisplay kOtherDisplays[] = {{"mono", 1}, {"ega16", 4}};

// One stored picture (an icon record, type id 90) of an entry, at `from` in
// the file, whose bytes end at `end`.
class StoredPicture {
 public:
  StoredPicture(const uint8_t* data, int64_t from, int64_t end) : data_(data), from_(from), end_(end) {}

  uint16_t Format() const { return end_ - from_ >= 4 ? LoadU16(data_ + from_ + 2) : 0; }
  bool IsBmp() const { return Format() == 80; }
  bool IsRaw() const { return Format() == 81; }
  // The record ends inside its information header (or raw size words).
  bool HeaderCut() const {
    if (IsRaw()) return end_ - from_ < 8;
    const size_t available = end_ - from_ >= 4 ? static_cast<size_t>(end_ - from_ - 4) : 0;
    return available < 4 || available < BmpInfoHeader::OfRecord(data_ + from_ + 4, available).FormBytes();
  }
  BmpPictureCheck Bmp() const { return CheckStoredBmp(data_ + from_ + 4, static_cast<size_t>(end_ - from_ - 4)); }
  BmpInfoHeader Info() const {
    return BmpInfoHeader::OfRecord(data_ + from_ + 4, static_cast<size_t>(end_ - from_ - 4));
  }

  // Why its colours or pixels lie past the end of the record, or "". A raw
  // picture's rows depend on the display: they are short when even the
  // mono display's rows, the narrowest, do not fit.
  std::string Short() const {
    if (HeaderCut()) return "its record ends inside its header";
    if (IsRaw()) return RawShort(kMono, " even under the mono display");
    if (!IsBmp()) return "";
    const BmpPictureCheck c = Bmp();
    return c.Short() ? BmpVerdictText(c) : "";
  }
  // Why a raw picture's rows under the installed display lie past the end
  // of the record, or "".
  std::string RawShortUnderDisplay() const {
    if (!IsRaw() || HeaderCut()) return "";
    return RawShort({DisplayPlanes, DisplayBitsPerPixel},
                    std::string(" under the ") + display::KindName(display::Installed()) + " display");
  }
  // Why no loading program shows it, when the loader's own failures do not
  // already say so, or "".
  std::string NotShown() const {
    if (!IsBmp() || HeaderCut()) return "";
    const BmpPictureCheck c = Bmp();
    if (c.verdict == BmpVerdict::Depth || c.verdict == BmpVerdict::TableTooLarge || c.verdict == BmpVerdict::Empty)
      return BmpVerdictText(c);
    return "";
  }
  // The header's size where loading reads another (a field beyond 16 bits).
  std::string SizeDifference() const {
    if (!IsBmp() || HeaderCut()) return "";
    const BmpInfoHeader info = Info();
    const int32_t w = info.Width(), h = info.Height();
    const int32_t lw = static_cast<int16_t>(w), lh = static_cast<int16_t>(h);
    if (w == lw && h == lh) return "";
    return "its header gives " + Num(w) + " x " + Num(h) + " pixels, and loading reads " + Num(lw) + " x " +
           Num(lh < 0 ? -static_cast<int64_t>(lh) : lh) + " (the low 16 bits)";
  }
  uint16_t BitsPerPixel() const { return IsBmp() && !HeaderCut() ? Info().BitsPerPixel() : 0; }
  // A BMP picture that no loading program shows: its pixel data is not read.
  bool Unshowable() const { return IsBmp() && !HeaderCut() && Bmp().Unshowable(); }

 private:
  struct Rows {
    uint16_t planes, bitsPerPixel;
  };
  static constexpr Rows kMono{1, 1};
  std::string RawShort(Rows rows, const std::string& where) const {
    const int64_t needed =
        RawRowsBytes(LoadU16(data_ + from_ + 4), LoadU16(data_ + from_ + 6), rows.planes, rows.bitsPerPixel);
    const int64_t held = end_ - from_ - 8;
    if (held >= needed) return "";
    return "its raw rows need " + Num(needed) + " bytes" + where + ", and the record holds " + Num(held);
  }

  const uint8_t* data_;
  int64_t from_, end_;
};

// Why image k of a button, the picture at `from`, keeps loading from
// stepping over it.
std::string BreakReason(const uint8_t* data, int64_t from, int64_t end, LoadFailure failure) {
  if (failure != LoadFailure::None) return std::string("its picture does not load: ") + LoadFailureText(failure);
  const StoredPicture p(data, from, end);
  if (p.Unshowable()) return BmpVerdictText(p.Bmp()) + ", so loading does not read its pixel data";
  return "loading does not stop where its record ends";
}

void CheckButton(const uint8_t* data, int64_t at, int64_t end, const ObjectList& list, const GuardedLoad& load,
                 const std::string& subject, std::vector<Finding>& out, int32_t index) {
  auto damage = [&](int64_t offset, const std::string& text) { out.push_back({offset, subject + text, true, index}); };
  auto note = [&](int64_t offset, const std::string& text) { out.push_back({offset, subject + text, false, index}); };
  const int16_t count = list.count;
  const auto& images = load.images;
  // The first item that is not a loaded picture.
  int16_t k = 0;
  while (k < count && dynamic_cast<const DeviceImage*>(static_cast<const PersistentObject*>(list.items[k]))) ++k;
  if (images.size() < static_cast<size_t>(k)) return;  // not read as a loader reads pictures
  // Image notes follow the items up to k: each of items 0 to k - 1 is a
  // loaded picture, so each has its note, in order.
  auto ownNote = [&](int16_t j) -> const GuardedLoad::Image* {
    if (j < 0 || static_cast<size_t>(j) >= images.size()) return nullptr;
    const int64_t expected = j == 0 ? at + 8 : images[j - 1].to;
    return images[j].from == expected ? &images[j] : nullptr;
  };
  if (count == 0) {
    note(at, "the button holds no images; export, show and gallery draw nothing of it");
    return;
  }
  if (k < count) {
    // An image before it that is not decoded leaves loading inside it, so
    // item k is read from its bytes, whatever they make of it.
    const GuardedLoad::Image* own = ownNote(k);
    const bool beforeNotDecoded = k > 0 && StoredPicture(data, images[k - 1].from, end).Unshowable();
    if (own && own->failure != LoadFailure::None && !beforeNotDecoded) {
      if (k < count - 1)
        damage(own->from, "image " + Num(k) + " of the button breaks the images after it (" +
                              BreakReason(data, own->from, own->to, own->failure) + ")");
    } else if (k == 0) {
      note(at + 8, "item 0 of the list is not a picture; export, show and gallery draw nothing of it");
    } else {
      const GuardedLoad::Image& before = images[k - 1];
      damage(before.from, "image " + Num(k - 1) + " of the button breaks the images after it (" +
                              BreakReason(data, before.from, end, LoadFailure::None) + "); image " + Num(k) +
                              " is read from offset " + Num(before.to) + " and is not a picture");
    }
  }
  // The pictures that loaded: the last one's bytes end with the record; a
  // picture that is not shown, or whose size loading reads otherwise, is
  // noted.
  for (int16_t j = 0; j < k; ++j) {
    const GuardedLoad::Image& image = images[j];
    const bool last = j == count - 1;
    const StoredPicture p(data, image.from, last ? end : image.to);
    const std::string which = "image " + Num(j) + " of the button: ";
    if (last) {
      const std::string cut = p.Short();
      if (!cut.empty()) damage(image.from, which + "its picture is short: " + cut);
    }
    // Before the last image, a picture that is not shown breaks the images
    // after it, which is damage already.
    const std::string notShown = last ? p.NotShown() : "";
    if (!notShown.empty()) note(image.from, which + "its picture is not shown: " + notShown);
    const std::string size = p.SizeDifference();
    if (!size.empty()) note(image.from, which + size);
  }
  // Under a display of fewer bits a picture deeper than it is not decoded,
  // and loading does not step over it there.
  if (k == count) {
    for (int16_t j = 0; j + 1 < count; ++j) {
      const uint16_t bits = StoredPicture(data, images[j].from, images[j].to).BitsPerPixel();
      std::string displays;
      for (const OtherDisplay& d : kOtherDisplays)
        if (bits > d.bits) displays += std::string(displays.empty() ? "" : " and ") + d.name;
      if (!displays.empty())
        note(images[j].from, "image " + Num(j) + " of the button (" + Num(bits) +
                                 " bits per pixel) is not decoded under the " + displays +
                                 (displays.find(" and ") == std::string::npos ? " display" : " displays") +
                                 ", where it breaks the images after it");
    }
  }
}

}  // namespace

namespace {

// What the record holds: its pictures and how far loading reads it.
void CheckRecord(const uint8_t* data, size_t size, const IndexEntryView& e, int64_t at, const GuardedLoad& load,
                 const std::string& subject, int32_t index, std::vector<Finding>& out) {
  const int64_t end = at + e.size;
  auto damage = [&](int64_t offset, const std::string& text) { out.push_back({offset, subject + text, true, index}); };
  auto note = [&](int64_t offset, const std::string& text) { out.push_back({offset, subject + text, false, index}); };
  const PersistentObject* object = load.object.get();
  const auto* list = dynamic_cast<const ObjectList*>(object);
  if (list && typeid(*list) == typeid(ObjectList) && size >= static_cast<size_t>(at) + 2 && LoadU16(data + at) == 50) {
    if (end - at < 8) damage(at, "its record ends inside the list's count, capacity and growth step");
    if (!load.images.empty() || list->count == 0) {
      CheckButton(data, at, end, *list, load, subject, out, index);
      return;
    }
  }
  if (load.images.empty()) {
    // Loading reads every byte that it takes.
    if (load.end > end)
      damage(at, "its record is read past its end: loading takes " + Num(load.end - at) + " bytes, the record holds " +
                     Num(e.size));
    if (list && typeid(*list) == typeid(ObjectList) && list->count > 0)
      note(at, "its list holds no pictures; export, show and gallery draw nothing of it");
    return;
  }
  if (size < static_cast<size_t>(at) + 2 || LoadU16(data + at) != 90) return;
  const StoredPicture p(data, at, end);
  const std::string cut = p.Short();
  if (!cut.empty()) damage(at, "its picture is short: " + cut);
  const std::string narrow = cut.empty() ? p.RawShortUnderDisplay() : "";
  if (!narrow.empty())
    note(at, narrow + " (enough for a display of fewer bits); export, show and gallery refuse it under this display");
  const std::string notShown = p.NotShown();
  if (!notShown.empty()) note(at, "its picture is not shown: " + notShown);
  const std::string sizeText = p.SizeDifference();
  if (!sizeText.empty()) note(at, sizeText);
}

}  // namespace

std::string RowsPastRecord(const ResourceView& v, const uint8_t* data, const IndexEntryView& e,
                           const GuardedLoad& load) {
  if (load.images.empty()) return "";
  const int64_t at = v.Absolute(e);
  // The picture whose rows end with the record: the entry's icon, or a
  // button's last image.
  const int64_t from = load.images.back().from;
  return StoredPicture(data, from, at + e.size).RawShortUnderDisplay();
}

void CheckEntry(const ResourceView& v, const uint8_t* data, size_t size, const IndexEntryView& e,
                const GuardedLoad& load, std::vector<Finding>& out) {
  const int32_t index = v.IndexOf(e);
  const int64_t at = v.Absolute(e);
  const std::string subject = "entry " + QuotedName(e.name) + ": ";
  auto damage = [&](const std::string& text) { out.push_back({at, subject + text, true, index}); };
  const std::string fails = "GetObject fails: ";
  if (load.Stopped()) {
    damage(fails + "it stops the program with run-time error " + Num(load.stopCode));
    return;
  }
  // What the record's pictures tell comes first: it is mostly the cause of
  // what the reading reports.
  CheckRecord(data, size, e, at, load, subject, index, out);
  if (load.status != Ok) damage(fails + StatusText(load.status) + " (" + Num(load.errorDetail) + ")");
  for (LoadFailure failure : load.failures) {
    // An icon without a format object that reads pictures cannot be read
    // at all; one that only cannot be shown under this display can.
    if (failure == LoadFailure::NoFormat)
      damage(fails + "an icon's format object is missing or not an image format");
    else
      out.push_back({at,
                     subject + "an icon's picture does not load under the display (" + LoadFailureText(failure) + ")",
                     false, index});
  }
}

ResourceView CheckResource(const uint8_t* data, size_t size) {
  ResourceView v = ScanResource(data, size);
  // GetObject reads from the record's position on, whatever its size, so
  // entries at one position share one reading; each is judged against its
  // own size while the object is held, and the object is released before
  // the next reading.
  std::map<int64_t, std::vector<const IndexEntryView*>> byPosition;
  for (const IndexEntryView& e : v.entries) {
    ActOnPendingStop();  // a safe point between the loads
    int64_t at = v.Absolute(e);
    if (!v.InDataArea(e) || at + 2 > static_cast<int64_t>(size)) continue;
    uint16_t id = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
    if (id != 0 && id != 50 && id != 51 && id != 53 && id != 54 && id != 69 && id != 90) continue;
    byPosition[at].push_back(&e);
  }
  for (const auto& [at, entries] : byPosition) {
    BytesStream s(data, size);
    GuardedLoad load = LoadGuarded(s, static_cast<int32_t>(at));
    for (const IndexEntryView* e : entries) CheckEntry(v, data, size, *e, load, v.findings);
  }
  return v;
}
