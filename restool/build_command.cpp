// restool build SCRIPT -o FILE: a whole resource file from a resource
// script, in one write (restool/build.h). Every input is read and the
// result checked before FILE is opened; FILE is then replaced whole through
// the one way that restool changes a file (restool/writable_file.h), under
// its lock. With --depfile, a Make rule naming FILE's inputs is written after
// a successful build.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "container/stream.h"
#include "platform/runtime.h"
#include "resbuild/resource_view.h"
#include "restool/build.h"
#include "restool/commands.h"
#include "restool/picture_options.h"
#include "restool/script.h"
#include "restool/writable_file.h"

namespace {

struct BuildArgs {
  std::string script;
  std::string file;
  std::string depfile;
  int waitSeconds = 10;
  bool force = false;
  PictureArgs picture;
};

void Say(const std::string& script, int line, const std::string& text) {
  Diagnostic(line > 0 ? script + ":" + std::to_string(line) + ": " + text : script + ": " + text);
}

// Writes the text under a fresh private name beside `path` and renames it
// over `path`. False with `why` set.
bool WriteWhole(const std::string& path, const std::string& text, std::string& why) {
  static std::mt19937_64 random{std::random_device{}()};
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string side;
  int fd = -1;
  for (int tries = 0; tries < 100 && fd < 0; ++tries) {
    side = folder + "." + leaf + ".restool-" + std::to_string(random() % 1000000000000ULL);
    fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  size_t done = 0;
  int err = 0;
  while (done < text.size() && !err) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      err = n < 0 ? errno : ENOSPC;
    else
      done += static_cast<size_t>(n);
  }
  if (!err && ::fchmod(fd, 0666 & ~mask) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(side.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(side.c_str());
    why = std::strerror(err);
    return false;
  }
  return true;
}

int Build(const BuildArgs& a) {
  std::vector<uint8_t> text;
  std::string why;
  if (!ReadWholeFile(a.script, text, why)) return Fail(a.script + ": cannot read it (" + why + ")");
  if (!PaletteUsable(a.picture, why)) return Fail(why + "; " + a.file + " is left as it was");
  std::vector<restool::ScriptError> errors;
  const restool::Script script = restool::ReadScript(text.data(), text.size(), errors);
  restool::BuildOutcome outcome;
  if (errors.empty())
    outcome = restool::BuildScript(script, restool::ScriptFolder(a.script),
                                   restool::EntryOptions{a.picture.Options(), a.force});
  for (const restool::ScriptError& w : outcome.warnings) Say(a.script, w.line, w.text);
  errors.insert(errors.end(), outcome.errors.begin(), outcome.errors.end());
  for (const restool::ScriptError& e : errors) Say(a.script, e.line, e.text);
  if (!errors.empty())
    return Fail(a.script + ": " + std::to_string(errors.size()) + (errors.size() == 1 ? " fault" : " faults") + "; " +
                a.file + " is left as it was");

  // The rule is made before FILE is written, so that a path that no rule
  // can hold leaves FILE as it was.
  std::string rule;
  if (!a.depfile.empty()) {
    std::vector<std::string> paths{a.file, a.script};
    paths.insert(paths.end(), outcome.inputs.begin(), outcome.inputs.end());
    for (size_t i = 0; i < paths.size(); ++i) {
      std::string escaped;
      if (!restool::MakeEscaped(paths[i], escaped))
        return Fail(a.depfile + ": " + QuotedName(paths[i]) + " has a line break, which no Make rule can hold; " +
                    a.file + " is left as it was");
      rule += (i == 0 ? "" : i == 1 ? ": " : " \\\n  ") + escaped;
    }
    rule += "\n";
  }

  WritableResourceFile file(a.file, true, a.waitSeconds, true, "nothing is built", true);
  if (!file.Opened()) return kExitFailed;
  const ResourceView& old = file.View();
  if (old.fileSize != 0 && !old.headerFound && !a.force)
    return Fail(a.file + ": not a resource file (no resource header); it is left unchanged (--force replaces it)");
  Stream& s = file.File();
  s.Seek(0);
  const std::vector<uint8_t>& bytes = outcome.bytes;
  for (size_t at = 0; at < bytes.size(); at += 60000)
    s.Write(bytes.data() + at, static_cast<uint16_t>(std::min<size_t>(60000, bytes.size() - at)));
  s.Truncate();  // also for an empty result, which replaces FILE with an empty file
  if (file.Commit() != kExitDone) return kExitFailed;

  if (!rule.empty() && !WriteWhole(a.depfile, rule, why))
    return Fail(a.depfile + ": cannot write it (" + why + "); " + a.file + " is built");
  return kExitDone;
}

}  // namespace

void AddBuildCommand(CLI::App& app) {
  static BuildArgs a;
  CLI::App* c = AddCommand(app, "build",
                           "Make FILE from a resource script in one write: every input is read and checked first, "
                           "and FILE is replaced whole (see docs/scripts.md for the script)",
                           [] { return Build(a); });
  c->add_option("SCRIPT", a.script, "The resource script; its paths are relative to its folder")->required();
  c->add_option("-o,--output", a.file, "The resource file to make (missing, empty or a resource file)")->required();
  c->add_option("--depfile", a.depfile, "Write a Make rule \"FILE: SCRIPT INPUT...\" here after a successful build");
  c->add_option("--wait", a.waitSeconds, "Seconds to wait for another program that is changing FILE (default 10)")
      ->check(CLI::Range(0, 86400));
  c->add_flag("--force", a.force, "Replace FILE even when it is not a resource file (an executable, for example)");
  AddPictureOptions(c, a.picture);
}
