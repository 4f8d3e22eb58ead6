// restool unpack FILE -o DIR: a resource file as a resource script and its
// input files (restool/unpack.h). DIR is made when missing and must be
// empty unless --force is given. Every file is written whole under a private
// name in DIR first and renamed into place only when all of them are
// complete, so a failure or a stop leaves DIR as it was; a name already in
// DIR (a planted symbolic link included) is replaced, never written through.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/runtime.h"
#include "resbuild/file_bytes.h"
#include "resbuild/output_file.h"
#include "restool/commands.h"
#include "restool/unpack.h"

namespace {

bool FolderEmpty(int folder) {
  int copy = ::dup(folder);
  DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!d) return false;
  bool empty = true;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
  ::closedir(d);
  return empty;
}

int Unpack(const std::string& file, const std::string& dir, bool force) {
  FileBytes bytes;
  std::string why;
  if (!bytes.Open(file, why)) return Fail(file + ": cannot read it (" + why + ")");

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Fail(dir + ": cannot make the folder (" + ec.message() + ")");
  struct Folder {
    int fd = -1;
    ~Folder() {
      if (fd >= 0) ::close(fd);
    }
  } folder;
  folder.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd < 0) return Fail(dir + ": cannot open the folder (" + std::strerror(errno) + ")");
  if (!force && !FolderEmpty(folder.fd))
    return Fail(dir + ": the folder is not empty; nothing is written (--force writes into it)");

  bytes.WillNeed(0, static_cast<int64_t>(bytes.size()));
  restool::UnpackPlan plan;
  const bool sound =
      restool::CheckAndPlan(file, bytes.data(), bytes.size(), "the entries that could be read are unpacked", plan);
  if (bytes.Cut()) return Fail(FileBytes::CutText(file) + "; nothing is written");

  // Every file is written whole beside its name first; the outputs that are
  // not committed are deleted when they go, also at a stop.
  plan.files.push_back({restool::kUnpackScriptName, std::vector<uint8_t>(plan.script.begin(), plan.script.end())});
  std::vector<std::unique_ptr<restool::OutputFile>> outputs;
  for (const restool::UnpackedFile& f : plan.files) {
    ActOnPendingStop();
    auto out = std::make_unique<restool::OutputFile>();
    if (!out->OpenIn(folder.fd, f.name, (std::filesystem::path(dir) / f.name).string(), file, why))
      return Fail(why + "; nothing is written");
    if (!out->Write(f.bytes.data(), f.bytes.size())) return Fail(out->error() + "; nothing is written");
    if (!out->Finish(why)) return Fail(why + "; nothing is written");
    outputs.push_back(std::move(out));
  }
  ActOnPendingStop();  // the last safe point: from here on the files take their places
  for (auto& out : outputs)
    if (!out->Commit(why)) return Fail(why);
  return sound ? kExitDone : kExitFailed;
}

}  // namespace

void AddUnpackCommand(CLI::App& app) {
  static std::string file, dir;
  static bool force = false;
  CLI::App* c = AddCommand(app, "unpack",
                           "Write FILE as a resource script, DIR/resources.txt, and one input file for each entry, "
                           "which restool build makes into FILE's bytes again (as compact leaves them)",
                           [] { return Unpack(file, dir, force); });
  c->add_option("FILE", file, "The resource file")->required();
  c->add_option("-o,--output", dir, "The folder to write (made when missing; it must be empty)")->required();
  c->add_flag("--force", force, "Write into a folder that is not empty (files of the same names are replaced)");
}
