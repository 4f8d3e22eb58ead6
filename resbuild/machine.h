// The emulated machine that a command loads pictures on: how much extended
// memory (XMS) and expanded memory (EMS) it has. 0 KB means that no driver of
// that kind is installed.
#pragma once
#include <cstdint>

namespace CLI {
class App;
}

struct MachineOptions {
  uint32_t xmsKb = 65535;
  uint32_t emsKb = 0;
};

// Adds --xms-kb N and --ems-kb N to a command (restool's command line).
void AddMachineOptions(CLI::App* command, MachineOptions& options);
// Installs the drivers that the options ask for and detects XMS as the
// program's start-up does. Calling it again starts from fresh drivers (what
// the earlier ones held is dropped).
void InstallMachine(const MachineOptions& options);
