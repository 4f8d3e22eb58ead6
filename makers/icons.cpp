#include "makers/icons.h"

#include <cstring>

#include "platform/dos_file.h"
#include "platform/little_endian.h"
#include "platform/runtime.h"

namespace {
void StoreIcon(const PersistentObject& o, Stream& s) { static_cast<const IconSource&>(o).Store(s); }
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

IconSource* PrepareIcon(const std::string& fileName) {
  ShortString name(fileName);
  std::string shown = FileNameOf(name.p());
  auto refuse = [&](IconSource* icon, const std::string& why) -> IconSource* {
    Diagnostic(shown + ": " + why + "; nothing is stored for it");
    delete icon;
    return nullptr;
  };
  // The first bytes of the file, read apart from the icon's own stream (and
  // closed before the icon opens the file, so that no second handle is held)
  // so that a file too short for the 40-byte header read is judged by what
  // it holds.
  uint8_t head[54] = {};
  int32_t length;
  uint16_t openError;
  bool probeRead;
  {
    FileStream probe(name.p(), ModeOpenRead);
    openError = probe.status == InitFailed ? static_cast<uint16_t>(probe.errorDetail) : 0;
    length = probe.TellSize();
    probe.Read(head, static_cast<uint16_t>(length < 54 ? (length < 0 ? 0 : length) : 54));
    probeRead = probe.status == Ok;
  }
  auto* icon = new IconSource(name.p(), new BmpFormat());
  BmpFormat& f = *icon->format;
  if (f.lastError == kErrorCannotOpen || openError)
    return refuse(icon,
                  std::string("cannot open it (") + dos::ErrorText(openError ? openError : dos::kFileNotFound) + ")");
  if (f.lastError == kErrorNotBmp)
    return refuse(icon, "not a BMP file (no \"BM\" signature, or its file size is not above its bits offset)");
  // The headers as the file holds them; past its end they read as zeros.
  const BmpInfoHeader info = BmpInfoHeader::OfFile(head + kBmpFileHeaderSize, sizeof head - kBmpFileHeaderSize);
  const uint32_t h = info.Size();
  const int32_t bitsOffset = BmpFileHeader(head).BitsOffset();
  const int64_t tableStart = static_cast<int64_t>(kBmpFileHeaderSize) + h;
  if (!probeRead || length < 18 || (h != kCoreHeaderSize && h < kWindowsHeaderSize) || tableStart > length)
    return refuse(icon, "not a BMP file (its information header of " + std::to_string(h) +
                            " bytes is not a known form, or the file is too short to hold it)");

  if (h == kCoreHeaderSize && f.stream->status != Ok) {
    // A file shorter than 54 bytes: the 40-byte header read ran past its end.
    // The icon takes a fresh stream that stands right after the 12-byte header.
    delete f.stream;
    f.stream = new FileStream(name.p(), ModeOpenRead);
    std::memset(f.header, 0, sizeof f.header);
    const int32_t held = length - static_cast<int32_t>(kBmpFileHeaderSize);
    std::memcpy(f.header, head + kBmpFileHeaderSize, static_cast<size_t>(held < 40 ? held : 40));
    f.stream->Seek(static_cast<int32_t>(tableStart));
  }
  const uint16_t bits = info.BitsPerPixel();
  // A header longer than 40 bytes is always laid out anew; a 40- or 12-byte
  // header whose bits do not follow the table that the loader reads (a gap,
  // or a short table) is too, and a file whose bits follow its table is
  // stored as it is.
  bool anew;
  if (h > kWindowsHeaderSize) {
    if (bitsOffset < tableStart || bitsOffset > length)
      return refuse(icon,
                    "not a BMP file (its pixel data offset " + std::to_string(bitsOffset) + " lies outside the file)");
    anew = true;
  } else {
    const int64_t tableEnd = tableStart + static_cast<int64_t>(info.TableBytes());
    anew = bits <= 8 && info.TableEntries() <= 256 && bitsOffset >= tableStart && bitsOffset <= length &&
           bitsOffset != tableEnd;
  }
  if (anew) {
    icon->rearranged = true;
    icon->storedHeader = h > kWindowsHeaderSize ? kWindowsHeaderSize : h;
    icon->tableStart = static_cast<int32_t>(tableStart);
    icon->tableBytes = static_cast<int32_t>(info.TableBytes());
    icon->bitsOffset = bitsOffset;
    icon->fileLength = length;
  }
  if (bits > 8)
    Diagnostic(shown + ": warning: " + std::to_string(bits) +
               " bits per pixel; it is stored, but loading shows at most 8 bits per pixel");
  return icon;
}
