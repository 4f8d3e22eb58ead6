/*
 * Shared helpers for the unit tests: byte-vector builders and file I/O, a hex formatter for
 * readable failure messages, a temporary folder that deletes itself, and a fixture that resets
 * global runtime state around each test. SystemTest::SetUp resets the registry and heap and routes
 * program stops into thrown ProgramStop values, which StopCode in the header catches; TearDown
 * undoes the stop handler and DOS hook before clearing the registry again.
 */
#include "tests/support.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "container/persistent.h"
#include "platform/dos_file.h"
#include "platform/heap.h"

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Bytes are space-separated uppercase pairs, so {0x0A, 0xFF} becomes "0A FF"; buf holds a space,
// two digits and the terminator.
std::string Hex(const Bytes& b) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    out += buf;
  }
  return out;
}

TempDir::TempDir() {
  char pattern[] = "/tmp/resbuild-test-XXXXXX";
  // mkdtemp rewrites the trailing X characters of pattern in place, so the result is copied into
  // dir_ before the local array goes out of scope.
  dir_ = ::mkdtemp(pattern);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void SystemTest::SetUp() {
  ResetRegistry();
  ResetHeap(Heap::kDefaultSize);
  SetDos(nullptr);
  // Throwing turns a stop into an exception that StopCode can catch, instead of ending the test
  // binary.
  SetHaltHandler([](int code, const std::string& report) { throw ProgramStop{code, report}; });
}

void SystemTest::TearDown() {
  SetHaltHandler(nullptr);
  SetDos(nullptr);
  ResetRegistry();
}

Bytes StreamBytes(Stream& s) {
  int32_t size = s.TellSize();
  Bytes out(static_cast<size_t>(size < 0 ? 0 : size));
  s.Seek(0);
  // Read takes a 16-bit count, so the stream is copied in 32 KB chunks; a negative size yields an
  // empty result.
  for (size_t at = 0; at < out.size(); at += 32768)
    s.Read(out.data() + at, static_cast<uint16_t>(std::min<size_t>(32768, out.size() - at)));
  return out;
}
