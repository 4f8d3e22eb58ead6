#include "makers/png_reader.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace makers {
namespace {

// The largest ancillary chunk (or decompressed text) that libpng may hold,
// and how many such chunks it keeps.
constexpr png_alloc_size_t kChunkBytes = png_alloc_size_t{1} << 20;
constexpr png_uint_32 kChunkCount = 256;

// Known ancillary chunks that are read as unknown ones and so skipped: only
// tRNS and the text chunks matter to a picture made for a display.
constexpr png_byte kSkippedChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tIME\0";
constexpr int kSkippedCount = 14;

// What libpng's callbacks reach. It holds no object with a destructor that
// a longjmp out of a callback could skip.
struct Source {
  // Bytes in memory, read first; then the file, when there is one.
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  FILE* file = nullptr;
  int readErrno = 0;
  char message[200] = {};  // libpng's first error report
};

void OnError(png_structp png, png_const_charp text) {
  auto* source = static_cast<Source*>(png_get_error_ptr(png));
  if (source->message[0] == '\0') std::snprintf(source->message, sizeof source->message, "%s", text);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep out, size_t count) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  size_t got = count < source->size - source->at ? count : source->size - source->at;
  if (got > 0) std::memcpy(out, source->data + source->at, got);  // an empty source may have no bytes at all
  source->at += got;
  if (got < count && source->file) {
    got += std::fread(out + got, 1, count - got, source->file);
    if (got != count && std::ferror(source->file)) {
      source->readErrno = errno;
      png_error(png, "the file cannot be read");
    }
  }
  if (got != count) png_error(png, "the file ends before the picture does");
}

constexpr size_t kHeadBytes = 33;  // the signature and the IHDR chunk

// The width and height that the IHDR chunk at the head of the file declares,
// when the head is a sound signature and IHDR chunk with both sides from 1 to
// 2^31 - 1; anything else is left for libpng to report.
bool DeclaredSize(const uint8_t* head, size_t size, uint32_t& width, uint32_t& height) {
  static const uint8_t kIhdr[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  if (size < kHeadBytes || !IsPng(head, size) || std::memcmp(head + 8, kIhdr, 8) != 0) return false;
  auto big = [head](size_t at) {
    return (uint32_t{head[at]} << 24) | (uint32_t{head[at + 1]} << 16) | (uint32_t{head[at + 2]} << 8) | head[at + 3];
  };
  if (static_cast<uint32_t>(crc32(0, head + 12, 17)) != big(29)) return false;
  width = big(16);
  height = big(20);
  return width >= 1 && height >= 1 && width <= PNG_UINT_31_MAX && height <= PNG_UINT_31_MAX;
}

// The read structures, released on every road out of ReadSource.
struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Reader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

// Each step below runs libpng calls under a setjmp of its own, so that a
// longjmp from libpng's error callback returns into the step that called
// libpng, across libpng's frames and the callbacks above only. No step holds
// an object with a destructor.

bool StepReadInfo(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // the caller's limits apply, with its reasons
  png_set_chunk_cache_max(png, kChunkCount);
  png_set_chunk_malloc_max(png, kChunkBytes);
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_benign_errors(png, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, kSkippedCount);
  png_read_info(png, info);
  return true;
}

// Palette pictures are read as one index a byte and expanded here, so that an
// index outside the palette is seen; every other form becomes RGBA in libpng.
bool StepTransforms(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  const int colourType = png_get_color_type(png, info);
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    png_set_packing(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
  }
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_scale_16(png);
  if (!(colourType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  if (!(colourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool StepReadImage(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

// A size that the reader's own limit or the caller's check refuses.
bool SizeRefused(uint32_t width, uint32_t height, const SizeCheck& check, std::string& why) {
  if (uint64_t{width} * height > kMaxPngPixels) {
    why = "its " + std::to_string(width) + " x " + std::to_string(height) + " pixels are more than the " +
          std::to_string(kMaxPngPixels) + " (2^26) that a picture may have";
    return true;
  }
  return check && !check(width, height, why);
}

// Turns rows of palette indices (the first `width` bytes of each 4-byte-a-pixel
// row) into RGBA in place, right to left. False with `why` at the first index
// outside the palette.
bool ExpandPalette(png_structp png, png_infop info, uint32_t width, uint32_t height, std::vector<uint8_t>& rgba,
                   std::string& why) {
  png_colorp palette = nullptr;
  int colours = 0;
  png_get_PLTE(png, info, &palette, &colours);
  png_bytep alpha = nullptr;
  int alphas = 0;
  if (!png_get_tRNS(png, info, &alpha, &alphas, nullptr)) alphas = 0;
  uint8_t table[256][4] = {};
  for (int i = 0; i < colours && i < 256; ++i) {
    table[i][0] = palette[i].red;
    table[i][1] = palette[i].green;
    table[i][2] = palette[i].blue;
    table[i][3] = i < alphas ? alpha[i] : 255;
  }
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = rgba.data() + size_t{y} * width * 4;
    for (uint32_t x = 0; x < width; ++x)
      if (row[x] >= colours) {
        why = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") has palette index " +
              std::to_string(row[x]) + ", outside the palette of " + std::to_string(colours) + " colours";
        return false;
      }
    for (uint32_t x = width; x-- > 0;) std::memcpy(row + size_t{x} * 4, table[row[x]], 4);
  }
  return true;
}

bool ReadSource(Source& source, const SizeCheck& check, RgbaPicture& picture, std::string& why) {
  picture = RgbaPicture{};
  // The declared size is judged before libpng reads anything past the header.
  uint32_t width = 0, height = 0;
  const bool declared = DeclaredSize(source.data, source.size, width, height);
  if (declared && SizeRefused(width, height, check, why)) return false;

  Reader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, OnError, OnWarning);
  if (reader.png) reader.info = png_create_info_struct(reader.png);
  if (!reader.png || !reader.info) {
    why = "cannot set up the PNG reader";
    return false;
  }
  png_set_read_fn(reader.png, &source, OnRead);
  auto failed = [&source, &why]() {
    why = source.message[0] ? source.message : "damaged PNG data";
    if (source.readErrno) why += std::string(" (") + std::strerror(source.readErrno) + ")";
    return false;
  };
  if (!StepReadInfo(reader.png, reader.info)) return failed();
  if (!declared || width != png_get_image_width(reader.png, reader.info) ||
      height != png_get_image_height(reader.png, reader.info)) {
    width = png_get_image_width(reader.png, reader.info);
    height = png_get_image_height(reader.png, reader.info);
    if (SizeRefused(width, height, check, why)) return false;
  }

  if (!StepTransforms(reader.png, reader.info)) return failed();
  const bool indexed = png_get_color_type(reader.png, reader.info) == PNG_COLOR_TYPE_PALETTE;
  if (png_get_rowbytes(reader.png, reader.info) != size_t{width} * (indexed ? 1 : 4)) {
    why = "the PNG reader does not give whole bytes a pixel for this file";
    return false;
  }
  std::vector<uint8_t> rgba(size_t{width} * height * 4);
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = rgba.data() + size_t{y} * width * 4;
  if (!StepReadImage(reader.png, reader.info, rows.data())) return failed();
  if (indexed && !ExpandPalette(reader.png, reader.info, width, height, rgba, why)) return false;

  png_textp texts = nullptr;
  const int textCount = png_get_text(reader.png, reader.info, &texts, nullptr);
  for (int i = 0; i < textCount; ++i)
    picture.texts.emplace_back(texts[i].key ? texts[i].key : "", texts[i].text ? texts[i].text : "");
  picture.width = width;
  picture.height = height;
  picture.rgba = std::move(rgba);
  return true;
}

}  // namespace

bool IsPng(const uint8_t* bytes, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return size >= 8 && std::memcmp(bytes, kSignature, 8) == 0;
}

bool ReadPng(const uint8_t* data, size_t size, const SizeCheck& check, RgbaPicture& picture, std::string& why) {
  Source source;
  source.data = data;
  source.size = size;
  return ReadSource(source, check, picture, why);
}

bool ReadPngFile(const std::string& path, const SizeCheck& check, RgbaPicture& picture, std::string& why) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    why = std::string("cannot open it (") + std::strerror(errno) + ")";
    picture = RgbaPicture{};
    return false;
  }
  // The head is read first, so that the declared size is judged before libpng starts.
  uint8_t head[kHeadBytes];
  Source source;
  source.data = head;
  source.size = std::fread(head, 1, sizeof head, file.get());
  source.file = file.get();
  return ReadSource(source, check, picture, why);
}

}  // namespace makers
