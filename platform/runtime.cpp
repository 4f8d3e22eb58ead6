/*
 * Keeps the process's stop state in function-local statics: the exit procedures, the halt handler,
 * the stdio closer and the pending-stop check. Halt drains the exit procedures from the back, then
 * closes stdio, flushes, gives the handler its turn, writes the report unbuffered and exits with
 * _exit. RunError builds its report from a hash of the call site, and Diagnostic writes escaped
 * text to standard error under the program's name.
 */
#include "platform/runtime.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {
// Function-local statics are built on first use, so procedures added while other files' statics
// are being set up find the list ready.
std::vector<ExitProc>& ExitProcs() {
  static std::vector<ExitProc> procs;
  return procs;
}
HaltHandler& Handler() {
  static HaltHandler handler;
  return handler;
}
// True while the exit procedures run; a Halt from inside one of them skips the loop and goes
// straight on to closing and exiting.
bool g_halting = false;
std::function<void()>& StdioClose() {
  static std::function<void()> close;
  return close;
}
std::function<void()>& PendingStopCheck() {
  static std::function<void()> check;
  return check;
}
}  // namespace

void SetPendingStopCheck(std::function<void()> check) { PendingStopCheck() = std::move(check); }

void ActOnPendingStop() {
  if (PendingStopCheck()) PendingStopCheck()();
}

void AddExitProc(ExitProc proc) { ExitProcs().push_back(std::move(proc)); }

// The moved-from vector is left valid but unspecified, so it is cleared before new procedures go
// in.
ExitProcsAside::ExitProcsAside() : aside_(std::move(ExitProcs())) { ExitProcs().clear(); }

ExitProcsAside::~ExitProcsAside() {
  std::vector<ExitProc>& procs = ExitProcs();
  // Aside [A, B] and since [C] become [A, B, C]; Halt takes from the back, so C still runs before
  // B and A.
  for (ExitProc& proc : procs) aside_.push_back(std::move(proc));
  procs = std::move(aside_);
}

HaltHandler SetHaltHandler(HaltHandler handler) {
  HaltHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}

void SetStdioClose(std::function<void()> close) { StdioClose() = std::move(close); }

void Halt(int code, const std::string& report) {
  // A stop that happens inside an exit procedure ends the remaining ones at
  // once; each procedure is taken off the list before it runs.
  if (!g_halting) {
    g_halting = true;
    auto& procs = ExitProcs();
    while (!procs.empty()) {
      // A procedure added during the loop lands at the back and runs next.
      ExitProc proc = std::move(procs.back());
      procs.pop_back();
      proc();
    }
    g_halting = false;
  }
  if (StdioClose()) StdioClose()();
  std::fflush(stdout);
  if (Handler()) Handler()(code, report);
  if (!report.empty()) {
    const char* p = report.data();
    size_t left = report.size();
    while (left > 0) {
      // The write goes straight to the descriptor, after the flush above, and is repeated on
      // partial writes until all is out or a call returns 0 or fails.
      ssize_t n = ::write(STDOUT_FILENO, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // _exit skips atexit handlers and static destructors; the mask keeps the low byte, so a code of
  // 256 exits with 0.
  _exit(code & 0xFF);
}

std::string CallSiteLocation(const char* fileName, unsigned line) {
  std::string_view file = fileName;
  auto slash = file.find_last_of('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  // FNV-1a over the base name and the line gives the same value in every build.
  uint32_t h = 2166136261u;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 16777619u;
  };
  for (char c : file) mix(static_cast<uint8_t>(c));
  for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(line >> (8 * i)));
  char text[16];
  // A hash of 1234ABCDh gives "1234:ABCD"; the 16-byte buffer holds the nine characters and the
  // terminator.
  std::snprintf(text, sizeof text, "%04X:%04X", (h >> 16) & 0xFFFF, h & 0xFFFF);
  return text;
}

void RunError(int code, const char* file, unsigned line) {
  std::string report = "Runtime error " + std::to_string(code) + " at " + CallSiteLocation(file, line) + ".\r\n";
  Halt(code, report);
}

namespace {
std::string& DiagnosticProgram() {
  static std::string name = "resbuild";
  return name;
}
}  // namespace

void SetDiagnosticProgram(const std::string& name) { DiagnosticProgram() = name; }

// A C2h byte that is not followed by 80h to 9Fh, or that ends the text, is copied unchanged, as is
// every other byte from 80h up.
std::string EscapeControls(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](unsigned char c) {
    out += "\\x";
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c1) {
      escape(c);
      escape(static_cast<unsigned char>(text[++i]));
    } else if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void Diagnostic(const std::string& text) {
  std::string line = DiagnosticProgram() + ": " + EscapeControls(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
