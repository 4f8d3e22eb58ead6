// Checks arbitrary bytes as a resource file, as `restool check` does.
#include "display/display.h"
#include "fuzz/fuzz_support.h"
#include "imaging/device_image.h"
#include "resbuild/check.h"
#include "resbuild/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    RegisterImageLoading();
    InstallMachine(MachineOptions{});
    display::Install(display::Kind::Vga256);
    return true;
  }();
  (void)ready;
  RunGuarded([&] { CheckResource(data, size); });
  return 0;
}
