// Loading a 2048 x 2048 picture of 8 bits under vga256 (rows in XMS), from a
// record in a file, uncompressed and run-length encoded; and writing it back
// out as raw rows. Each iteration is one GetObject on the record.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "container/stream.h"
#include "display/display.h"
#include "imaging/device_image.h"
#include "platform/heap.h"
#include "platform/little_endian.h"
#include "platform/xms_emulator.h"
#include "xms/xms_driver.h"

namespace {
constexpr int kSide = 2048;

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Type ids 90, 80, the 40-byte header, 256 table entries and the bits.
std::vector<uint8_t> Record(bool rle) {
  std::vector<uint8_t> bits;
  for (int y = 0; y < kSide; ++y) {
    if (!rle) {
      for (int x = 0; x < kSide; ++x) bits.push_back(static_cast<uint8_t>((x / 7 + y / 5) & 255));
      continue;
    }
    // Runs of 7 alternating with absolute runs of 9, then end of line.
    for (int x = 0; x < kSide;) {
      int n = std::min(7, kSide - x);
      bits.insert(bits.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>((x + y) & 255)});
      x += n;
      n = std::min(9, kSide - x);
      if (n >= 3) {
        bits.insert(bits.end(), {0, static_cast<uint8_t>(n)});
        for (int i = 0; i < n; ++i) bits.push_back(static_cast<uint8_t>((x + i * 3 + y) & 255));
        if (n & 1) bits.push_back(0);
        x += n;
      }
    }
    bits.insert(bits.end(), {0, 0});
  }
  if (rle) bits.insert(bits.end(), {0, 1});
  std::vector<uint8_t> r = {90, 0, 80, 0};
  Put32(r, 40);
  Put32(r, kSide);
  Put32(r, kSide);
  r.insert(r.end(), {1, 0, 8, 0});
  Put32(r, rle ? 1 : 0);
  Put32(r, static_cast<uint32_t>(bits.size()));
  for (int i = 0; i < 4; ++i) Put32(r, 0);
  for (int i = 0; i < 256; ++i)
    r.insert(r.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7), 0});
  r.insert(r.end(), bits.begin(), bits.end());
  r.resize(r.size() + 64);
  return r;
}

void Load(benchmark::State& state, bool rle) {
  static EmulatedXms xms(65535, 32);
  xms.keepLog = false;
  SetXmsService(&xms);
  XmsPresent = XmsDetect();
  ResetHeap(Heap::kDefaultSize);
  static bool registered = false;
  if (!registered) RegisterImageLoading();
  registered = true;
  display::Install(display::Kind::Vga256);
  std::string path = "/tmp/resbuild-image-bench-" + std::string(rle ? "rle" : "plain") + ".rec";
  auto record = Record(rle);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(record.data(), 1, record.size(), f);
  std::fclose(f);
  FileStream s(path, ModeOpenRead);
  for (auto _ : state) {
    s.Seek(0);
    PersistentObject* image = s.GetObject();
    if (!image) state.SkipWithError("did not load");
    delete image;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide);
  std::remove(path.c_str());
}
}  // namespace

BENCHMARK_CAPTURE(Load, uncompressed, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Load, rle8, true)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
