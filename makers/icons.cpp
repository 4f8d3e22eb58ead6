#include "makers/icons.h"

#include <cstring>

#include "container/bytes_stream.h"
#include "imaging/bmp_picture.h"
#include "platform/dos_file.h"
#include "platform/little_endian.h"
#include "platform/runtime.h"

namespace {
void StoreIcon(const PersistentObject& o, Stream& s) { static_cast<const IconSource&>(o).Store(s); }

// How an icon lays out its record, from the file's first 54 bytes (zeros
// past its end) and its length.
struct Layout {
  uint32_t headerSize = 0;  // the information header's size field
  bool anew = false;        // the record is laid out anew (IconSource's fields)
  uint32_t storedHeader = 0;
  int32_t tableStart = 0;
  int32_t tableBytes = 0;
  int32_t bitsOffset = 0;
};

bool Plan(const uint8_t* head, int32_t length, Layout& layout, std::string& why) {
  if (!BmpFileHeader(head).Opens()) {
    why = "not a BMP file (no \"BM\" signature, or its file size is not above its bits offset)";
    return false;
  }
  const BmpInfoHeader info = BmpInfoHeader::OfFile(head + kBmpFileHeaderSize, 40);
  const uint32_t h = info.Size();
  const int32_t bitsOffset = BmpFileHeader(head).BitsOffset();
  const int64_t tableStart = static_cast<int64_t>(kBmpFileHeaderSize) + h;
  if (length < 18 || (h != kCoreHeaderSize && h < kWindowsHeaderSize) || tableStart > length) {
    why = "not a BMP file (its information header of " + std::to_string(h) +
          " bytes is not a known form, or the file is too short to hold it)";
    return false;
  }
  const uint16_t bits = info.BitsPerPixel();
  // A header longer than 40 bytes is always laid out anew; a 40- or 12-byte
  // header whose bits do not follow the table that the loader reads (a gap,
  // or a short table) is too, and a file whose bits follow its table is
  // stored as it is.
  bool anew;
  if (h > kWindowsHeaderSize) {
    if (bitsOffset < tableStart || bitsOffset > length) {
      why = "not a BMP file (its pixel data offset " + std::to_string(bitsOffset) + " lies outside the file)";
      return false;
    }
    anew = true;
  } else {
    const int64_t tableEnd = tableStart + static_cast<int64_t>(info.TableBytes());
    anew = bits <= 8 && info.TableEntries() <= 256 && bitsOffset >= tableStart && bitsOffset <= length &&
           bitsOffset != tableEnd;
  }
  layout.headerSize = h;
  layout.anew = anew;
  layout.storedHeader = h > kWindowsHeaderSize ? kWindowsHeaderSize : h;
  layout.tableStart = static_cast<int32_t>(tableStart);
  layout.tableBytes = static_cast<int32_t>(info.TableBytes());
  layout.bitsOffset = bitsOffset;
  return true;
}

void Apply(const Layout& layout, int32_t length, IconSource& icon) {
  if (!layout.anew) return;
  icon.rearranged = true;
  icon.storedHeader = layout.storedHeader;
  icon.tableStart = layout.tableStart;
  icon.tableBytes = layout.tableBytes;
  icon.bitsOffset = layout.bitsOffset;
  icon.fileLength = length;
}

// The file's first 54 bytes, zeros past its end.
void Head(const std::vector<uint8_t>& file, uint8_t (&head)[54]) {
  std::memset(head, 0, sizeof head);
  if (!file.empty()) std::memcpy(head, file.data(), file.size() < sizeof head ? file.size() : sizeof head);
}

}  // namespace

StreamRegistration RIconSource{90, &typeid(IconSource), nullptr, StoreIcon, nullptr};

IconSource::IconSource(ConstPString fileName, BmpFormat* f) : format(f) { format->Open(fileName); }

IconSource::IconSource(BmpFormat* openFormat) : format(openFormat) {}

IconSource::~IconSource() { delete format; }

void IconSource::Store(Stream& s) const {
  BmpFormat& f = *format;
  s.PutObject(&f);
  if (!f.stream) return;  // never reached: PrepareIcon refuses such icons
  if (rearranged) {
    uint8_t header[kWindowsHeaderSize];
    std::memcpy(header, f.header, sizeof header);
    if (storedHeader == kWindowsHeaderSize) StoreU32(header, kWindowsHeaderSize);
    s.Write(header, static_cast<uint16_t>(storedHeader));
    int32_t present = fileLength - tableStart;
    if (present < 0) present = 0;
    if (present > tableBytes) present = tableBytes;
    f.stream->Seek(tableStart);
    s.CopyBytes(*f.stream, present);
    static const uint8_t zeros[1024] = {};
    for (int32_t left = tableBytes - present; left > 0; left -= 1024)
      s.Write(zeros, static_cast<uint16_t>(left < 1024 ? left : 1024));
    f.stream->Seek(bitsOffset);
    s.CopyBytes(*f.stream, fileLength - bitsOffset);
    return;
  }
  const uint32_t form = f.Info().FormBytes();
  s.Write(f.header, static_cast<uint16_t>(form));
  s.CopyBytes(*f.stream, f.stream->TellSize() - static_cast<int32_t>(kBmpFileHeaderSize + form));
}

bool MakeIconRecord(std::vector<uint8_t> file, IconRecord& record, std::string& why) {
  if (file.size() > INT32_MAX) {
    why = "larger than 2 GB, more than a resource file can hold";
    return false;
  }
  const auto length = static_cast<int32_t>(file.size());
  uint8_t head[54];
  Head(file, head);
  Layout layout;
  if (!Plan(head, length, layout, why)) return false;
  // The format object as Open leaves it: the header's first 40 bytes (zeros
  // past the end of the file), the stream right after the whole header.
  auto* format = new BmpFormat();
  std::memcpy(format->header, head + kBmpFileHeaderSize, sizeof format->header);
  format->stream = new HeldBytesStream(std::move(file));
  format->stream->Seek(static_cast<int32_t>(kBmpFileHeaderSize + layout.headerSize));
  IconSource icon(format);
  Apply(layout, length, icon);
  record.bytes.clear();
  record.bytes.reserve(static_cast<size_t>(length) + (layout.anew ? layout.tableBytes : 0));
  {
    RecordStream out(record.bytes);
    out.PutObject(&icon);
  }
  const BmpPictureCheck check = CheckStoredBmp(record.bytes.data() + 4, record.bytes.size() - 4);
  record.unshown = check.verdict == BmpVerdict::Shown ? "" : BmpVerdictText(check);
  return true;
}

IconSource* PrepareIcon(const std::string& fileName) {
  ShortString name(fileName);
  std::string shown = FileNameOf(name.p());
  auto refuse = [&](IconSource* icon, const std::string& why) -> IconSource* {
    Diagnostic(shown + ": " + why + "; nothing is stored for it");
    delete icon;
    return nullptr;
  };
  // The file is read whole apart from the icon's own stream (and closed
  // before the icon opens it, so that no second handle is held), so that it
  // is judged by what it holds: what the icon stores, and whether a loader
  // shows it.
  std::vector<uint8_t> bytes;
  uint16_t openError;
  {
    FileStream probe(name.p(), ModeOpenRead);
    openError = probe.status == InitFailed ? static_cast<uint16_t>(probe.errorDetail) : 0;
    const int32_t length = probe.TellSize();
    bytes.resize(length > 0 ? static_cast<size_t>(length) : 0);
    for (size_t at = 0; at < bytes.size(); at += 60000)
      probe.Read(bytes.data() + at, static_cast<uint16_t>(bytes.size() - at < 60000 ? bytes.size() - at : 60000));
    if (!openError && probe.status != Ok) return refuse(nullptr, "cannot read it whole");
  }
  auto* icon = new IconSource(name.p(), new BmpFormat());
  BmpFormat& f = *icon->format;
  if (f.lastError == kErrorCannotOpen || openError)
    return refuse(icon,
                  std::string("cannot open it (") + dos::ErrorText(openError ? openError : dos::kFileNotFound) + ")");
  const auto length = static_cast<int32_t>(bytes.size());
  uint8_t head[54];
  Head(bytes, head);
  IconRecord record;
  std::string why;
  if (!MakeIconRecord(std::move(bytes), record, why)) return refuse(icon, why);
  Layout layout;
  Plan(head, length, layout, why);
  if (layout.headerSize == kCoreHeaderSize && f.stream->status != Ok) {
    // A file shorter than 54 bytes: the 40-byte header read ran past its end.
    // The icon takes a fresh stream that stands right after the 12-byte header.
    delete f.stream;
    f.stream = new FileStream(name.p(), ModeOpenRead);
    std::memcpy(f.header, head + kBmpFileHeaderSize, sizeof f.header);
    f.stream->Seek(layout.tableStart);
  }
  Apply(layout, length, *icon);
  if (!record.unshown.empty())
    Diagnostic(shown + ": warning: " + record.unshown + "; it is stored all the same");
  return icon;
}
