// The replacing file stream: its life cycle, its refusals, one writer at a
// time across processes, and stops that interrupt a blocked read.
#include "container/replacing_file_stream.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "container/resource_archive.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "tests/support.h"

namespace {
using Phase = ReplacingFileStream::Phase;

class ReplacingTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    RegisterListTypes();
  }
  TempDir dir;
  std::string file = dir.Path("r.res");

  // Stores one string list under `key` and flushes the index, as a writing
  // command does before its commit.
  static void StoreOne(ResourceArchive& archive, const std::string& key) {
    auto* list = new PrefixedStringList(1, 1);
    list->Insert(NewPString(ShortString(key).p()));
    archive.StoreEntry(list, ShortString(key).p());
    delete list;
    archive.Flush();
  }
  // Stores a data block of `size` bytes under `key`.
  static void StoreOneBig(ResourceArchive& archive, const std::string& key, size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 253);
    archive.StoreEntryWith(ShortString(key).p(), [&bytes](Stream& s) {
      for (size_t at = 0; at < bytes.size(); at += 60000)
        s.Write(bytes.data() + at, static_cast<uint16_t>(std::min<size_t>(60000, bytes.size() - at)));
    });
    archive.Flush();
  }
  std::set<std::string> Keys() {
    std::set<std::string> keys;
    auto* archive = new ResourceArchive(new FileStream(file, ModeOpenRead));
    for (int16_t i = 0; i < archive->EntryCount(); ++i) {
      PString n = archive->EntryName(i);
      keys.emplace(reinterpret_cast<char*>(n + 1), n[0]);
      DisposePString(n);
    }
    delete archive;
    return keys;
  }
  // Everything in the folder besides the file (work copies, left or not).
  std::vector<std::string> Others() {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir.dir()))
      if (e.path().filename() != "r.res") names.push_back(e.path().filename());
    return names;
  }
  unsigned Mode(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
};

// Fails the service's Commit (the sync of the copy) with "disk full".
class FailingCommit : public DosFilesWrapper {
 public:
  using DosFilesWrapper::DosFilesWrapper;
  uint16_t Commit(uint16_t) override { return dos::kDiskFull; }
};

// Records the ways of filling the work copy that were tried ("clone", "copy
// range", "read") and refuses those named in `refuse`.
class CopyWays : public DosFilesWrapper {
 public:
  CopyWays(DosFileService& target, std::set<std::string> refuse)
      : DosFilesWrapper(target), refuse_(std::move(refuse)) {}
  uint16_t CloneFile(int f, int t) override {
    tried.push_back("clone");
    return refuse_.count("clone") ? dos::kInvalidFunction : target_.CloneFile(f, t);
  }
  uint16_t CopyRange(int f, int t) override {
    tried.push_back("copy range");
    return refuse_.count("copy range") ? dos::kInvalidFunction : target_.CopyRange(f, t);
  }
  uint16_t Read(uint16_t h, void* b, uint16_t c, uint16_t& d) override {
    if (tried.empty() || tried.back() != "read") tried.push_back("read");
    if (refuse_.count("read")) {
      d = 0;
      return dos::kReadFault;
    }
    return target_.Read(h, b, c, d);
  }
  std::vector<std::string> tried;

 private:
  std::set<std::string> refuse_;
};

// An extended attribute's value, or "(none)".
std::string Attribute(const std::string& path, const std::string& name) {
  char value[512];
  ssize_t n = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
  return n < 0 ? "(none)" : std::string(value, static_cast<size_t>(n));
}

// A POSIX access ACL in the kernel's form: version 2, then entries of tag
// (2 bytes), permissions (2) and id (4), in the order of their tags.
std::string AccessAcl(uint32_t user, uint16_t userPerms, uint16_t mask) {
  Bytes b = Le32(2);
  auto entry = [&b](uint16_t tag, uint16_t perms, uint32_t id) { b = b + Le16(tag) + Le16(perms) + Le32(id); };
  entry(0x01, 6, UINT32_MAX);  // the owner: rw
  entry(0x02, userPerms, user);
  entry(0x04, 4, UINT32_MAX);  // the owning group: r
  entry(0x10, mask, UINT32_MAX);
  entry(0x20, 0, UINT32_MAX);  // others: nothing
  return std::string(b.begin(), b.end());
}

// The extents of a file as FIEMAP reports them after a sync: how many, and
// how many of them are shared with another file.
bool Extents(const std::string& path, int& count, int& shared) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr unsigned kMax = 64;
  std::vector<uint8_t> raw(sizeof(fiemap) + kMax * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(raw.data());
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = kMax;
  bool ok = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
  ::close(fd);
  count = ok ? static_cast<int>(map->fm_mapped_extents) : 0;
  shared = 0;
  for (int i = 0; i < count; ++i) shared += (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) != 0;
  return ok;
}

// An XFS file system with shared blocks (reflink), made in a sparse file and
// mounted through a loop device; unmounted and removed again at the end.
// `skip` says why there is none (not root, no mkfs.xfs, mount refused).
class LoopXfs {
 public:
  LoopXfs() {
    if (::geteuid() != 0) {
      skip = "not running as root, so no file system can be mounted";
      return;
    }
    if (std::system("command -v mkfs.xfs >/dev/null 2>&1") != 0) {
      skip = "mkfs.xfs is missing (the Debian package xfsprogs, installed by scripts/setup.sh)";
      return;
    }
    const std::string image = dir_.Path("xfs.img"), log = dir_.Path("log");
    mountPoint = dir_.Path("mnt");
    ::mkdir(mountPoint.c_str(), 0700);
    WriteFileBytes(image, {});
    if (::truncate(image.c_str(), 320 << 20) != 0 ||
        Run("mkfs.xfs -q -m reflink=1 " + image + " >" + log + " 2>&1") != 0) {
      skip = "mkfs.xfs failed: " + Text(log);
      return;
    }
    if (Run("mount -o loop " + image + " " + mountPoint + " >" + log + " 2>&1") != 0) {
      skip = "the loop mount was refused: " + Text(log);
      return;
    }
    mounted_ = true;
  }
  ~LoopXfs() {
    if (mounted_ && Run("umount " + mountPoint + " 2>/dev/null") != 0) Run("umount -l " + mountPoint);
  }
  std::string skip;
  std::string mountPoint;

 private:
  static int Run(const std::string& command) { return std::system(command.c_str()); }
  static std::string Text(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  TempDir dir_;
  bool mounted_ = false;
};
}  // namespace

// The writing commands' sequence: open, store, flush, commit; and the ends
// that keep the file: abandon, nothing written, a failed sync.
TEST_F(ReplacingTest, LifeCycle) {
  WriteFileBytes(file, {});
  ::chmod(file.c_str(), 0640);
  {
    auto* stream = new ReplacingFileStream(file);
    ASSERT_EQ(stream->phase(), Phase::Copied);
    ASSERT_FALSE(stream->refused);
    std::vector<std::string> copy = Others();
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy[0].rfind(".r.res.resbuild-", 0), 0u) << copy[0];
    EXPECT_EQ(Mode(dir.Path(copy[0])), 0600u);
    auto* archive = new ResourceArchive(stream);
    StoreOne(*archive, "first");
    EXPECT_EQ(stream->phase(), Phase::Written);
    EXPECT_EQ(ReadFileBytes(file), Bytes{}) << "the file is untouched until the commit";
    EXPECT_EQ(stream->Commit(), 0);
    EXPECT_EQ(stream->phase(), Phase::Committed);
    EXPECT_EQ(stream->Commit(), 0) << "a second commit changes nothing";
    delete archive;
  }
  EXPECT_EQ(Keys(), (std::set<std::string>{"first"}));
  EXPECT_EQ(Mode(file), 0640u);
  EXPECT_TRUE(Others().empty());
  const Bytes committed = ReadFileBytes(file);

  struct Case {
    const char* what;
    bool store;
    bool abandon;
    bool failSync;
    uint16_t result;
    Phase phase;
  };
  const Case cases[] = {
      {"abandoned after a store", true, true, false, dos::kInvalidHandle, Phase::Abandoned},
      {"nothing written", false, false, false, 0, Phase::Committed},
      {"the sync fails", true, false, true, dos::kDiskFull, Phase::Abandoned},
  };
  for (const Case& c : cases) {
    FailingCommit failing(Dos());
    if (c.failSync) SetDos(&failing);
    auto* stream = new ReplacingFileStream(file);
    auto* archive = new ResourceArchive(stream);
    if (c.store) StoreOne(*archive, "second");
    if (c.abandon) stream->Abandon();
    EXPECT_EQ(stream->Commit(), c.result) << c.what;
    EXPECT_EQ(stream->Commit(), c.result) << c.what << ": the same result again";
    EXPECT_EQ(stream->phase(), c.phase) << c.what;
    delete archive;
    SetDos(nullptr);
    EXPECT_EQ(ReadFileBytes(file), committed) << c.what;
    EXPECT_TRUE(Others().empty()) << c.what;
  }

  // The commit is an explicit call: a written stream destroyed without one
  // keeps the file as it was and leaves no copy.
  delete new ResourceArchive(new ReplacingFileStream(file));  // nothing written
  EXPECT_EQ(ReadFileBytes(file), committed);
  {
    auto* archive = new ResourceArchive(new ReplacingFileStream(file));
    StoreOne(*archive, "third");
    delete archive;
  }
  EXPECT_EQ(ReadFileBytes(file), committed);
  EXPECT_TRUE(Others().empty());
}

TEST_F(ReplacingTest, RefusalsLeaveTheFileAlone) {
  WriteFileBytes(file, Text("content"));
  ::link(file.c_str(), dir.Path("hard").c_str());
  ::mkfifo(dir.Path("fifo").c_str(), 0600);
  int writer = ::open(dir.Path("fifo").c_str(), O_RDWR);
  ::mkdir(dir.Path("folder").c_str(), 0700);
  struct Case {
    std::string name;
    const char* why;
  };
  const Case cases[] = {
      {file, "has several hard links, which replacing it would split"},
      {dir.Path("fifo"), "is not a regular file"},
      {dir.Path("folder"), "is not a regular file"},
      {"/dev/null", "is not a regular file"},
  };
  for (const Case& c : cases) {
    ReplacingFileStream stream(c.name);
    EXPECT_TRUE(stream.refused) << c.name;
    EXPECT_FALSE(stream.held) << c.name;
    EXPECT_EQ(stream.status, InitFailed) << c.name;
    EXPECT_EQ(stream.phase(), Phase::Abandoned) << c.name;
    EXPECT_EQ(stream.refusal, c.name + ": " + c.why + "; it is left unchanged and nothing is stored in it");
  }
  ::close(writer);
  EXPECT_EQ(ReadFileBytes(file), Text("content"));
  std::filesystem::remove(dir.Path("hard"));
  std::filesystem::remove(dir.Path("fifo"));
  std::filesystem::remove(dir.Path("folder"));
  EXPECT_TRUE(Others().empty());

  // A missing file is not refused: it cannot be opened, and nothing is created.
  ReplacingFileStream missing(dir.Path("absent"));
  EXPECT_FALSE(missing.refused);
  EXPECT_EQ(missing.status, InitFailed);
  EXPECT_EQ(missing.errorDetail, dos::kFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("absent")));
}

TEST_F(ReplacingTest, ASecondWriterIsRefusedAtOnceAndNamesTheHolder) {
  WriteFileBytes(file, {});
  ReplacingFileStream first(file);
  ASSERT_EQ(first.phase(), Phase::Copied);
  ReplacingFileStream second(file);
  EXPECT_TRUE(second.refused);
  EXPECT_TRUE(second.held);
  EXPECT_EQ(second.holderPid, static_cast<long>(::getpid()));
  EXPECT_EQ(second.refusal, file + ": is being changed by another run (process " + std::to_string(::getpid()) +
                                "); it is left unchanged and nothing is stored in it");
  EXPECT_EQ(Others().size(), 1u) << "the refused stream made no copy and removed none";
}

TEST_F(ReplacingTest, CreateIfMissingAndRemoveWhenNothingIsCommitted) {
  {
    ReplacingFileStream stream(file, {0, true});
    EXPECT_EQ(stream.phase(), Phase::Copied);
    EXPECT_TRUE(std::filesystem::exists(file));
    stream.Abandon();
  }
  EXPECT_FALSE(std::filesystem::exists(file)) << "a created file that received nothing goes again";
  {
    auto* stream = new ReplacingFileStream(file, {0, true});
    auto* archive = new ResourceArchive(stream);
    StoreOne(*archive, "made");
    EXPECT_EQ(stream->Commit(), 0);
    delete archive;
  }
  EXPECT_EQ(Keys(), (std::set<std::string>{"made"}));
  EXPECT_TRUE(Others().empty());
}

// Twelve processes start at once on a missing file; each waits for the lock,
// stores its own entry and commits. Every entry lands.
TEST_F(ReplacingTest, TwelveWaitingWritersAllLand) {
  constexpr int kWriters = 12;
  std::vector<pid_t> children;
  for (int i = 0; i < kWriters; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      SetHaltHandler(nullptr);
      auto* stream = new ReplacingFileStream(file, {10, true});
      if (stream->status != Ok) _exit(2);
      auto* archive = new ResourceArchive(stream);
      StoreOne(*archive, "writer" + std::to_string(i));
      int code = stream->Commit() == 0 ? 0 : 3;
      delete archive;
      _exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::set<std::string> expected;
  for (int i = 0; i < kWriters; ++i) expected.insert("writer" + std::to_string(i));
  EXPECT_EQ(Keys(), expected);
  EXPECT_TRUE(Others().empty());
}

// A waiting writer gives up after its time, with a message naming the holder.
TEST_F(ReplacingTest, AWaitingWriterGivesUp) {
  WriteFileBytes(file, {});
  ReplacingFileStream holder(file);
  ASSERT_EQ(holder.phase(), Phase::Copied);
  ReplacingFileStream waiting(file, {1, false});
  EXPECT_TRUE(waiting.held);
  EXPECT_EQ(waiting.refusal, file + ": is still being changed by another run (process " + std::to_string(::getpid()) +
                                 ") after 1 second; it is left unchanged and nothing is stored in it");
}

// A read that waits on a descriptor that never delivers ends the program
// when SIGTERM comes, through the exit procedures.
TEST(BlockedRead, TerminationSignalEndsTheProgram) {
  int fds[2], ready[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[1]);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);  // the console's input: no terminal
    console::Start();
    (void)!::write(ready[1], "r", 1);
    AddExitProc([] { _exit(77); });
    HostDosFiles files;
    uint16_t h = 0, done = 0;
    int keep = ::dup(fds[0]);  // a writer stays open in the parent, so the read waits
    if (files.Adopt(keep, h) != 0) _exit(2);
    uint8_t byte;
    files.Read(h, &byte, 1, done);
    _exit(3);  // the read returned
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // the handlers are in place
  ::close(ready[0]);
  ::close(ready[1]);
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
    ::kill(pid, SIGTERM);  // again and again: the first may come before the read
    ::usleep(50000);
  }
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 77) << "the exit procedures ran";
}

// Two long names that begin alike: each run's copy fits in a folder entry,
// and neither run takes the other's copy for a stale one.
TEST_F(ReplacingTest, LongNamesKeepTheirCopiesApart) {
  const std::string a = dir.Path(std::string(240, 'n') + "a"), b = dir.Path(std::string(240, 'n') + "b");
  WriteFileBytes(a, {});
  WriteFileBytes(b, {});
  auto* first = new ResourceArchive(new ReplacingFileStream(a));
  StoreOne(*first, "a");
  auto* second = new ResourceArchive(new ReplacingFileStream(b));
  StoreOne(*second, "b");
  EXPECT_EQ(static_cast<ReplacingFileStream*>(first->stream)->phase(), Phase::Written);
  EXPECT_EQ(static_cast<ReplacingFileStream*>(first->stream)->Commit(), 0);
  EXPECT_EQ(static_cast<ReplacingFileStream*>(second->stream)->Commit(), 0);
  delete first;
  delete second;
  EXPECT_GT(ReadFileBytes(a).size(), 12u);
  EXPECT_GT(ReadFileBytes(b).size(), 12u);
  size_t others = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.dir())) others += e.path().filename().string()[0] == '.';
  EXPECT_EQ(others, 0u);
}

// The file's extended attributes and its access ACL reach the new file; a
// file without an ACL does not get the one that its folder's default ACL
// gives every new file there.
TEST_F(ReplacingTest, ExtendedAttributesAndTheAccessAclSurviveACommit) {
  WriteFileBytes(file, {});
  const std::string acl = AccessAcl(4242, 4, 4);
  if (::setxattr(file.c_str(), "user.origin", "drawn by hand", 13, 0) != 0 ||
      ::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system under " << dir.dir() << " refuses extended attributes or ACLs ("
                 << std::strerror(errno) << ")";
  }
  ::chmod(file.c_str(), 0640);  // the group bits are the ACL's mask
  const std::string aclSet = Attribute(file, "system.posix_acl_access");
  {
    auto* stream = new ReplacingFileStream(file);
    auto* archive = new ResourceArchive(stream);
    StoreOne(*archive, "first");
    EXPECT_EQ(stream->Commit(), 0);
    delete archive;
  }
  EXPECT_EQ(Keys(), (std::set<std::string>{"first"}));
  EXPECT_EQ(Attribute(file, "user.origin"), "drawn by hand");
  EXPECT_EQ(Attribute(file, "system.posix_acl_access"), aclSet);
  EXPECT_EQ(Mode(file), 0640u);

  // The folder's default ACL would give the copy an access ACL of its own.
  const std::string other = dir.Path("plain.res");
  WriteFileBytes(other, {});
  ::chmod(other.c_str(), 0644);
  const std::string defaults = AccessAcl(4242, 7, 7);
  ASSERT_EQ(::setxattr(dir.dir().c_str(), "system.posix_acl_default", defaults.data(), defaults.size(), 0), 0)
      << std::strerror(errno);
  {
    auto* stream = new ReplacingFileStream(other);
    auto* archive = new ResourceArchive(stream);
    StoreOne(*archive, "second");
    EXPECT_EQ(stream->Commit(), 0);
    delete archive;
  }
  EXPECT_GT(ReadFileBytes(other).size(), 12u);
  EXPECT_EQ(Attribute(other, "system.posix_acl_access"), "(none)");
  EXPECT_EQ(Mode(other), 0644u);
}

// An attribute that cannot be given to the copy keeps the file as it was.
TEST_F(ReplacingTest, AnAttributeThatCannotBeCarriedKeepsTheFile) {
  struct Refusing : DosFilesWrapper {
    using DosFilesWrapper::DosFilesWrapper;
    uint16_t CopyAttributes(int, int) override { return dos::kAccessDenied; }
  } refusing(Dos());
  WriteFileBytes(file, Text("old bytes"));
  SetDos(&refusing);
  auto* stream = new ReplacingFileStream(file);
  stream->Seek(0);
  stream->Write("new", 3);
  EXPECT_EQ(stream->Commit(), dos::kAccessDenied);
  EXPECT_EQ(stream->phase(), Phase::Abandoned);
  delete stream;
  SetDos(nullptr);
  EXPECT_EQ(ReadFileBytes(file), Text("old bytes"));
  EXPECT_TRUE(Others().empty());
}

// The copy is made by a clone, else by a copy in the kernel, else by plain
// reads and writes; each way that is refused hands over to the next, and
// when even the plain copy fails there is no copy: the file is read as it is
// and every write is refused.
TEST_F(ReplacingTest, EachWayOfCopyingHandsOverToTheNext) {
  Bytes content(200000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + i / 251);
  WriteFileBytes(file, content);
  struct Case {
    std::set<std::string> refuse;
    std::vector<std::string> tried;  // after the clone, which the file system may refuse itself
    Phase phase;
  };
  const Case cases[] = {
      {{"clone"}, {"clone", "copy range"}, Phase::Copied},
      {{"clone", "copy range"}, {"clone", "copy range", "read"}, Phase::Copied},
      {{"clone", "copy range", "read"}, {"clone", "copy range", "read"}, Phase::Locked},
  };
  for (const Case& c : cases) {
    CopyWays ways(Dos(), c.refuse);
    SetDos(&ways);
    auto* stream = new ReplacingFileStream(file);
    SetDos(nullptr);
    EXPECT_EQ(ways.tried, c.tried);
    EXPECT_EQ(stream->phase(), c.phase);
    EXPECT_EQ(StreamBytes(*stream), content) << "the stream reads the file's bytes";
    EXPECT_EQ(Others().size(), c.phase == Phase::Copied ? 1u : 0u);
    if (c.phase == Phase::Copied) {
      EXPECT_EQ(ReadFileBytes(dir.Path(Others()[0])), content);
    } else {
      stream->Seek(0);
      stream->Write("x", 1);
      EXPECT_EQ(stream->status, AccessFailed) << "a stream without a copy refuses every write";
    }
    delete stream;
    EXPECT_EQ(ReadFileBytes(file), content);
    EXPECT_TRUE(Others().empty());
  }
}

// On a file system that shares blocks the work copy is a clone: FIEMAP
// reports every extent of the copy as shared, and the commit still replaces
// the file whole.
TEST_F(ReplacingTest, OnXfsWithReflinkTheCopySharesTheFilesBlocks) {
  LoopXfs xfs;
  if (!xfs.skip.empty()) {
    std::printf("skipped: %s\n", xfs.skip.c_str());
    GTEST_SKIP() << xfs.skip;
  }
  const std::string path = xfs.mountPoint + "/r.res";
  {
    auto* archive = new ResourceArchive(new ReplacingFileStream(path, {0, true}));
    StoreOneBig(*archive, "big", 4 << 20);
    EXPECT_EQ(static_cast<ReplacingFileStream*>(archive->stream)->Commit(), 0);
    delete archive;
  }
  const Bytes before = ReadFileBytes(path);
  ASSERT_GT(before.size(), size_t{4} << 20);
  int count = 0, shared = 0;
  ASSERT_TRUE(Extents(path, count, shared));
  EXPECT_GT(count, 0);
  EXPECT_EQ(shared, 0) << "nothing shares the file's blocks yet";

  CopyWays ways(Dos(), {});
  SetDos(&ways);
  auto* stream = new ReplacingFileStream(path);
  EXPECT_EQ(ways.tried, std::vector<std::string>{"clone"}) << "the clone is made, nothing else is tried";
  std::string copy;
  for (auto& e : std::filesystem::directory_iterator(xfs.mountPoint))
    if (e.path().filename() != "r.res") copy = e.path();
  ASSERT_FALSE(copy.empty());
  ASSERT_TRUE(Extents(copy, count, shared));
  EXPECT_GT(count, 0);
  EXPECT_EQ(shared, count) << "every extent of the copy is shared with the file";
  auto* archive = new ResourceArchive(stream);
  StoreOne(*archive, "small");
  EXPECT_EQ(stream->Commit(), 0);
  delete archive;
  SetDos(nullptr);
  const Bytes after = ReadFileBytes(path);
  ASSERT_GT(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin() + 12, before.begin() + 12 + (4 << 20), after.begin() + 12))
      << "the old record is in the new file as it was";
  EXPECT_FALSE(std::filesystem::exists(copy));
}
