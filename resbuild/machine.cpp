/*
 * Replaces the emulated memory drivers with fresh ones sized by the options, then detects XMS.
 */
#include "resbuild/machine.h"

#include <memory>

#include "platform/ems_emulator.h"
#include "platform/xms_emulator.h"
#include "xms/xms_driver.h"

namespace {
// The drivers live as long as the process, or until the next installation.
std::unique_ptr<EmulatedXms> g_xms;
std::unique_ptr<EmulatedEms> g_ems;
}  // namespace

void InstallMachine(const MachineOptions& options) {
  // Services are unset, and EMS uninstalled, before the drivers are freed, so no service points at
  // a freed driver.
  SetXmsService(nullptr);
  if (g_ems) g_ems->Uninstall();
  SetEmsService(nullptr);
  g_xms.reset();
  g_ems.reset();
  if (options.xmsKb > 0) {
    g_xms = std::make_unique<EmulatedXms>(options.xmsKb);
    g_xms->keepLog = false;
    SetXmsService(g_xms.get());
  }
  if (options.emsKb > 0) {
    // EMS size goes in 16 KB pages: 1024 KB becomes 64.
    g_ems = std::make_unique<EmulatedEms>(0x40, static_cast<uint16_t>(options.emsKb / 16));
    g_ems->keepLog = false;
    g_ems->Install();
  }
  // Detection runs after installation, so it sees the new driver, or none when xmsKb is 0.
  XmsPresent = XmsDetect();
}
