// restool unpack FILE -o DIR: a resource file as a resource script and its
// input files (restool/unpack.h). DIR is made when missing and must be
// empty unless --force is given. Every file is written whole under a private
// name in DIR first and renamed into place only when all of them are
// complete, so a failure or a stop leaves DIR as it was; a name already in
// DIR (a planted symbolic link included) is replaced, never written through.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/runtime.h"
#include "restool/commands.h"
#include "restool/file_bytes.h"
#include "restool/unpack.h"

namespace {

// The side files written so far; a stop of the program deletes them.
struct SideFiles {
  int folder = -1;
  std::vector<std::pair<std::string, std::string>> written;  // side name, final name
  void Drop() {
    for (const auto& w : written) ::unlinkat(folder, w.first.c_str(), 0);
    written.clear();
  }
};
SideFiles* g_sides = nullptr;

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes the bytes under a fresh private name beside `name` in the folder.
bool WriteSide(SideFiles& sides, const std::string& name, const uint8_t* data, size_t size, std::string& why) {
  static std::mt19937_64 random{std::random_device{}()};
  static const mode_t usual = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
  }();
  int fd = -1;
  std::string side;
  for (int tries = 0; tries < 100 && fd < 0; ++tries) {
    side = "." + name + ".restool-" + std::to_string(random() % 1000000000000ULL);
    fd = ::openat(sides.folder, side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  sides.written.push_back({side, name});
  bool done = WriteAll(fd, data, size) && ::fchmod(fd, usual) == 0;
  int err = errno;
  if (::close(fd) != 0 && done) {
    done = false;
    err = errno;
  }
  if (!done) why = std::strerror(err);
  return done;
}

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
  struct stat resource {};
  if (!bytes.Open(file, why) || ::stat(file.c_str(), &resource) != 0)
    return Fail(file + ": cannot read it (" + (why.empty() ? std::strerror(errno) : why) + ")");

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Fail(dir + ": cannot make the folder (" + ec.message() + ")");
  SideFiles sides;
  sides.folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sides.folder < 0) return Fail(dir + ": cannot open the folder (" + std::strerror(errno) + ")");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{sides.folder};
  if (!force && !FolderEmpty(sides.folder))
    return Fail(dir + ": the folder is not empty; nothing is written (--force writes into it)");

  bytes.WillNeed(0, static_cast<int64_t>(bytes.size()));
  restool::UnpackPlan plan;
  const bool sound =
      restool::CheckAndPlan(file, bytes.data(), bytes.size(), "the entries that could be read are unpacked", plan);
  if (bytes.Cut()) return Fail(FileBytes::CutText(file) + "; nothing is written");

  static bool dropAtStop = false;
  if (!dropAtStop) {
    dropAtStop = true;
    AddExitProc([] {
      if (g_sides) g_sides->Drop();
    });
  }
  g_sides = &sides;
  struct Forget {
    SideFiles& sides;
    ~Forget() {
      sides.Drop();
      g_sides = nullptr;
    }
  } forget{sides};
  plan.files.push_back({restool::kUnpackScriptName, std::vector<uint8_t>(plan.script.begin(), plan.script.end())});
  for (const restool::UnpackedFile& f : plan.files) {
    const std::string shown = (std::filesystem::path(dir) / f.name).string();
    struct stat st;
    if (::fstatat(sides.folder, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) return Fail(shown + ": is a folder; nothing is written");
      if (st.st_dev == resource.st_dev && st.st_ino == resource.st_ino)
        return Fail(shown + ": is the resource file itself; nothing is written");
    }
    if (!WriteSide(sides, f.name, f.bytes.data(), f.bytes.size(), why))
      return Fail(shown + ": cannot write it (" + why + "); nothing is written");
  }
  for (size_t i = 0; i < sides.written.size(); ++i) {
    const auto& w = sides.written[i];
    if (::renameat(sides.folder, w.first.c_str(), sides.folder, w.second.c_str()) != 0) {
      const std::string shown = (std::filesystem::path(dir) / w.second).string();
      sides.written.erase(sides.written.begin(), sides.written.begin() + static_cast<long>(i));
      return Fail(shown + ": cannot write it (" + std::strerror(errno) + ")");
    }
  }
  sides.written.clear();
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
