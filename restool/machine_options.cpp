/*
 * Adds --xms-kb and --ems-kb to a command; CLI11 refuses values outside 0 to 65535 and 0 to 32768
 * before the command runs.
 */
#include <CLI/CLI.hpp>

#include "resbuild/machine.h"

void AddMachineOptions(CLI::App* command, MachineOptions& options) {
  command->add_option("--xms-kb", options.xmsKb, "Extended memory in KB; 0 installs no XMS driver (default 65535)")
      ->check(CLI::Range(0u, 65535u));
  command
      ->add_option("--ems-kb", options.emsKb,
                   "Expanded memory in KB, in 16 KB pages; 0 installs no EMS driver (the default)")
      ->check(CLI::Range(0u, 32768u));
}
