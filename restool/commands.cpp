// What every command file shares: the table of the commands' runs, and the
// two ways a command speaks.
#include "restool/commands.h"

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/runtime.h"
#include "resbuild/output_file.h"

namespace {
std::map<const CLI::App*, CommandRun>& Runs() {
  static std::map<const CLI::App*, CommandRun> runs;
  return runs;
}
}  // namespace

CLI::App* AddCommand(CLI::App& app, const std::string& name, const std::string& description, CommandRun run) {
  CLI::App* sub = app.add_subcommand(name, description);
  Runs()[sub] = std::move(run);
  return sub;
}

const CommandRun* FindRun(const CLI::App* command) {
  auto it = Runs().find(command);
  return it == Runs().end() ? nullptr : &it->second;
}

int Fail(const std::string& message) {
  Diagnostic(message);
  return kExitFailed;
}

int Print(const std::string& text) {
  if (restool::WriteStandardOutput(text)) return kExitDone;
  return Fail(std::string("cannot write to standard output (") + std::strerror(errno) + ")");
}
