// Stops at every file request of a scripted session: the resource file must
// always hold either what it held when the session began or the complete
// result, byte for byte.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "builder/shell.h"
#include "platform/dos_file.h"
#include "tests/support.h"

namespace {
std::string SourceDir() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind("/tests/"));
}

// The requests that change files, each by a letter.
enum Kind : char {
  kCreate = 'c',      // DOS create
  kWrite = 'w',       // DOS write (of the work copy)
  kCommit = 's',      // the sync of the work copy
  kAdopt = 'a',       // a host file handed to the service
  kRename = 'r',      // DOS rename
  kCreateCopy = 'x',  // the work copy's exclusive creation
  kClone = 'l',       // the clone that shares the file's blocks
  kCopyRange = 'k',   // the copy inside the kernel
  kAttributes = 't',  // the extended attributes given to the copy
  kMode = 'm',        // the mode given to the copy
  kOwner = 'o',       // the owner and group given to the copy
  kRenameAt = 'n',    // the rename of the copy over the file
  kDelete = 'd',      // a deletion (here: a stale work copy)
  kSyncFolder = 'f',  // the sync of the folder after the rename
};

const std::map<char, const char*> kKindNames = {
    {kCreate, "create"},         {kWrite, "write"},
    {kCommit, "sync"},           {kAdopt, "adopt"},
    {kRename, "rename"},         {kCreateCopy, "create copy"},
    {kClone, "clone"},           {kCopyRange, "copy range"},
    {kAttributes, "attributes"}, {kMode, "mode"},
    {kOwner, "owner"},           {kRenameAt, "rename copy"},
    {kDelete, "delete"},         {kSyncFolder, "sync folder"},
};

// Counts the requests that change files; at request `stopAt` it either ends
// the process at once (power loss, after writing half of a write) or refuses
// the request. Requests of the kinds in `never` are always refused, as on a
// file system that cannot do them.
class FaultyFiles : public DosFilesWrapper {
 public:
  enum class Mode { kCount, kKill, kRefuse };
  FaultyFiles(DosFileService& target, Mode mode, int stopAt, std::string never, int reportFd)
      : DosFilesWrapper(target), mode_(mode), stopAt_(stopAt), never_(std::move(never)), reportFd_(reportFd) {}
  ~FaultyFiles() override = default;

  uint16_t Create(const std::string& n, uint16_t& h) override {
    return Do(kCreate, [&] { return target_.Create(n, h); });
  }
  uint16_t Write(uint16_t h, const void* b, uint16_t c, uint16_t& d) override {
    if (mode_ == Mode::kKill && count_ + 1 == stopAt_ && c > 1) {
      target_.Write(h, b, static_cast<uint16_t>(c / 2), d);
      _exit(99);
    }
    return Do(kWrite, [&] { return target_.Write(h, b, c, d); });
  }
  uint16_t Commit(uint16_t h) override {
    return Do(kCommit, [&] { return target_.Commit(h); });
  }
  uint16_t Adopt(int fd, uint16_t& h) override {
    if (uint16_t e = Step(kAdopt)) {
      ::close(fd);
      return e;
    }
    return target_.Adopt(fd, h);
  }
  uint16_t Rename(const std::string& f, const std::string& t) override {
    return Do(kRename, [&] { return target_.Rename(f, t); });
  }
  uint16_t CreateExclusive(int d, const std::string& n, int& fd) override {
    fd = -1;
    return Do(kCreateCopy, [&] { return target_.CreateExclusive(d, n, fd); });
  }
  uint16_t CloneFile(int f, int t) override {
    return Do(kClone, [&] { return target_.CloneFile(f, t); });
  }
  uint16_t CopyRange(int f, int t) override {
    return Do(kCopyRange, [&] { return target_.CopyRange(f, t); });
  }
  uint16_t CopyAttributes(int f, int t) override {
    return Do(kAttributes, [&] { return target_.CopyAttributes(f, t); });
  }
  uint16_t ChangeMode(int fd, uint32_t m) override {
    return Do(kMode, [&] { return target_.ChangeMode(fd, m); });
  }
  uint16_t ChangeOwner(int fd, uint32_t o, uint32_t g) override {
    return Do(kOwner, [&] { return target_.ChangeOwner(fd, o, g); });
  }
  uint16_t RenameAt(int d, const std::string& f, const std::string& t) override {
    return Do(kRenameAt, [&] { return target_.RenameAt(d, f, t); });
  }
  uint16_t DeleteAt(int d, const std::string& n) override {
    return Do(kDelete, [&] { return target_.DeleteAt(d, n); });
  }
  uint16_t SyncFolder(int d) override {
    return Do(kSyncFolder, [&] { return target_.SyncFolder(d); });
  }
  // Sends the kinds of the requests made, in order, to the report pipe.
  void Report() {
    if (reportFd_ >= 0) (void)!::write(reportFd_, kinds_.data(), kinds_.size());
  }

 private:
  // Counts a request of this kind; makes it unless this is the request to
  // stop at.
  template <class Request>
  uint16_t Do(Kind kind, Request request) {
    if (uint16_t e = Step(kind)) return e;
    return request();
  }
  uint16_t Step(Kind kind) {
    ++count_;
    kinds_ += static_cast<char>(kind);
    // The clone and the copy in the kernel are refused as a file system
    // that cannot do them refuses them; everything else as a full disk.
    const uint16_t refusal = kind == kClone || kind == kCopyRange ? dos::kInvalidFunction : dos::kDiskFull;
    if (never_.find(static_cast<char>(kind)) != std::string::npos) return refusal;
    if (mode_ == Mode::kCount || count_ != stopAt_) return 0;
    if (mode_ == Mode::kKill) _exit(99);
    return refusal;
  }
  Mode mode_;
  int stopAt_;
  std::string never_;
  int reportFd_;
  int count_ = 0;
  std::string kinds_;
};

FaultyFiles* g_faulty = nullptr;

// Runs the builder in a child process on `file` with `input` as its
// standard input. Gives the child's exit code; with `kinds` the child also
// reports the kinds of the requests that it made, in order.
int RunChild(const std::string& file, const std::string& input, FaultyFiles::Mode mode, int stopAt,
             const std::string& never, std::string* kinds = nullptr) {
  int report[2] = {-1, -1};
  if (kinds) {
    EXPECT_EQ(pipe(report), 0);
  }
  int in[2];
  EXPECT_EQ(pipe(in), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(in[1]);
    if (kinds) close(report[0]);
    dup2(in[0], 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    SetHaltHandler(nullptr);
    static HostDosFiles host;
    g_faulty = new FaultyFiles(host, mode, stopAt, never, report[1]);
    SetDos(g_faulty);
    AddExitProc([] { g_faulty->Report(); });
    std::string arg = file;
    char name[] = "resbuild";
    char* argv[] = {name, arg.data(), nullptr};
    RunBuilder(2, argv);
  }
  close(in[0]);
  // A child stopped early leaves the rest of its input unread.
  signal(SIGPIPE, SIG_IGN);
  (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  if (kinds) {
    close(report[1]);
    kinds->clear();
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) kinds->append(buffer, static_cast<size_t>(n));
    close(report[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

class CrashTest : public SystemTest {};

// The session runs on a file with a stale work copy beside it and, when the
// test runs as root, of another owner, so that the deletion of the stale
// copy and the owner's hand-over are requests too. It runs on two file
// systems: the one under the test folder as it is (a clone where it shares
// blocks, else a copy in the kernel) and one that can do neither (plain
// reads and writes).
TEST_F(CrashTest, EveryStopLeavesTheOldFileOrTheNewOne) {
  TempDir dir;
  std::string ex = SourceDir() + "/examples/";
  std::string file = dir.Path("r.res");
  const std::string stale = dir.Path(".r.res.resbuild-STALE0");
  const bool root = ::geteuid() == 0;
  WriteFileBytes(file, {});
  ASSERT_EQ(RunChild(file, "3\nold cursor\n" + ex + "arrow.cur\n\n4\n\n", FaultyFiles::Mode::kCount, 0, ""), 0);
  const Bytes original = ReadFileBytes(file);
  ASSERT_GT(original.size(), 12u);
  auto prepare = [&] {
    for (auto& entry : std::filesystem::directory_iterator(dir.dir())) std::filesystem::remove(entry.path());
    WriteFileBytes(file, original);
    WriteFileBytes(stale, Text("left by a run that died"));
    if (root) {
      ASSERT_EQ(::chown(file.c_str(), 4242, 4243), 0);
    }
  };
  if (!root) std::printf("not running as root: the owner's hand-over is not among the requests\n");

  const std::string session = "1\nicon\n" + ex + "stripes32.bmp\n\n2\nbutton\n" + ex + "smiley16.bmp\n" + ex +
                              "checker8.bmp\n\n\n3\nold cursor\n" + ex + "box8.cur\nnew\n" + ex + "arrow.cur\n\n4\n\n";
  int damaged = 0, tried = 0;
  std::string covered;
  for (const std::string& never : {std::string(), std::string{kClone, kCopyRange}}) {
    prepare();
    std::string kinds;
    ASSERT_EQ(RunChild(file, session, FaultyFiles::Mode::kCount, 0, never, &kinds), 0);
    const Bytes complete = ReadFileBytes(file);
    ASSERT_NE(complete, original);
    ASSERT_GT(kinds.size(), 10u);
    for (char k : {kCreateCopy, kAdopt, kClone, kCopyRange, kWrite, kAttributes, kMode, kCommit, kRenameAt, kDelete,
                   kSyncFolder})
      EXPECT_NE(kinds.find(k), std::string::npos) << "no " << kKindNames.at(k) << " request in " << kinds;
    if (root) {
      EXPECT_NE(kinds.find(kOwner), std::string::npos) << kinds;
    }
    covered += kinds;

    for (auto mode : {FaultyFiles::Mode::kKill, FaultyFiles::Mode::kRefuse}) {
      for (int n = 1; n <= static_cast<int>(kinds.size()); ++n) {
        const char kind = kinds[static_cast<size_t>(n - 1)];
        const std::string where = std::string(mode == FaultyFiles::Mode::kKill ? "power loss" : "refusal") +
                                  " at request " + std::to_string(n) + " (" + kKindNames.at(kind) + ")" +
                                  (never.empty() ? "" : " without clone and copy range");
        prepare();
        RunChild(file, session, mode, n, never);
        Bytes after = ReadFileBytes(file);
        ++tried;
        if (after != original && after != complete) {
          ++damaged;
          ADD_FAILURE() << where;
        }
        if (mode == FaultyFiles::Mode::kRefuse) {
          // A refused clone or copy in the kernel hands over to the next way,
          // and a refused deletion of the stale copy or sync of the folder
          // changes nothing that the file holds. Every other refusal keeps
          // the file, and no work copy of this run stays behind.
          bool completes = kind == kClone || kind == kCopyRange || kind == kDelete || kind == kSyncFolder;
          EXPECT_EQ(after, completes ? complete : original) << where;
          size_t copies = 0;
          for (auto& entry : std::filesystem::directory_iterator(dir.dir()))
            copies += entry.path().filename() != "r.res";
          EXPECT_EQ(copies, kind == kDelete ? 1u : 0u) << where;
        }
      }
    }
  }
  std::string kindsTried;
  for (const auto& [k, name] : kKindNames)
    if (covered.find(k) != std::string::npos) kindsTried += std::string(kindsTried.empty() ? "" : ", ") + name;
  std::printf("crash points tried: %d (%s), damaged files: %d\n", tried, kindsTried.c_str(), damaged);
  EXPECT_EQ(damaged, 0);
}
