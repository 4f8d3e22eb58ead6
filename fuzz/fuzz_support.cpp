#include "fuzz/fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "builder/icons.h"
#include "container/memory_streams.h"
#include "container/persistent.h"
#include "imaging/image_format.h"
#include "platform/ems_emulator.h"
#include "platform/heap.h"
#include "platform/runtime.h"
#include "platform/xms_emulator.h"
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
    // What the stopped run held is dropped: its heap blocks, and the XMS
    // blocks and EMS handles that its objects would have given back. The heap
    // keeps its size and is reset in place, which costs what the run used.
    ResetHeap(TheHeap().Size());
    if (auto* xms = dynamic_cast<EmulatedXms*>(XmsService())) xms->Reset();
    if (auto* ems = dynamic_cast<EmulatedEms*>(EmsService())) ems->Reset();
    EmsPageStream::ForgetLastMapping();
  }
}

std::string FuzzFile(const uint8_t* data, size_t size) {
  // A memory-backed folder where there is one: rewriting a file on a disk
  // file system makes it flush on every close, which then costs most of a run.
  static std::string name = [] {
    struct stat st;
    std::string dir = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    return dir + "/resbuild-fuzz-" + std::to_string(getpid()) + ".bmp";
  }();
  FILE* f = std::fopen(name.c_str(), "wb");
  if (f) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return name;
}
