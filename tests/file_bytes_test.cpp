// FILE's bytes as the reading commands map them: what opens, what is read,
// and a file that another program cuts while it is mapped.
#include "resbuild/file_bytes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support.h"

namespace {
Bytes Pattern(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(1 + i % 251);
  return b;
}
}  // namespace

TEST(FileBytes, OpensRegularFilesOnly) {
  TempDir dir;
  WriteFileBytes(dir.Path("file"), Text("FBPR and more"));
  WriteFileBytes(dir.Path("empty"), {});
  ::mkfifo(dir.Path("fifo").c_str(), 0600);
  struct Case {
    std::string path;
    bool opens;
    Bytes bytes;
    std::string why;
  };
  const Case cases[] = {
      {dir.Path("file"), true, Text("FBPR and more"), ""},
      {dir.Path("empty"), true, {}, ""},
      {dir.dir(), false, {}, "not a regular file"},
      {dir.Path("fifo"), false, {}, "not a regular file"},
      {dir.Path("missing"), false, {}, "No such file or directory"},
  };
  for (const Case& c : cases) {
    FileBytes bytes;
    std::string why;
    EXPECT_EQ(bytes.Open(c.path, why), c.opens) << c.path;
    EXPECT_EQ(why, c.why) << c.path;
    EXPECT_NE(bytes.data(), nullptr) << c.path;
    EXPECT_EQ(Bytes(bytes.data(), bytes.data() + bytes.size()), c.bytes) << c.path;
    EXPECT_FALSE(bytes.Cut());
  }
}

// The file is cut by another program while two files are mapped: the cut
// one reads zeros from the page touched past the cut on and says so; the
// bytes before that page and the other file are untouched by it.
TEST(FileBytes, AFileCutWhileMappedReadsZerosAndSaysSo) {
  TempDir dir;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const Bytes content = Pattern(3 * page + 100);
  WriteFileBytes(dir.Path("cut"), content);
  WriteFileBytes(dir.Path("kept"), content);
  FileBytes cut, kept;
  std::string why;
  ASSERT_TRUE(cut.Open(dir.Path("cut"), why)) << why;
  ASSERT_TRUE(kept.Open(dir.Path("kept"), why)) << why;
  ASSERT_EQ(::truncate(dir.Path("cut").c_str(), static_cast<off_t>(page + 10)), 0);

  EXPECT_EQ(cut.size(), content.size()) << "the size is the one at the opening";
  EXPECT_EQ(cut.data()[2 * page + 1], 0) << "past the cut";
  EXPECT_TRUE(cut.Cut());
  EXPECT_EQ(cut.data()[3 * page + 99], 0);
  EXPECT_TRUE(std::equal(content.begin(), content.begin() + static_cast<long>(page + 10), cut.data()))
      << "the pages before the one touched past the cut are read as the file holds them";
  EXPECT_EQ(Bytes(kept.data(), kept.data() + kept.size()), content);
  EXPECT_FALSE(kept.Cut());

  ASSERT_TRUE(cut.Open(dir.Path("cut"), why));
  EXPECT_EQ(cut.size(), page + 10);
  EXPECT_FALSE(cut.Cut()) << "a new opening starts afresh";
}

// A fault outside the guarded mappings still ends the process.
TEST(FileBytes, AFaultElsewhereStillEndsTheProcess) {
  TempDir dir;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  WriteFileBytes(dir.Path("guarded"), Pattern(page));
  WriteFileBytes(dir.Path("plain"), Pattern(2 * page));
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(2);  // a sanitizer's report of the fault
    FileBytes guarded;
    std::string why;
    if (!guarded.Open(dir.Path("guarded"), why)) _exit(2);
    int fd = ::open(dir.Path("plain").c_str(), O_RDONLY);
    auto* plain = static_cast<volatile uint8_t*>(::mmap(nullptr, 2 * page, PROT_READ, MAP_PRIVATE, fd, 0));
    if (plain == MAP_FAILED || ::ftruncate(::open(dir.Path("plain").c_str(), O_WRONLY), 0) != 0) _exit(2);
    uint8_t byte = plain[page];
    _exit(byte == 0 ? 3 : 4);  // the touch returned
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 4))
      << status;
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGBUS);
  }
}

// More files at once than the guard keeps mappings for: the others are read
// whole, with the same bytes.
TEST(FileBytes, MoreFilesThanTheGuardKeepsAreReadWhole) {
  TempDir dir;
  constexpr int kFiles = 24;
  std::vector<FileBytes> files(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = dir.Path("f" + std::to_string(i));
    WriteFileBytes(path, Pattern(5000 + static_cast<size_t>(i)));
    std::string why;
    ASSERT_TRUE(files[static_cast<size_t>(i)].Open(path, why)) << why;
  }
  for (int i = 0; i < kFiles; ++i) {
    const FileBytes& f = files[static_cast<size_t>(i)];
    EXPECT_EQ(Bytes(f.data(), f.data() + f.size()), Pattern(5000 + static_cast<size_t>(i))) << i;
  }
}
