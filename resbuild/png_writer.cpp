/*
 * Drives libpng to write an indexed PNG into an OutputFile, one row at a time. WriteIndexedPng
 * checks the sizes and the palette, then builds a WriteState that holds every buffer. WriteRows
 * then sets up libpng with callbacks that send the bytes to the OutputFile and turn libpng errors
 * into a longjmp back to its setjmp. When the write fails, its text is chosen in this order: the
 * output's own write error, then the first libpng or index message, then a generic one. The path
 * overloads add opening, finishing and committing, and a whole-buffer form feeds its rows from a
 * vector.
 */
#include "resbuild/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "platform/runtime.h"

namespace restool {
namespace {

// The largest width or height a PNG header allows, 2^31 - 1.
constexpr uint32_t kPngMaxDimension = 0x7FFFFFFF;

// Passed to libpng as both the error pointer and the write pointer, so the write callback finds
// the output through png_get_error_ptr.
struct ErrorSink {
  std::string message;
  OutputFile* out = nullptr;
};

// libpng's output: the bytes go to the output file; a failed write ends the
// PNG with the output's reason.
void OnPngWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  // png_error does not return: it reaches OnPngError, which records this text only when no message
  // is set yet, then longjmps.
  if (!sink->out->Write(data, size)) png_error(png, "the output could not be written");
}

void OnPngFlush(png_structp) {}

void OnPngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  if (sink && sink->message.empty()) sink->message = message;
  // A libpng error handler must not return; png_longjmp lands on the setjmp in WriteRows.
  png_longjmp(png, 1);
}

// Warnings are ignored and do not stop the write.
void OnPngWarning(png_structp, png_const_charp) {}

// The smallest depth that holds every index 0..size-1: 2 colours fit 1 bit, 5 need 4 bits, and 17
// need 8.
int BitDepthFor(size_t paletteSize) {
  if (paletteSize <= 2) return 1;
  if (paletteSize <= 4) return 2;
  if (paletteSize <= 16) return 4;
  return 8;
}

// Everything the setjmp region touches lives here, made before setjmp, so a
// longjmp out of libpng skips no destructor.
struct WriteState {
  std::vector<png_color> colours;
  std::vector<uint8_t> source;  // one picture row
  std::vector<uint8_t> scaled;  // the same row, each pixel repeated `scale` times
  std::vector<png_text> texts;  // pointing into the caller's strings
  ErrorSink sink;
  std::string badIndex;
};

// Returns false either with state.sink.message set or with the output failed; WriteIndexedPng
// turns that into the error text.
bool WriteRows(OutputFile& out, uint32_t width, uint32_t height, const PngPalette& palette, uint32_t scale,
               const PngRowSource& rows, WriteState& state) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state.sink, OnPngError, OnPngWarning);
  if (!png) {
    state.sink.message = "cannot set up the PNG writer";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    state.sink.message = "cannot set up the PNG writer";
    return false;
  }
  // Cannot overflow, because WriteIndexedPng has checked width and height against the limit
  // divided by scale.
  const uint32_t outWidth = width * scale;
  const size_t paletteSize = palette.colours.size();
  // Reached again through longjmp after a libpng error: the structs are freed, and the message is
  // already in state.sink.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  state.sink.out = &out;
  png_set_write_fn(png, &state.sink, OnPngWrite, OnPngFlush);
  png_set_IHDR(png, info, outWidth, height * scale, BitDepthFor(paletteSize), PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // state.colours was built from palette.colours in the same order, so paletteSize is its length
  // too.
  png_set_PLTE(png, info, state.colours.data(), static_cast<int>(paletteSize));
  if (!palette.alpha.empty()) {
    png_set_tRNS(png, info, palette.alpha.data(), static_cast<int>(palette.alpha.size()), nullptr);
  }
  if (!state.texts.empty()) png_set_text(png, info, state.texts.data(), static_cast<int>(state.texts.size()));
  // Index pictures compress best unfiltered.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  png_set_packing(png);  // one byte per pixel in, packed to the bit depth out
  for (uint32_t y = 0; y < height; ++y) {
    ActOnPendingStop();
    rows(y, state.source.data());
    const uint8_t* line = state.source.data();
    for (uint32_t x = 0; x < width; ++x) {
      // An index at or past the palette size stops the write with a message; the rows before it
      // have already reached out.
      if (line[x] >= paletteSize) {
        state.sink.message = "pixel index " + std::to_string(line[x]) + " outside a palette of " +
                             std::to_string(paletteSize) + " colours";
        png_destroy_write_struct(&png, &info);
        return false;
      }
    }
    if (scale > 1) {
      uint8_t* out = state.scaled.data();
      // Repeats each pixel scale times: with scale 2, the indices 3 5 become 3 3 5 5.
      for (uint32_t x = 0; x < width; ++x, out += scale) std::memset(out, line[x], scale);
      line = state.scaled.data();
    }
    // Each source row is written scale times, which makes the scale x scale blocks.
    for (uint32_t k = 0; k < scale; ++k) png_write_row(png, line);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WriteIndexedPng(OutputFile& out, uint32_t width, uint32_t height, const PngPalette& palette, uint32_t scale,
                     const PngRowSource& rows, std::string& error, const PngTexts& texts) {
  if (width == 0 || height == 0) {
    error = "a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels has nothing to draw";
    return false;
  }
  // Divides instead of multiplying, so width * scale cannot overflow uint32: with scale 2, the
  // largest width allowed is 2^30 - 1.
  if (scale == 0 || width > kPngMaxDimension / scale || height > kPngMaxDimension / scale) {
    error = "a scale of " + std::to_string(scale) + " does not fit a PNG of " + std::to_string(width) + " x " +
            std::to_string(height) + " pixels";
    return false;
  }
  // The tRNS alpha list may not be longer than the palette.
  if (palette.colours.empty() || palette.colours.size() > 256 || palette.alpha.size() > palette.colours.size()) {
    error = "a PNG palette holds 1 to 256 colours";
    return false;
  }
  WriteState state;
  state.colours.reserve(palette.colours.size());
  for (const Rgb& c : palette.colours) state.colours.push_back(png_color{c[0], c[1], c[2]});
  // The png_text entries point into the caller's strings, which stay alive for the whole write.
  for (const auto& [keyword, text] : texts) {
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<char*>(keyword.c_str());
    t.text = const_cast<char*>(text.c_str());
    t.text_length = text.size();
    state.texts.push_back(t);
  }
  // Buffers are sized here, before WriteRows, so its setjmp region only reuses them.
  state.source.resize(width);
  if (scale > 1) state.scaled.resize(static_cast<size_t>(width) * scale);

  if (WriteRows(out, width, height, palette, scale, rows, state)) return true;
  // The output's own error comes first because it carries the system's reason; libpng's message
  // about a failed write would only repeat it less precisely.
  error = out.Failed()                 ? out.error()
          : state.sink.message.empty() ? out.shown() + ": cannot write the PNG"
                                       : out.shown() + ": " + state.sink.message;
  return false;
}

bool WriteIndexedPng(const std::string& path, uint32_t width, uint32_t height, const PngPalette& palette,
                     uint32_t scale, const PngRowSource& rows, std::string& error, const PngTexts& texts) {
  OutputFile out;
  // Each step runs only if the previous one succeeded; on any failure the OutputFile's destructor
  // discards the side file.
  return out.Open(path, "", error) && WriteIndexedPng(out, width, height, palette, scale, rows, error, texts) &&
         out.Finish(error) && out.Commit(error);
}

bool WriteIndexedPng(const std::string& path, uint32_t width, uint32_t height, const PngPalette& palette,
                     uint32_t scale, const std::vector<uint8_t>& pixels, std::string& error) {
  // The product is taken in size_t so a large width x height does not wrap.
  if (pixels.size() != static_cast<size_t>(width) * height) {
    error = "pixel count does not match " + std::to_string(width) + " x " + std::to_string(height);
    return false;
  }
  return WriteIndexedPng(
      path, width, height, palette, scale,
      [&](uint32_t y, uint8_t* row) { std::memcpy(row, pixels.data() + static_cast<size_t>(y) * width, width); },
      error);
}

}  // namespace restool
