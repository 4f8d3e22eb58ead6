// BMP pixel decoding: the colour table that follows the information header,
// then the pixel bits directly after the table, into the rows of a
// DeviceImage.
//
// Colour table: as imaging/bmp_header.h describes it, with the header read
// as a stored record's (40 bytes: the Windows form; any other size: core).
//
// Uncompressed rows are stored bottom-up (top-down when the height is
// negative), each padded to a multiple of 4 bytes; the leftmost pixel of a
// byte is in its most significant bits. Run-length rows (any non-zero
// compression field) are codes: count c > 0 then a value byte (c pixels taken
// from the value's fields in turn); 00 00 end of line; 00 01 end of bitmap;
// 00 02 dx dy delta (ignored); 00 n (n >= 3) then n pixels in ceil(n * bpp / 8)
// bytes, padded to an even count.
#include <cstring>

#include "container/stream.h"
#include "imaging/colour_match.h"
#include "imaging/device_image.h"
#include "imaging/display_setup.h"
#include "imaging/image_format.h"
#include "platform/heap.h"

namespace {

constexpr uint32_t kReadBufferSize = 64512;

// A buffer with the low-memory reserve kept, or nullptr (also when the heap
// has no block that large, which would otherwise stop the program).
uint8_t* TakeBuffer(uint32_t n) {
  if (n == 0 || n > 0xFFFF || n > TheHeap().MaxAvail()) return nullptr;
  return static_cast<uint8_t*>(ReserveAlloc(static_cast<uint16_t>(n)));
}

// Reads the pixel data through one buffer, never taking more than the budget
// from the stream. Padding that falls across a fill is carried as a skip.
class Reader {
 public:
  Reader(Stream& s, uint8_t* buffer, uint32_t size, uint32_t budget)
      : stream_(s), buffer_(buffer), size_(size), budget_(budget) {}

  // The next byte; false when the budget is spent.
  bool Next(uint8_t& b) {
    if (left_ == 0 && !Fill()) return false;
    b = *at_++;
    --left_;
    return true;
  }
  // Bytes ready in the buffer, without a fill.
  uint32_t Ready() const { return left_; }
  const uint8_t* At() const { return at_; }
  void Advance(uint32_t n) {  // n <= Ready()
    at_ += n;
    left_ -= n;
  }
  // Copies n bytes across fills; false when the budget runs out first.
  bool Take(uint8_t* to, uint32_t n) {
    while (n > 0) {
      if (left_ == 0 && !Fill()) return false;
      uint32_t piece = left_ < n ? left_ : n;
      std::memcpy(to, at_, piece);
      to += piece;
      n -= piece;
      Advance(piece);
    }
    return true;
  }
  // Steps over n bytes, carrying what the buffer lacks into the next fill.
  void Skip(uint32_t n) {
    if (left_ >= n) {
      Advance(n);
    } else {
      skip_ += n - left_;
      left_ = 0;
    }
  }

 private:
  bool Fill() {
    while (left_ == 0) {
      if (budget_ == 0) return false;
      uint32_t n = size_ < budget_ ? size_ : budget_;
      budget_ -= n;
      stream_.Read(buffer_, static_cast<uint16_t>(n));
      if (skip_ >= n) {
        skip_ -= n;
        continue;
      }
      at_ = buffer_ + skip_;
      left_ = n - skip_;
      skip_ = 0;
    }
    return true;
  }

  Stream& stream_;
  uint8_t* buffer_;
  uint32_t size_;
  uint32_t budget_;
  const uint8_t* at_ = nullptr;
  uint32_t left_ = 0;
  uint32_t skip_ = 0;
};

// Unpacks `count` pixels from `bytes`, leftmost in the top bits.
void Unpack(const uint8_t* bytes, uint8_t* pixels, uint32_t count, unsigned bpp) {
  if (bpp == 8) {
    std::memcpy(pixels, bytes, count);
    return;
  }
  const unsigned perByte = 8 / bpp;
  const unsigned mask = (1u << bpp) - 1;
  uint32_t x = 0;
  for (; x + perByte <= count; x += perByte) {
    unsigned b = *bytes++;
    for (unsigned i = 0; i < perByte; ++i) pixels[x + i] = static_cast<uint8_t>((b >> (8 - bpp * (i + 1))) & mask);
  }
  if (x < count) {
    unsigned b = *bytes;
    for (unsigned i = 0; x < count; ++i, ++x) pixels[x] = static_cast<uint8_t>((b >> (8 - bpp * (i + 1))) & mask);
  }
}

struct Job {
  DeviceImage& image;
  Reader& reader;
  const ColourMap& map;
  uint8_t* pixels;  // width bytes
  uint8_t* row;     // RowSize bytes
  uint16_t width;
  int32_t rows;
  bool topDown;
  unsigned bpp;

  // Packs `source` (width image colour indices) and writes it as the
  // `decoded`-th row of the data (0 = the first stored).
  void Emit(const uint8_t* source, int32_t decoded) {
    PackRow(source, row, width, map);
    int32_t index = topDown ? decoded : rows - 1 - decoded;
    image.WriteRow(static_cast<int16_t>(index), row);
  }
};

void DecodeUncompressed(Job& job, uint32_t storedBytes, uint32_t padding) {
  Reader& r = job.reader;
  const unsigned bpp = job.bpp;
  for (int32_t i = 0; i < job.rows; ++i) {
    const uint8_t* source;
    if (r.Ready() >= storedBytes) {
      // The whole row lies in the buffer: 8-bit rows are packed straight from it.
      if (bpp == 8) {
        source = r.At();
      } else {
        Unpack(r.At(), job.pixels, job.width, bpp);
        source = job.pixels;
      }
      r.Advance(storedBytes);
    } else if (bpp == 8) {
      if (!r.Take(job.pixels, storedBytes)) return;  // budget spent: the image ends
      source = job.pixels;
    } else {
      const unsigned perByte = 8 / bpp, mask = (1u << bpp) - 1;
      uint32_t x = 0;
      while (x < job.width) {
        uint8_t b;
        if (!r.Next(b)) return;
        for (unsigned k = 0; k < perByte && x < job.width; ++k, ++x)
          job.pixels[x] = static_cast<uint8_t>((b >> (8 - bpp * (k + 1))) & mask);
      }
      source = job.pixels;
    }
    r.Skip(padding);
    job.Emit(source, i);
  }
}

void DecodeRunLength(Job& job) {
  Reader& r = job.reader;
  const unsigned bpp = job.bpp;
  const unsigned perByte = 8 / bpp, mask = (1u << bpp) - 1;
  uint8_t* const pixels = job.pixels;
  const uint32_t width = job.width;
  for (int32_t decoded = 0; decoded < job.rows; ++decoded) {
    uint32_t x = 0;  // pixels given to this row, those dropped past the width included
    for (;;) {
      uint8_t count, value;
      if (!r.Next(count)) return;
      if (count != 0) {  // encoded run
        if (!r.Next(value)) return;
        if (x < width) {
          uint32_t n = width - x < count ? width - x : count;
          if (bpp == 8) {
            std::memset(pixels + x, value, n);
          } else {
            for (uint32_t k = 0; k < n; ++k)
              pixels[x + k] = static_cast<uint8_t>((value >> (8 - bpp * (k % perByte + 1))) & mask);
          }
        }
        x += count;
        continue;
      }
      uint8_t escape;
      if (!r.Next(escape)) return;
      if (escape == 0) break;  // end of line
      if (escape == 1) {       // end of bitmap: a row that got pixels is kept
        if (x > 0) job.Emit(pixels, decoded);
        return;
      }
      if (escape == 2) {  // delta: read and ignored
        uint8_t dx, dy;
        if (!r.Next(dx) || !r.Next(dy)) return;
        continue;
      }
      // Absolute run of `escape` pixels, then a pad byte to an even count.
      const uint32_t n = escape;
      const uint32_t bytes = (n * bpp + 7) / 8;
      if (bpp == 8 && r.Ready() >= bytes) {
        if (x < width) std::memcpy(pixels + x, r.At(), width - x < n ? width - x : n);
        r.Advance(bytes);
      } else {
        uint32_t k = 0;
        for (uint32_t i = 0; i < bytes; ++i) {
          uint8_t b;
          if (!r.Next(b)) return;
          for (unsigned f = 0; f < perByte && k < n; ++f, ++k)
            if (x + k < width) pixels[x + k] = static_cast<uint8_t>((b >> (8 - bpp * (f + 1))) & mask);
        }
      }
      x += n;
      if (bytes & 1) {
        uint8_t pad;
        if (!r.Next(pad)) return;
      }
    }
    job.Emit(pixels, decoded);
  }
}

}  // namespace

void BmpFormat::ReadImage(DeviceImage* image) {
  if (HeapReserveLow()) {
    lastError = kErrorLowMemory;
    return;
  }
  ImageSize size;
  GetImageSize(size);
  const int32_t tableStart = stream->TellPos();
  const BmpInfoHeader info = Info();
  const bool windows = info.IsWindowsForm();
  const unsigned bpp = info.BitsPerPixel();
  const bool compressed = info.Compression() != 0;

  // Capacity test: a picture deeper than the display is silently left alone.
  if (bpp > static_cast<uint32_t>(DisplayPlanes) * DisplayBitsPerPixel) return;
  if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8) {
    lastError = kErrorUnsupportedDepth;
    return;
  }
  const bool topDown = size.height < 0;
  const int32_t rows = topDown ? -static_cast<int32_t>(size.height) : size.height;
  if (!image || size.width < 0 || (topDown && compressed) || image->width != size.width || image->height != rows) {
    lastError = kErrorNoImage;
    return;
  }
  const uint32_t colours = 1u << bpp;
  const uint32_t entries = info.TableEntries();
  if (entries > 256) {
    lastError = kErrorTableTooLarge;
    return;
  }

  const uint32_t width = static_cast<uint16_t>(size.width);
  const uint32_t storedBytes = (width * bpp + 7) / 8;
  const uint32_t paddedBytes = (storedBytes + 3) & ~3u;
  int64_t budget;
  if (windows) {
    budget = info.ImageSize();
    if (!compressed && budget == 0) budget = static_cast<int64_t>(paddedBytes) * rows;
  } else {
    budget = static_cast<int64_t>(paddedBytes) * rows;
  }

  // The colour table, mapped with the picture's own colour count.
  ColourMap map{};
  const uint32_t entrySize = info.TableEntrySize();
  const uint32_t tableBytes = info.TableBytes();
  uint8_t table[256 * 4];
  if (static_cast<int64_t>(stream->TellSize()) - tableStart >= tableBytes) {
    if (tableBytes) stream->Read(table, static_cast<uint16_t>(tableBytes));
  } else {
    // Entry by entry, so that a table cut short keeps the entries before the cut.
    for (uint32_t i = 0; i < entries; ++i) stream->Read(table + i * entrySize, static_cast<uint16_t>(entrySize));
  }
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* e = table + i * entrySize;
    map.deviceIndex[i] = NearestColour(static_cast<int16_t>(colours), e[2], e[1], e[0]);
  }
  map.entryCount = static_cast<uint16_t>(entries);

  const int32_t dataStart = tableStart + static_cast<int32_t>(tableBytes);
  const int64_t available = static_cast<int64_t>(stream->TellSize()) - dataStart;
  if (budget == 0 || budget > available) budget = available;
  if (budget < 0) budget = 0;
  stream->Seek(dataStart);

  const uint16_t rowSize = image->RowSize();
  if (width == 0 || rowSize == 0 || rows == 0 || !PackRow) return;  // no row holds a byte
  uint8_t* row = TakeBuffer(rowSize);
  uint8_t* pixels = TakeBuffer(width);
  if (!row || !pixels) {
    if (pixels) HeapFree(pixels, width);
    if (row) HeapFree(row, rowSize);
    lastError = kErrorLowMemory;
    return;
  }
  std::memset(pixels, 0, width);
  uint32_t readSize = TheHeap().MaxAvail() >= 65536 ? kReadBufferSize : TheHeap().MaxAvail();
  if (readSize > budget) readSize = static_cast<uint32_t>(budget);
  uint8_t* readBuffer = readSize ? static_cast<uint8_t*>(HeapAllocOrDie(readSize)) : nullptr;

  Reader reader(*stream, readBuffer, readSize, readBuffer ? static_cast<uint32_t>(budget) : 0);
  Job job{*image, reader, map, pixels, row, static_cast<uint16_t>(width), rows, topDown, bpp};
  if (compressed)
    DecodeRunLength(job);
  else
    DecodeUncompressed(job, storedBytes, paddedBytes - storedBytes);

  if (readBuffer) HeapFree(readBuffer, readSize);
  HeapFree(pixels, width);
  HeapFree(row, rowSize);
}
