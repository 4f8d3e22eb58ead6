// The replacing file stream: its life cycle, its refusals, one writer at a
// time across processes, and stops that interrupt a blocked read.
#include "container/replacing_file_stream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

  // The destructor commits a written stream that was not committed.
  delete new ResourceArchive(new ReplacingFileStream(file));  // nothing written
  EXPECT_EQ(ReadFileBytes(file), committed);
  {
    auto* archive = new ResourceArchive(new ReplacingFileStream(file));
    StoreOne(*archive, "third");
    delete archive;
  }
  EXPECT_EQ(Keys(), (std::set<std::string>{"first", "third"}));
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
    auto* archive = new ResourceArchive(new ReplacingFileStream(file, {0, true}));
    StoreOne(*archive, "made");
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
