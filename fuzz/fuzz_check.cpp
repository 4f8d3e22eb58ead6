// Checks arbitrary bytes as a resource file, as `restool check` does.
#include "display/display.h"
#include "fuzz/fuzz_support.h"
#include "platform/runtime.h"
#include "restool/check.h"
#include "restool/loading_side.h"
#include "restool/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    RegisterLoadingSide();
    InstallMachine(MachineOptions{});
    display::Install(display::Kind::Vga256);
    SetHaltHandler([](int code, const std::string& report) { throw ProgramStop{code, report}; });
    return true;
  }();
  (void)ready;
  RunGuarded([&] { CheckResource(data, size); });
  return 0;
}
