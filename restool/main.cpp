// restool: the non-interactive companion of the builder.
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/runtime.h"
#include "resbuild/output_file.h"
#include "restool/commands.h"
#include "restool/stop_signals.h"

namespace {
const char kHelpLine[] = "Run 'restool --help' to see the commands, or 'restool COMMAND --help' for one.";

// The number of single-byte edits that turn a into b.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The first word that is not an option names the command (the program's own
// options take no values). Gives kExitUsage after saying so when it names
// none, else 0.
int CheckCommandName(CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.empty() || word[0] == '-') continue;
    std::string closest;
    size_t best = 3;  // suggested only when at most 2 edits away
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
      if (sub->get_name() == word) return 0;
      const size_t d = EditDistance(word, sub->get_name());
      if (d < best) best = d, closest = sub->get_name();
    }
    Diagnostic("'" + word + "' is not a command" + (closest.empty() ? "" : "; did you mean '" + closest + "'?"));
    std::fprintf(stderr, "%s\n", kHelpLine);
    return kExitUsage;
  }
  return 0;
}

// --palette sets vga256's colours: with another display it would be
// silently ignored, so it is a usage error wherever the option exists.
int CheckPaletteDisplay(const CLI::App& command) {
  const CLI::Option* palette = command.get_option_no_throw("--palette");
  const CLI::Option* display = command.get_option_no_throw("--display");
  if (!palette || !display || palette->count() == 0 || display->count() == 0) return 0;
  const std::string kind = display->as<std::string>();
  if (kind == "vga256") return 0;
  Diagnostic("--palette sets vga256's 256 colours; it does not go with --display " + kind);
  std::fprintf(stderr, "%s\n", kHelpLine);
  return kExitUsage;
}

// Outputs held open until they take their places need a handle each.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}
}  // namespace

int main(int argc, char** argv) {
  SetDiagnosticProgram("restool");
  restool::CatchStopSignals();
  RaiseOpenFileLimit();
  // Named here, so that help shows "restool" rather than the path it was started by.
  CLI::App app{"restool: builds, lists, checks and mends resource files from scripts", "restool"};
  // Every usage error is one of the program's messages.
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "restool: " + EscapeControls(e.what()) + "\n" + kHelpLine + "\n";
  });
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Describe every command and its options");
  app.set_version_flag("--version", std::string("restool ") + RESTOOL_VERSION, "Print the version and exit");
  AddWritingCommands(app);
  AddReadingCommands(app);
  AddExportCommands(app);
  AddBuildCommand(app);
  AddUnpackCommand(app);
  if (int refused = CheckCommandName(app, argc, argv)) return refused;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitDone : kExitUsage;
  }
  for (const CLI::App* sub : app.get_subcommands()) {
    if (int refused = CheckPaletteDisplay(*sub)) return refused;
    if (const CommandRun* run = FindRun(sub)) Halt((*run)());
  }
  return kExitUsage;
}
