#include "fuzz/fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "makers/writing_side.h"

void FuzzSetUp() {
  static bool done = false;
  if (done) return;
  done = true;
  RegisterWritingSide();
}

std::string FuzzFile(const uint8_t* data, size_t size) {
  // A memory-backed folder where there is one: rewriting a file on a disk
  // file system makes it flush on every close, which then costs most of a run.
  static std::string name = [] {
    struct stat st;
    std::string dir = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    return dir + "/resbuild-fuzz-" + std::to_string(getpid()) + ".bmp";
  }();
  // The file goes when the process ends normally, so that memory-backed
  // folders do not fill with one file per run of a target.
  static const bool removal = std::atexit([] { ::unlink(name.c_str()); }) == 0;
  (void)removal;
  FILE* f = std::fopen(name.c_str(), "wb");
  if (f) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return name;
}
