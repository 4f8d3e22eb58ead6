// Stops at every file request of a scripted session: the resource file must
// always hold either what it held when the session began or the complete
// result, byte for byte.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "builder/shell.h"
#include "platform/dos_file.h"
#include "tests/support.h"

namespace {
std::string SourceDir() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind("/tests/"));
}

// Counts the requests that change files (the work copy's hand-over to the
// service included); at request `stopAt` it either ends the process at once
// (power loss, after writing half of a write) or answers "disk full".
class FaultyFiles : public DosFilesWrapper {
 public:
  enum class Mode { kCount, kKill, kDiskFull };
  FaultyFiles(DosFileService& target, Mode mode, int stopAt, int reportFd)
      : DosFilesWrapper(target), mode_(mode), stopAt_(stopAt), reportFd_(reportFd) {}
  ~FaultyFiles() override = default;

  uint16_t Create(const std::string& n, uint16_t& h) override {
    if (uint16_t e = Step()) return e;
    return target_.Create(n, h);
  }
  uint16_t Write(uint16_t h, const void* b, uint16_t c, uint16_t& d) override {
    if (Hit() && mode_ == Mode::kKill && c > 1) {
      target_.Write(h, b, static_cast<uint16_t>(c / 2), d);
      _exit(99);
    }
    if (uint16_t e = Step()) return e;
    return target_.Write(h, b, c, d);
  }
  uint16_t Commit(uint16_t h) override {
    if (uint16_t e = Step()) return e;
    return target_.Commit(h);
  }
  uint16_t Adopt(int fd, uint16_t& h) override {
    if (uint16_t e = Step()) {
      ::close(fd);
      return e;
    }
    return target_.Adopt(fd, h);
  }
  uint16_t Rename(const std::string& f, const std::string& t) override {
    if (uint16_t e = Step()) return e;
    return target_.Rename(f, t);
  }
  void Report() {
    if (reportFd_ >= 0) (void)!::write(reportFd_, &count_, sizeof count_);
  }

 private:
  bool Hit() const { return mode_ != Mode::kCount && count_ + 1 == stopAt_; }
  uint16_t Step() {
    ++count_;
    if (mode_ == Mode::kCount || count_ != stopAt_) return 0;
    if (mode_ == Mode::kKill) _exit(99);
    return dos::kDiskFull;
  }
  Mode mode_;
  int stopAt_;
  int reportFd_;
  int count_ = 0;
};

FaultyFiles* g_faulty = nullptr;

// Runs the builder in a child process on `file` with `input` as its
// standard input. Gives the child's exit code; with a report pipe the child
// also sends how many requests it made.
int RunChild(const std::string& file, const std::string& input, FaultyFiles::Mode mode, int stopAt,
             int* requests = nullptr) {
  int report[2] = {-1, -1};
  if (requests) {
    EXPECT_EQ(pipe(report), 0);
  }
  int in[2];
  EXPECT_EQ(pipe(in), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(in[1]);
    dup2(in[0], 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    SetHaltHandler(nullptr);
    static HostDosFiles host;
    g_faulty = new FaultyFiles(host, mode, stopAt, report[1]);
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
  int status = 0;
  waitpid(pid, &status, 0);
  if (requests) {
    close(report[1]);
    *requests = 0;
    (void)!read(report[0], requests, sizeof *requests);
    close(report[0]);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

class CrashTest : public SystemTest {};

TEST_F(CrashTest, EveryStopLeavesTheOldFileOrTheNewOne) {
  TempDir dir;
  std::string ex = SourceDir() + "/examples/";
  std::string file = dir.Path("r.res");
  WriteFileBytes(file, {});
  ASSERT_EQ(RunChild(file, "3\nold cursor\n" + ex + "arrow.cur\n\n4\n\n", FaultyFiles::Mode::kCount, 0), 0);
  const Bytes original = ReadFileBytes(file);
  ASSERT_GT(original.size(), 12u);

  const std::string session = "1\nicon\n" + ex + "stripes32.bmp\n\n2\nbutton\n" + ex + "smiley16.bmp\n" + ex +
                              "checker8.bmp\n\n\n3\nold cursor\n" + ex + "box8.cur\nnew\n" + ex + "arrow.cur\n\n4\n\n";
  int requests = 0;
  ASSERT_EQ(RunChild(file, session, FaultyFiles::Mode::kCount, 0, &requests), 0);
  const Bytes complete = ReadFileBytes(file);
  ASSERT_NE(complete, original);
  ASSERT_GT(requests, 10);

  int damaged = 0, tried = 0;
  for (auto mode : {FaultyFiles::Mode::kKill, FaultyFiles::Mode::kDiskFull}) {
    for (int n = 1; n <= requests; ++n) {
      WriteFileBytes(file, original);
      RunChild(file, session, mode, n);
      Bytes after = ReadFileBytes(file);
      ++tried;
      if (after != original && after != complete) {
        ++damaged;
        ADD_FAILURE() << (mode == FaultyFiles::Mode::kKill ? "power loss" : "disk full") << " at request " << n;
      }
      if (mode == FaultyFiles::Mode::kDiskFull) {
        EXPECT_EQ(after, original) << "a failed write keeps the file";
      }
      for (auto& entry : std::filesystem::directory_iterator(dir.dir()))
        if (entry.path().filename() != "r.res") std::filesystem::remove(entry.path());
    }
  }
  std::printf("crash points tried: %d, damaged files: %d\n", tried, damaged);
  EXPECT_EQ(damaged, 0);
}
