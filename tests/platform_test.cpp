// The platform layer: heap, DOS file service, run-time errors, line editor.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include "container/stream.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/heap.h"
#include "tests/support.h"

class HeapTest : public SystemTest {};

TEST_F(HeapTest, ReserveIsJudgedByParagraphsBetweenTopAndEnd) {
  // An 8192-byte heap: a block of 4088 bytes plus its 8-byte red zone puts the
  // top at 4096, leaving exactly 256 paragraphs; 8 more bytes leave 255.
  ResetHeap(8192);
  void* p = TheHeap().Alloc(4088);
  EXPECT_EQ(TheHeap().Top(), 4096u);
  EXPECT_FALSE(HeapReserveLow());
  TheHeap().Free(p, 4088);
  p = TheHeap().Alloc(4104);  // top 4112: paragraph 257
  EXPECT_EQ(TheHeap().EndParagraph() - TheHeap().TopParagraph(), 255u);
  EXPECT_TRUE(HeapReserveLow());
  TheHeap().Free(p, 4104);
  EXPECT_EQ(TheHeap().Top(), 0u);
}

TEST_F(HeapTest, ReserveAllocGivesBackWhatEatsIntoTheReserve) {
  ResetHeap(8192);
  EXPECT_NE(ReserveAlloc(100), nullptr);
  EXPECT_EQ(ReserveAlloc(5000), nullptr);
  EXPECT_EQ(TheHeap().BlocksInUse(), 1u);
  EXPECT_EQ(ReserveAlloc(0), nullptr);
}

TEST_F(HeapTest, AllocAlignedIsParagraphAlignedAndGivesBackEightBytes) {
  ResetHeap(65536);
  void* first = AllocAligned(10);  // heap start: aligned, the last 8 go back
  EXPECT_EQ(TheHeap().OffsetOf(first), 0u);
  EXPECT_EQ(TheHeap().BytesInUse(), 16u);
  void* filler = TheHeap().Alloc(8);  // 16 + 8 red zone: next block at 24 + 8
  void* second = AllocAligned(24);    // begins at 40, misaligned: first 8 go back
  EXPECT_EQ(TheHeap().OffsetOf(second) % 16, 0u);
  EXPECT_EQ(TheHeap().OffsetOf(second), 48u);
  EXPECT_EQ(TheHeap().BytesInUse(), 16u + 8u + 24u);
  HeapFree(second, 24);
  HeapFree(filler, 8);
  HeapFree(first, 16);
  EXPECT_EQ(TheHeap().BytesInUse(), 0u);
  EXPECT_EQ(TheHeap().Top(), 0u);
}

TEST_F(HeapTest, ExhaustionIsRunTimeError203) {
  ResetHeap(4096);
  std::string report;
  EXPECT_EQ(StopCode([] { HeapAllocOrDie(5000); }, &report), 203);
  EXPECT_TRUE(std::regex_match(report, std::regex("Runtime error 203 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n"))) << report;
}

TEST_F(HeapTest, FreeingMergesNeighbours) {
  ResetHeap(4096);
  void* a = TheHeap().Alloc(100);
  void* b = TheHeap().Alloc(100);
  void* c = TheHeap().Alloc(100);
  TheHeap().Free(a, 100);
  TheHeap().Free(c, 100);
  TheHeap().Free(b, 100);
  EXPECT_EQ(TheHeap().MaxAvail(), 4096u - Heap::kRedZone);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(HeapDeathTest, WritingPastABlockIsCaught) {
  ResetHeap(4096);
  auto* p = static_cast<volatile uint8_t*>(TheHeap().Alloc(16));
  EXPECT_DEATH(p[16] = 1, "use-after-poison");
}
#endif

TEST(RunTime, LocationIsStablePerCallSite) {
  auto here = [](const char* f = __builtin_FILE(), unsigned l = __builtin_LINE()) { return CallSiteLocation(f, l); };
  std::string a = here();
  std::string b = here();
  EXPECT_NE(a, b);  // two lines
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9A-F]{4}:[0-9A-F]{4}")));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(here(), here()) << "same line, same value";
}

TEST(RunTime, ExitProceduresRunInReverseOrderOnEveryStop) {
  std::string order;
  SetHaltHandler([](int code, const std::string& report) { throw ProgramStop{code, report}; });
  AddExitProc([&] { order += "1"; });
  AddExitProc([&] { order += "2"; });
  try {
    RunError(213);
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.code, 213);
  }
  EXPECT_EQ(order, "21");
  SetHaltHandler(nullptr);
}

TEST(DosErrors, HostErrorsMapToDosCodes) {
  struct Case {
    int err;
    dos::Request request;
    uint16_t code;
  } cases[] = {
      {ENOENT, dos::Request::kOpen, dos::kFileNotFound},      {ENOENT, dos::Request::kCreate, dos::kPathNotFound},
      {ENOTDIR, dos::Request::kOpen, dos::kPathNotFound},     {EMFILE, dos::Request::kOpen, dos::kTooManyOpenFiles},
      {EACCES, dos::Request::kOpen, dos::kAccessDenied},      {EROFS, dos::Request::kWrite, dos::kAccessDenied},
      {EISDIR, dos::Request::kOpen, dos::kAccessDenied},      {EBADF, dos::Request::kRead, dos::kInvalidHandle},
      {ENOSPC, dos::Request::kWrite, dos::kDiskFull},         {EIO, dos::Request::kRead, dos::kReadFault},
      {EIO, dos::Request::kWrite, dos::kWriteFault},          {EINVAL, dos::Request::kSeek, dos::kSeekError},
      {EOVERFLOW, dos::Request::kRead, dos::kGeneralFailure},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::FromErrno(c.err, c.request), c.code) << std::strerror(c.err);
}

TEST(DosFiles, AnswersWithDosCodes) {
  TempDir dir;
  HostDosFiles files(2);
  uint16_t a, b, c;
  EXPECT_EQ(files.Open(dir.Path("missing"), 2, a), dos::kFileNotFound);
  EXPECT_EQ(files.Open(dir.Path("no/such/dir/file"), 2, a), dos::kPathNotFound);
  // What is not a regular file is refused at once, without waiting on it.
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  int writer = ::open(dir.Path("fifo").c_str(), O_RDWR);  // a writer that never writes
  for (const std::string& odd : {dir.dir(), dir.Path("fifo"), std::string("/dev/null")}) {
    EXPECT_EQ(files.Open(odd, 0, a), dos::kNotAFile) << odd;
    EXPECT_EQ(files.Open(odd, 2, a), dos::kNotAFile) << odd;
  }
  ::close(writer);
  EXPECT_EQ(files.OpenCount(), 0);
  ASSERT_EQ(files.Create(dir.Path("f"), a), dos::kOk);
  ASSERT_EQ(files.Open(dir.Path("f"), 0, b), dos::kOk);
  EXPECT_NE(a, b);
  EXPECT_EQ(files.Open(dir.Path("f"), 0, c), dos::kTooManyOpenFiles);
  uint16_t done;
  EXPECT_EQ(files.Write(b, "x", 1, done), dos::kAccessDenied);  // opened read-only
  EXPECT_EQ(files.Close(b), dos::kOk);
  EXPECT_EQ(files.Close(b), dos::kInvalidHandle);
  EXPECT_EQ(files.Open(dir.Path("f"), 2, c), dos::kOk);  // the handle is free again
  EXPECT_EQ(c, b);
}

// The line editor, fed bytes as a pipe or a terminal would give them.
TEST(LineEditor, EditingKeys) {
  struct Case {
    const char* input;
    std::vector<std::string> lines;
  } cases[] = {
      {"abc\n", {"abc"}},
      {"abc\r\ndef\r", {"abc", "def"}},
      {"ab\bc\n", {"ac"}},
      {"ab\x13"
       "c\n",
       {"ac"}},
      {"abc\x1b"
       "d\n",
       {"d"}},
      {"abc\x01"
       "d\n",
       {"d"}},
      {"hello\nh\x04\x04\n", {"hello", "hel"}},
      {"hello\nj\x06\n", {"hello", "jello"}},
      {"a\x1a\x02\x03z\n", {"az"}},  // Ctrl+Z and other controls ignored
      {"\n\n", {"", ""}},
  };
  for (const Case& c : cases) {
    console::LineEditor editor;
    std::vector<std::string> got;
    for (const char* p = c.input; *p; ++p)
      if (editor.Feed(static_cast<uint8_t>(*p))) got.push_back(editor.Take());
    EXPECT_EQ(got, c.lines) << c.input;
  }
}

TEST(LineEditor, KeepsAtMost126Characters) {
  console::LineEditor editor;
  for (int i = 0; i < 200; ++i) editor.Feed('x');
  editor.Feed('\n');
  EXPECT_EQ(editor.Take().size(), 126u);
}

TEST(LineEditor, RawModeEchoesAndBreaks) {
  console::LineEditor editor;
  editor.raw = true;
  for (char c : std::string("ab\b")) editor.Feed(static_cast<uint8_t>(c));
  EXPECT_EQ(editor.echo, "ab\b \b");
  EXPECT_TRUE(editor.Feed(0x03));
  EXPECT_TRUE(editor.sawBreak);
}
