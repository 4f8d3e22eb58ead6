// The platform layer: heap, DOS file service, run-time errors, line editor.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <regex>

#include "container/stream.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/heap.h"
#include "tests/support.h"

// Adds nothing to SystemTest. Each test below sets the heap size it needs with ResetHeap.
class HeapTest : public SystemTest {};

TEST_F(HeapTest, ReserveIsJudgedByParagraphsBetweenTopAndEnd) {
  // An 8192-byte heap: a block of 4088 bytes plus its 8-byte red zone puts the
  // top at 4096, leaving exactly 256 paragraphs; 8 more bytes leave 255.
  ResetHeap(8192);
  void* p = TheHeap().Alloc(4088);
  EXPECT_EQ(TheHeap().Top(), 4096u);
  // The end of an 8192-byte heap is paragraph 512, and 512 - 4096/16 = 256 paragraphs remain. That
  // is not yet low.
  EXPECT_FALSE(HeapReserveLow());
  TheHeap().Free(p, 4088);
  p = TheHeap().Alloc(4104);  // top 4112: paragraph 257
  // 4104 plus its red zone ends at 4112. The partly used paragraph counts, so top is 257 and 512 -
  // 257 = 255.
  EXPECT_EQ(TheHeap().EndParagraph() - TheHeap().TopParagraph(), 255u);
  EXPECT_TRUE(HeapReserveLow());
  TheHeap().Free(p, 4104);
  EXPECT_EQ(TheHeap().Top(), 0u);
}

// ReserveAlloc(100) uses 112 bytes. A further 5000 would raise the top to 5120, leaving (8192 -
// 5120)/16 = 192 paragraphs, so that block is given back and null is returned. BlocksInUse shows
// that only the first block stays. A request of 0 also answers null.
TEST_F(HeapTest, ReserveAllocGivesBackWhatEatsIntoTheReserve) {
  ResetHeap(8192);
  EXPECT_NE(ReserveAlloc(100), nullptr);
  EXPECT_EQ(ReserveAlloc(5000), nullptr);
  EXPECT_EQ(TheHeap().BlocksInUse(), 1u);
  EXPECT_EQ(ReserveAlloc(0), nullptr);
}

// AllocAligned takes 8 spare bytes so the block can start on a 16-byte boundary. It returns the
// spare 8 from the end if the start was already aligned, or from the front if not.
TEST_F(HeapTest, AllocAlignedIsParagraphAlignedAndGivesBackEightBytes) {
  ResetHeap(65536);
  void* first = AllocAligned(10);  // heap start: aligned, the last 8 go back
  EXPECT_EQ(TheHeap().OffsetOf(first), 0u);
  EXPECT_EQ(TheHeap().BytesInUse(), 16u);
  void* filler = TheHeap().Alloc(8);  // 16 + 8 red zone: next block at 24 + 8
  // The filler occupies 24..31 and its red zone runs to 40. A 32-byte block at 40 is misaligned,
  // so 40..47 is freed and the block starts at 48.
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

// The report has the form "Runtime error 203 at XXXX:XXXX." with four uppercase hex digits on each
// side of the colon, followed by CR LF.
TEST_F(HeapTest, ExhaustionIsRunTimeError203) {
  ResetHeap(4096);
  std::string report;
  EXPECT_EQ(StopCode([] { HeapAllocOrDie(5000); }, &report), 203);
  EXPECT_TRUE(std::regex_match(report, std::regex("Runtime error 203 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n"))) << report;
}

// Freeing b last joins it with both free neighbours. The whole heap becomes one range again,
// available minus one red zone.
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

// The 104 bytes written are the 100-byte block rounded up to 8. b and c each take 48 bytes of the
// freed 112-byte range, so c lies inside it too.
TEST_F(HeapTest, FreshBlocksReadAsZeros) {
  // A block that takes the place of a freed one, whole or trimmed, shows none
  // of its bytes.
  ResetHeap(65536);
  auto* a = static_cast<uint8_t*>(TheHeap().Alloc(100));
  std::memset(a, 0xA5, 104);
  TheHeap().Free(a, 100);
  auto* b = static_cast<uint8_t*>(TheHeap().Alloc(40));
  auto* c = static_cast<uint8_t*>(TheHeap().Alloc(40));
  EXPECT_EQ(b, a);
  EXPECT_EQ(Bytes(b, b + 40), Bytes(40, 0));
  EXPECT_EQ(Bytes(c, c + 40), Bytes(40, 0));
  std::memset(b, 0x5A, 40);
  std::memset(c, 0x5A, 40);
  TheHeap().Free(b, 40);
  TheHeap().Free(c, 40);
  // An aligned block carved from the same freed bytes is also zero.
  auto* d = static_cast<uint8_t*>(AllocAligned(64));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Bytes(d, d + 64), Bytes(64, 0));
  HeapFree(d, 64);
}

TEST_F(HeapTest, ResetDropsEveryBlockAndKeepsItsSize) {
  ResetHeap(8192);
  Heap* heap = &TheHeap();
  auto* a = static_cast<uint8_t*>(heap->Alloc(3000));
  heap->Alloc(100);
  std::memset(a, 0x77, 3000);
  // High water counts each block rounded to 8 plus its red zone: 3000 + 8 + 104 + 8 = 3120.
  EXPECT_EQ(heap->HighWater(), 3000u + 8 + 104 + 8);
  ResetHeap(8192);
  // A reset to the same size clears every count and keeps the same heap object. A new allocation
  // gets the first block's address back, zeroed. A reset to another size changes Size.
  EXPECT_EQ(&TheHeap(), heap) << "a heap of the same size is reset in place";
  EXPECT_EQ(heap->BlocksInUse(), 0u);
  EXPECT_EQ(heap->BytesInUse(), 0u);
  EXPECT_EQ(heap->HighWater(), 0u);
  EXPECT_EQ(heap->Top(), 0u);
  EXPECT_EQ(heap->MaxAvail(), 8192u - Heap::kRedZone);
  auto* again = static_cast<uint8_t*>(heap->Alloc(3000));
  EXPECT_EQ(again, a);
  EXPECT_EQ(Bytes(again, again + 3000), Bytes(3000, 0));
  ResetHeap(4096);
  EXPECT_EQ(TheHeap().Size(), 4096u);
}

// The model maps each free range's start to its length. `take` splits the lowest range that fits,
// and `give` merges a returned range with the free ranges on either side.
TEST_F(HeapTest, PlacesBlocksLikeAPlainFirstFitList) {
  // A plain list of coalesced free ranges, searched from the lowest address,
  // against the heap over a long random run of allocations, releases and
  // trims: every block lands where the list puts it.
  constexpr uint32_t kSize = 1u << 20;
  ResetHeap(kSize);
  std::map<uint32_t, uint32_t> model{{0, kSize}};
  auto take = [&](uint32_t need) -> int64_t {
    for (auto [at, len] : model) {
      if (len < need) continue;
      model.erase(at);
      if (len > need) model[at + need] = len - need;
      return at;
    }
    return -1;
  };
  auto give = [&](uint32_t at, uint32_t len) {
    if (len == 0) return;
    auto next = model.find(at + len);
    if (next != model.end()) len += next->second, model.erase(next);
    auto after = model.lower_bound(at);
    if (after != model.begin() && std::prev(after)->first + std::prev(after)->second == at)
      std::prev(after)->second += len;
    else
      model[at] = len;
  };
  std::vector<std::pair<uint8_t*, uint32_t>> held;
  uint32_t seed = 12345;
  // A linear congruential step. Bits 8 and up are used, because the low bits of such a generator
  // repeat quickly.
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int step = 0; step < 20000; ++step) {
    uint32_t what = next(10);
    // Half the steps allocate (what 0 allows up to 40000 bytes, others up to 300), or allocate
    // when nothing is held. what 9 trims a held block and the rest free one.
    if (what < 5 || held.empty()) {
      uint32_t size = 1 + next(what == 0 ? 40000 : 300);
      auto* p = static_cast<uint8_t*>(TheHeap().Alloc(size));
      // The heap reserves the size rounded up to 8 plus its red zone. For example, 13 bytes take
      // 16 + 8 = 24.
      int64_t want = take(((size + 7) & ~7u) + Heap::kRedZone);
      ASSERT_EQ(p ? int64_t{TheHeap().OffsetOf(p)} : -1, want) << "step " << step;
      if (p) held.push_back({p, size});
    } else {
      size_t i = next(static_cast<uint32_t>(held.size()));
      auto [p, size] = held[i];
      uint32_t at = TheHeap().OffsetOf(p), rounded = (size + 7) & ~7u;
      // For a 40-byte block at 0, the new block is 8..31 with its red zone at 32..39. So 0..7 and
      // 40..47 become free. Requiring at least 32 keeps newSize at 16 or more.
      if (what == 9 && rounded >= 32) {
        // Keep the middle: the front becomes free, the tail joins the red zone.
        uint32_t newSize = rounded - 16;
        TheHeap().Trim(p, size, p + 8, newSize);
        give(at, 8);
        give(at + 8 + newSize + Heap::kRedZone, 8);
        held[i] = {p + 8, newSize};
      } else {
        TheHeap().Free(p, size);
        give(at, rounded + Heap::kRedZone);
        held[i] = held.back();
        held.pop_back();
      }
    }
    auto last = std::prev(model.end());
    // Top is the start of the last free range when that range reaches the heap's end. Otherwise
    // the heap is used to the end and top is the heap size.
    uint32_t top = model.empty() || last->first + last->second != kSize ? kSize : last->first;
    ASSERT_EQ(TheHeap().Top(), top) << "step " << step;
  }
  uint32_t best = 0;
  for (auto [at, len] : model) best = std::max(best, len);
  // MaxAvail is the largest free range less one red zone.
  EXPECT_EQ(TheHeap().MaxAvail(), best - Heap::kRedZone);
}

// Both sizes overflow 32 bits once rounded to 8 and given an 8-byte red zone: 0xFFFFFFFC + 7 and
// 0xFFFFFFF8 + 8. The refusal must leave no block behind.
TEST_F(HeapTest, AskingForMoreThan32BitsHoldIsRefused) {
  ResetHeap(4096);
  EXPECT_EQ(TheHeap().Alloc(0xFFFFFFFCu), nullptr);
  EXPECT_EQ(TheHeap().Alloc(0xFFFFFFF8u), nullptr);
  EXPECT_EQ(TheHeap().BlocksInUse(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(HeapDeathTest, WritingPastABlockIsCaught) {
  ResetHeap(4096);
  auto* p = static_cast<volatile uint8_t*>(TheHeap().Alloc(16));
  // Byte 16 of a 16-byte block is its red zone, which AddressSanitizer keeps poisoned.
  EXPECT_DEATH(p[16] = 1, "use-after-poison");
}

TEST(HeapDeathTest, BlocksDroppedByAResetAreCaught) {
  // The reset poisons again only what was used; a block of the dropped run
  // and its red zone are both poisoned.
  ResetHeap(1u << 20);
  auto* p = static_cast<volatile uint8_t*>(TheHeap().Alloc(5000));
  p[0] = 1;
  ResetHeap(1u << 20);
  EXPECT_DEATH(p[100] = 1, "use-after-poison");
  // The new 16-byte block reuses the same address. p[16] is its red zone and p[4999] lies in the
  // unused rest, so both stay poisoned.
  auto* q = static_cast<volatile uint8_t*>(TheHeap().Alloc(16));
  EXPECT_EQ(q, p);
  EXPECT_DEATH(p[16] = 1, "use-after-poison");
  EXPECT_DEATH(p[4999] = 1, "use-after-poison");
}
#endif

TEST(RunTime, LocationIsStablePerCallSite) {
  // The defaulted arguments take the file and line of each call of `here`, not of the lambda.
  auto here = [](const char* f = __builtin_FILE(), unsigned l = __builtin_LINE()) { return CallSiteLocation(f, l); };
  std::string a = here();
  std::string b = here();
  EXPECT_NE(a, b);  // two lines
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9A-F]{4}:[0-9A-F]{4}")));
  // Both calls in the loop share one line, so their locations must match.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(here(), here()) << "same line, same value";
}

// The halt handler turns the stop into an exception so the test can go on. The exit procedures run
// newest first, giving "21". The handler is cleared afterwards.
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

// Bytes of C0 controls, DEL and the UTF-8 encodings of U+0080..U+009F appear as \xNN. Decoding
// goes by character, so the 0x9B byte inside U+201B stays. Text that already reads "\x1b" and a
// lone lead byte at the end are unchanged.
TEST(RunTime, DiagnosticsShowControlCharactersAsEscapes) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"plain: text", "plain: text"},
      {"zz\x1b[2J", "zz\\x1b[2J"},
      {std::string("a\0b\n\r\t\x7f", 7), "a\\x00b\\x0a\\x0d\\x09\\x7f"},
      {"csi \xc2\x9b and nel \xc2\x85", "csi \\xc2\\x9b and nel \\xc2\\x85"},  // U+009B, U+0085
      {"caf\xc3\xa9 \xc2\xa0 \xe2\x80\x9b", "caf\xc3\xa9 \xc2\xa0 \xe2\x80\x9b"},  // printable UTF-8 stays
      {"\\x1b stays", "\\x1b stays"},
      {"cut \xc2", "cut \xc2"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.text), c.shown) << c.shown;
}

// The DOS code depends on the request as well as errno. ENOENT is "file not found" on open but
// "path not found" on create. EIO is a read or a write fault. EEXIST is "file exists" on create
// but "access denied" on rename.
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
      {EOVERFLOW, dos::Request::kRead, dos::kGeneralFailure}, {EEXIST, dos::Request::kCreate, dos::kFileExists},
      {EEXIST, dos::Request::kRename, dos::kAccessDenied},    {EOPNOTSUPP, dos::Request::kCopy, dos::kInvalidFunction},
      {EXDEV, dos::Request::kCopy, dos::kInvalidFunction},    {ENOSYS, dos::Request::kCopy, dos::kInvalidFunction},
      {ENOSPC, dos::Request::kCopy, dos::kDiskFull},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::FromErrno(c.err, c.request), c.code) << std::strerror(c.err);
}

TEST(DosFiles, AnswersWithDosCodes) {
  TempDir dir;
  // At most two handles may be open at once, so the third Open reports too many open files.
  HostDosFiles files(2);
  uint16_t a, b, c;
  EXPECT_EQ(files.Open(dir.Path("missing"), 2, a), dos::kFileNotFound);
  EXPECT_EQ(files.Open(dir.Path("no/such/dir/file"), 2, a), dos::kPathNotFound);
  // What is not a regular file is refused at once, without waiting on it.
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  // Because a writer holds the fifo open, opening it does not block, and a read would wait
  // forever. kNotAFile shows the refusal comes before any read.
  int writer = ::open(dir.Path("fifo").c_str(), O_RDWR);  // a writer that never writes
  for (const std::string& odd : {dir.dir(), dir.Path("fifo"), std::string("/dev/null")}) {
    EXPECT_EQ(files.Open(odd, 0, a), dos::kNotAFile) << odd;
    EXPECT_EQ(files.Open(odd, 2, a), dos::kNotAFile) << odd;
  }
  ::close(writer);
  // Refused opens leave no handle behind.
  EXPECT_EQ(files.OpenCount(), 0);
  ASSERT_EQ(files.Create(dir.Path("f"), a), dos::kOk);
  ASSERT_EQ(files.Open(dir.Path("f"), 0, b), dos::kOk);
  EXPECT_NE(a, b);
  EXPECT_EQ(files.Open(dir.Path("f"), 0, c), dos::kTooManyOpenFiles);
  uint16_t done;
  EXPECT_EQ(files.Write(b, "x", 1, done), dos::kAccessDenied);  // opened read-only
  EXPECT_EQ(files.Close(b), dos::kOk);
  // A closed handle is invalid. Its number is then reused by the next Open.
  EXPECT_EQ(files.Close(b), dos::kInvalidHandle);
  EXPECT_EQ(files.Open(dir.Path("f"), 2, c), dos::kOk);  // the handle is free again
  EXPECT_EQ(c, b);
}

// A file opened for reading only is read ahead; its handle answers reads
// and moves exactly as a handle that reads the file directly does, across
// the read-ahead buffer's edges, past the end and after the file grew.
TEST(DosFiles, AReadOnlyHandleReadsAsTheFileReads) {
  TempDir dir;
  Bytes content(100000);
  // The byte pattern changes slowly with i / 251, so a read at the wrong offset returns different
  // bytes.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + i / 251);
  WriteFileBytes(dir.Path("f"), content);
  HostDosFiles files;
  // `ahead` is opened read-only (mode 0) and `direct` read-write (mode 2), on the same file.
  uint16_t ahead = 0, direct = 0;
  ASSERT_EQ(files.Open(dir.Path("f"), 0, ahead), dos::kOk);
  ASSERT_EQ(files.Open(dir.Path("f"), 2, direct), dos::kOk);
  struct Step {
    uint8_t origin;  // a move first, unless 255
    int32_t offset;
    uint16_t count;  // then a read of this many bytes
  };
  // The 40000-byte read from 31900 runs to the end of the file. Seeking 50 past the end is
  // allowed, and the reads there return fewer bytes than asked for, or none.
  const Step steps[] = {
      {255, 0, 1024},
      {255, 0, 1024},
      {dos::kFromStart, 32000, 1500},  // across the first 32 KB
      {dos::kFromCurrent, -100, 40000},
      {dos::kFromEnd, -10, 1024},  // 10 bytes, then the end
      {255, 0, 16},
      {dos::kFromEnd, 50, 8},  // past the end
      {dos::kFromStart, 99990, 5},
      {dos::kFromCurrent, 3, 1},
  };
  for (const Step& step : steps) {
    int32_t at1 = -1, at2 = -2;
    if (step.origin != 255) {
      EXPECT_EQ(files.Seek(ahead, step.origin, step.offset, at1), dos::kOk);
      EXPECT_EQ(files.Seek(direct, step.origin, step.offset, at2), dos::kOk);
      EXPECT_EQ(at1, at2);
    }
    Bytes got1(step.count, 0xEE), got2(step.count, 0xEE);
    uint16_t done1 = 0, done2 = 0;
    EXPECT_EQ(files.Read(ahead, got1.data(), step.count, done1), dos::kOk);
    EXPECT_EQ(files.Read(direct, got2.data(), step.count, done2), dos::kOk);
    EXPECT_EQ(done1, done2) << step.offset;
    EXPECT_EQ(got1, got2) << step.offset;
    EXPECT_EQ(files.Seek(ahead, dos::kFromCurrent, 0, at1), dos::kOk);
    EXPECT_EQ(files.Seek(direct, dos::kFromCurrent, 0, at2), dos::kOk);
    EXPECT_EQ(at1, at2);
  }
  int32_t at = 0;
  // Moving to before the start of the file is refused with kSeekError.
  EXPECT_EQ(files.Seek(ahead, dos::kFromCurrent, -200000, at), dos::kSeekError);
  // The file grows through the other handle: the end moves for both.
  EXPECT_EQ(files.Seek(direct, dos::kFromEnd, 0, at), dos::kOk);
  uint16_t done = 0;
  EXPECT_EQ(files.Write(direct, "tail", 4, done), dos::kOk);
  EXPECT_EQ(files.Seek(ahead, dos::kFromEnd, -4, at), dos::kOk);
  EXPECT_EQ(at, 100000);
  char tail[4] = {};
  EXPECT_EQ(files.Read(ahead, tail, 4, done), dos::kOk);
  EXPECT_EQ(std::string(tail, 4), "tail");
  EXPECT_EQ(files.Write(ahead, "x", 1, done), dos::kAccessDenied);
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

// Characters past the 126th are dropped, and the line still ends normally.
TEST(LineEditor, KeepsAtMost126Characters) {
  console::LineEditor editor;
  for (int i = 0; i < 200; ++i) editor.Feed('x');
  editor.Feed('\n');
  EXPECT_EQ(editor.Take().size(), 126u);
}

// In raw mode the echo collects what is typed. A backspace is echoed as "\b \b". Ctrl+C ends input
// and sets sawBreak.
TEST(LineEditor, RawModeEchoesAndBreaks) {
  console::LineEditor editor;
  editor.raw = true;
  for (char c : std::string("ab\b")) editor.Feed(static_cast<uint8_t>(c));
  EXPECT_EQ(editor.echo, "ab\b \b");
  EXPECT_TRUE(editor.Feed(0x03));
  EXPECT_TRUE(editor.sawBreak);
}
