// Makes an icon from bytes as a BMP file and stores it.
#include "container/memory_streams.h"
#include "fuzz/fuzz_support.h"
#include "makers/icons.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  std::string file = FuzzFile(data, size);
  RunGuarded([&] {
    if (IconSource* icon = PrepareIcon(file)) {
      HeapStream out(0, 1024);
      out.PutObject(icon);
      delete icon;
    }
  });
  return 0;
}
