// Sequential write and read throughput of the memory streams, beside a plain
// memcpy of the same bytes. Each transfer moves `size` bytes in calls of at
// most 65535 bytes (a stream call takes a 16-bit count).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "container/memory_streams.h"
#include "platform/ems_emulator.h"
#include "platform/heap.h"
#include "platform/xms_emulator.h"
#include "xms/xms_driver.h"
#include "xms/xms_stream.h"

namespace {
// Each stream call moves at most this many bytes, which fits the 16-bit count; a 4 MiB transfer
// takes 128 calls.
constexpr uint16_t kChunk = 32768;

// Built once: a 64 MiB heap, the EMS emulator installed, and the XMS emulator set as the service
// and detected. The members are initialised before the body uses them.
struct Machine {
  Machine() {
    ResetHeap(64u << 20);
    ems.keepLog = xms.keepLog = false;
    ems.Install();
    SetXmsService(&xms);
    XmsPresent = XmsDetect();
  }
  EmulatedEms ems{0x40, 2048};
  EmulatedXms xms{65535, 32};
};
// The function-local static builds the machine on the first call, and every later benchmark shares
// it.
Machine& M() {
  static Machine m;
  return m;
}

// Starts at 0 and splits the buffer into chunks: 65536 bytes take two calls of 32768, and 1024
// bytes take one call.
void Transfer(Stream& s, std::vector<uint8_t>& buf, bool write) {
  s.Seek(0);
  for (size_t at = 0; at < buf.size(); at += kChunk) {
    auto n = static_cast<uint16_t>(std::min<size_t>(kChunk, buf.size() - at));
    if (write)
      s.Write(buf.data() + at, n);
    else
      s.Read(buf.data() + at, n);
  }
}

template <class Make>
void Run(benchmark::State& state, Make make, bool write) {
  // The machine must exist before `make`, so that the heap and expanded and extended memory are
  // ready for the stream.
  M();
  size_t size = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> buf(size, 0x5A);
  std::unique_ptr<Stream> s(make(static_cast<int32_t>(size)));
  // The stream is filled once before timing, so reads stay within its size and timed writes
  // overwrite space instead of growing it.
  Transfer(*s, buf, true);
  for (auto _ : state) {
    Transfer(*s, buf, write);
    benchmark::DoNotOptimize(buf.data());
  }
  // The stream status is checked once, after every iteration has run.
  if (s->status != Ok) state.SkipWithError("stream failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// Heap blocks are 1024 bytes, and the EMS stream is asked for n bytes as both minimum and maximum.
Stream* MakeHeap(int32_t n) { return new HeapStream(n, 1024); }
Stream* MakeEms(int32_t n) { return new EmsPageStream(n, n); }
Stream* MakeXms(int32_t n) { return XmsBlockStream::Create(n); }

// This baseline copies in the same chunk sizes, so it makes as many calls as the stream runs do.
void BM_Memcpy(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> a(size, 1), b(size);
  for (auto _ : state) {
    for (size_t at = 0; at < size; at += kChunk)
      std::memcpy(b.data() + at, a.data() + at, std::min<size_t>(kChunk, size - at));
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// One call per row: a picture of kRows rows of `width` bytes is written or
// read row after row, as a device image moves its rows (the time shown is
// per call).
constexpr int32_t kRows = 2048;
template <class Make>
void RunRows(benchmark::State& state, Make make, bool write) {
  M();
  auto width = static_cast<uint16_t>(state.range(0));
  std::vector<uint8_t> row(width, 0x5A);
  // With width 2048 the stream holds 2048 × 2048 = 4,194,304 bytes.
  std::unique_ptr<Stream> s(make(kRows * width));
  // Every row is written before timing, so any row read lies within the stream's size.
  for (int32_t y = 0; y < kRows; ++y) s->Write(row.data(), width);
  int32_t y = 0;
  for (auto _ : state) {
    // y wraps after the last row, so the row of width 2047 that starts at 2047 × 2047 = 4,190,209
    // is the furthest that is reached.
    if (y == kRows) y = 0;
    s->Seek(y * width);
    if (write)
      s->Write(row.data(), width);
    else
      s->Read(row.data(), width);
    benchmark::DoNotOptimize(row.data());
    ++y;
  }
  if (s->status != Ok) state.SkipWithError("stream failed");
  // One iteration moves one row.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width);
}

// This baseline copies one row per iteration out of a picture held in memory, cycling through the
// rows as RunRows does.
void BM_MemcpyRow(benchmark::State& state) {
  auto width = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> picture(kRows * width, 1), row(width);
  size_t y = 0;
  for (auto _ : state) {
    if (y == kRows) y = 0;
    std::memcpy(row.data(), picture.data() + y * width, width);
    benchmark::DoNotOptimize(row.data());
    ++y;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(width));
}

void BM_XmsRowWrite(benchmark::State& s) { RunRows(s, MakeXms, true); }
void BM_XmsRowRead(benchmark::State& s) { RunRows(s, MakeXms, false); }
void BM_EmsRowWrite(benchmark::State& s) { RunRows(s, MakeEms, true); }
void BM_EmsRowRead(benchmark::State& s) { RunRows(s, MakeEms, false); }

void BM_HeapWrite(benchmark::State& s) { Run(s, MakeHeap, true); }
void BM_HeapRead(benchmark::State& s) { Run(s, MakeHeap, false); }
void BM_EmsWrite(benchmark::State& s) { Run(s, MakeEms, true); }
void BM_EmsRead(benchmark::State& s) { Run(s, MakeEms, false); }
void BM_XmsWrite(benchmark::State& s) { Run(s, MakeXms, true); }
void BM_XmsRead(benchmark::State& s) { Run(s, MakeXms, false); }
}  // namespace

// The sizes are 1 KiB, 64 KiB and 4 MiB. 65536 bytes does not fit one 16-bit count, so it takes
// two chunks.
#define SIZES Arg(1 << 10)->Arg(64 << 10)->Arg(4 << 20)
BENCHMARK(BM_Memcpy)->SIZES;
BENCHMARK(BM_HeapWrite)->SIZES;
BENCHMARK(BM_HeapRead)->SIZES;
BENCHMARK(BM_EmsWrite)->SIZES;
BENCHMARK(BM_EmsRead)->SIZES;
BENCHMARK(BM_XmsWrite)->SIZES;
BENCHMARK(BM_XmsRead)->SIZES;
// Rows of a 2048-pixel picture at 8 bits (2048 bytes) and an odd width.
#define ROWS Arg(2048)->Arg(2047)
BENCHMARK(BM_MemcpyRow)->ROWS;
BENCHMARK(BM_XmsRowWrite)->ROWS;
BENCHMARK(BM_XmsRowRead)->ROWS;
BENCHMARK(BM_EmsRowWrite)->ROWS;
BENCHMARK(BM_EmsRowRead)->ROWS;
BENCHMARK_MAIN();
