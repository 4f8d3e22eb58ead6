#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>

#include "builder/icons.h"
#include "container/persistent.h"
#include "imaging/image_format.h"
#include "platform/heap.h"
#include "platform/runtime.h"
#include "records/kit_records.h"

void FuzzSetUp() {
  static bool done = false;
  if (done) return;
  done = true;
  RegisterListTypes();
  RegisterKitRecords();
  AddRegistration(RBmpFormat);
  AddRegistration(RIconSource);
  SetHaltHandler([](int code, const std::string& report) { throw ProgramStop{code, report}; });
}

void RunGuarded(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramStop&) {
    ResetHeap(Heap::kDefaultSize);  // what the stopped run held is dropped
  }
}

std::string FuzzFile(const uint8_t* data, size_t size) {
  static std::string name = "/tmp/resbuild-fuzz-" + std::to_string(getpid()) + ".bmp";
  FILE* f = std::fopen(name.c_str(), "wb");
  if (f) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return name;
}
