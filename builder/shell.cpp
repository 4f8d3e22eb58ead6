#include "builder/shell.h"

#include "builder/builder_archive.h"
#include "builder/menu_actions.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "platform/xms_emulator.h"
#include "xms/xms_driver.h"

bool ParseChoiceNumber(const std::string& text, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t v = 0;
  size_t digits = 0;
  if (i < text.size() && text[i] == '$') {
    for (++i; i < text.size(); ++i, ++digits) {
      char c = text[i];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<uint64_t>(d);
      if (v > 0xFFFFFFFFull) return false;
    }
  } else {
    for (; i < text.size(); ++i, ++digits) {
      char c = text[i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<uint64_t>(c - '0');
      if (v > (negative ? 2147483648ull : 2147483647ull)) return false;
    }
  }
  if (digits == 0) return false;
  uint32_t u = static_cast<uint32_t>(v);
  value = static_cast<int32_t>(negative ? 0u - u : u);
  return true;
}

bool ReadChoice(int16_t& choice) {
  std::string line;
  size_t i = 0;
  for (;;) {
    if (!console::ReadLine(line)) return false;
    i = 0;
    while (i < line.size() && static_cast<unsigned char>(line[i]) <= 32) ++i;
    if (i < line.size()) break;
  }
  size_t end = i;
  while (end < line.size() && end - i < 32 && static_cast<unsigned char>(line[end]) > 32) ++end;
  int32_t value;
  if (!ParseChoiceNumber(line.substr(i, end - i), value)) RunError(106);
  choice = static_cast<int16_t>(static_cast<uint16_t>(value));
  return true;
}

namespace {
// Start-up of the modules, in order: run time, console, graphics tables, the
// graphics-shutdown and environment-hooks exit procedures (both have nothing
// to undo in this program), then extended-memory detection.
void StartModules() {
  console::Start();
  static EmulatedXms extendedMemory;  // the machine's extended-memory manager
  extendedMemory.keepLog = false;
  SetXmsService(&extendedMemory);
  AddExitProc([] {});  // graphics shutdown: graphics mode is never opened
  AddExitProc([] {});  // environment hooks: none are installed
  XmsPresent = XmsDetect();
}

// The first argument of a DOS command tail: arguments are separated by spaces
// and control characters, with no quoting.
std::string FirstArgument(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  size_t start = 0;
  while (start < tail.size() && static_cast<unsigned char>(tail[start]) <= 32) ++start;
  size_t end = start;
  while (end < tail.size() && static_cast<unsigned char>(tail[end]) > 32) ++end;
  return tail.substr(start, end - start);
}

void WriteMenu() {
  console::WriteLine("1. Add icon");
  console::WriteLine("2. Add bitmap button");
  console::WriteLine("3. Add mouse cursor");
  console::WriteLine("4. Exit");
  console::Write("Choose : ");
}
}  // namespace

void RunBuilder(int argc, char** argv) {
  StartModules();
  std::string path = FirstArgument(argc, argv);
  if (path.empty()) Halt(0);
  // Only the first 79 characters name the file. A file that another run is
  // changing ends this one before the menu, so that nothing typed is lost.
  auto* file = new ReplacingFileStream(path.substr(0, kMaxFileName));
  if (file->held) {
    delete file;
    Halt(1);
  }
  OpenResourceFile(file);
  int16_t choice = 0;
  bool endOfInput = false;
  do {
    WriteMenu();
    if (!ReadChoice(choice)) {
      endOfInput = true;
      break;
    }
    switch (choice) {
      case 1: AddIcons(); break;
      case 2: AddButtons(); break;
      case 3: AddCursors(); break;
      default: break;
    }
  } while (choice != 4);
  ListResourceFile();
  if (!endOfInput) {
    std::string discard;
    console::ReadLine(discard);
  }
  CloseResourceFile();
  Halt(0);
}
