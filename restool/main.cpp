// restool: the non-interactive companion of the builder.
#include <map>

#include "platform/runtime.h"
#include "restool/commands.h"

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

int Fail(const std::string& message) {
  Diagnostic(message);
  return kExitFailed;
}

int main(int argc, char** argv) {
  SetDiagnosticProgram("restool");
  CLI::App app{"restool: builds, lists, checks and mends resource files from scripts"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Describe every command and its options");
  AddWritingCommands(app);
  AddReadingCommands(app);
  AddExportCommands(app);
  AddBuildCommand(app);
  AddUnpackCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e) == 0 ? kExitDone : kExitUsage;
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e) == 0 ? kExitDone : kExitUsage;
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  for (const CLI::App* sub : app.get_subcommands()) {
    auto it = Runs().find(sub);
    if (it != Runs().end()) Halt(it->second());
  }
  return kExitUsage;
}
