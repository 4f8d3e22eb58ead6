// Helpers shared by the unit tests.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "container/stream.h"
#include "platform/runtime.h"

using Bytes = std::vector<uint8_t>;

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
Bytes operator+(Bytes a, const Bytes& b);
Bytes Le16(uint16_t v);
Bytes Le32(uint32_t v);
Bytes Text(const std::string& s);
std::string Hex(const Bytes& b);

// A fresh folder for one test, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Every test starts with a fresh heap, an empty registry, and stops that
// throw ProgramStop instead of ending the test binary.
class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The exit code of the stop that `body` causes, or -1 when it returns.
  template <class F>
  static int StopCode(F body, std::string* report = nullptr) {
    try {
      body();
    } catch (const ProgramStop& stop) {
      if (report) *report = stop.report;
      return stop.code;
    }
    return -1;
  }
};

// All the bytes of a stream, from its start.
Bytes StreamBytes(Stream& s);
