/*
 * Console output collects in g_out and goes to standard output when it passes 4096 bytes, on
 * Flush, and before every read. Input is read through a 512-byte buffer and fed byte by byte to
 * one LineEditor, whose echo is written only in raw mode. The signal handlers only set flags;
 * CheckBreak acts on them at each Write and ReadLine and is also handed to the runtime as the
 * pending-stop check. Start must come first and sets up raw mode and the close procedure that
 * flushes and restores the terminal.
 */
#include "platform/console.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/runtime.h"

namespace console {
namespace {
// Set by SIGINT or by the editor's 03h byte, and cleared by CheckBreak just before it halts.
volatile sig_atomic_t g_break = 0;
// Holds the signal number itself; the exit code is 128 plus it, so SIGTERM (15) gives 143.
volatile sig_atomic_t g_terminate = 0;
// True only while the terminal is in raw mode, so that RestoreTerminal puts the settings back
// once.
bool g_raw = false;
bool g_started = false;
// The terminal settings from before Start, put back on every stop.
termios g_saved{};
std::string g_out;
LineEditor g_editor;
uint8_t g_in[512];
// The input buffer is empty when g_inPos has reached g_inLen.
int g_inLen = 0, g_inPos = 0;
// Sticky: once set, standard input is never read again.
bool g_eof = false;

void OnSigint(int) { g_break = 1; }
void OnTerminate(int sig) { g_terminate = sig; }

// Loops because write may take only part of the bytes.
void RawWrite(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // a closed reader: the dialogue goes on unseen
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void RestoreTerminal() {
  if (g_raw) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    g_raw = false;
  }
}

// Acts on a pending Ctrl+Break or termination signal.
void CheckBreak() {
  // The "^C" is only queued; it reaches the terminal when g_out is flushed.
  if (g_break) {
    g_break = 0;
    g_inLen = g_inPos = 0;  // the keyboard buffer is emptied
    g_out += "^C\r\n";
    Halt(255);
  }
  if (g_terminate) {
    int sig = g_terminate;
    g_terminate = 0;
    Halt(128 + sig);
  }
}
}  // namespace

// A CR ends the line and a directly following LF is swallowed, so "ab\r\n" gives one line: true at
// the CR, false at the LF.
bool LineEditor::Feed(uint8_t c) {
  if (lastWasCr_ && c == '\n') {
    lastWasCr_ = false;
    return false;
  }
  lastWasCr_ = false;
  switch (c) {
    case '\r':
    case '\n':
      lastWasCr_ = c == '\r';
      if (raw) echo += "\r\n";
      return true;
    case 0x7F:  // the Backspace key of today's terminals; ignored from a pipe
      if (!raw) return false;
      [[fallthrough]];
    // Erases one character; "\b \b" steps back, blanks the cell and steps back again.
    case 0x08:
    case 0x13:
      if (length_ > 0) {
        --length_;
        echo += "\b \b";
      }
      return false;
    // Esc and 01h erase the whole line.
    case 0x1B:
    case 0x01:
      while (length_ > 0) {
        --length_;
        echo += "\b \b";
      }
      return false;
    // Take leaves buffer_ intact, so the previous line's character at this column can be recalled:
    // after "hello", typing "xy" then 04h gives "xyl".
    case 0x04:
      if (length_ < previous_) echo += buffer_[length_++];
      return false;
    case 0x06:
      while (length_ < previous_) echo += buffer_[length_++];
      return false;
    // Returns true so that ReadLine stops and looks at sawBreak.
    case 0x03:
      if (raw) {
        sawBreak = true;
        return true;
      }
      return false;
    default:
      if (c < 32) return false;  // other control characters, Ctrl+Z included
      // Characters past kMaxLine (126) are dropped and not echoed.
      if (length_ < kMaxLine) {
        buffer_[length_++] = static_cast<char>(c);
        echo += static_cast<char>(c);
      }
      return false;
  }
}

std::string LineEditor::Take() {
  std::string line(buffer_, static_cast<size_t>(length_));
  // previous_ limits recall by 04h and 06h to the length of the line just taken.
  previous_ = length_;
  length_ = 0;
  return line;
}

void Start() {
  if (g_started) return;
  g_started = true;
  struct sigaction sa {};
  sa.sa_handler = OnSigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a blocked read returns so the flag is seen
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = OnTerminate;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // With SIGPIPE ignored, writing to a closed reader fails with an error that RawWrite gives up
  // on, instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  SetPendingStopCheck(CheckBreak);
  // Raw mode only for a terminal whose settings could be read; otherwise nothing is echoed.
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved) == 0) {
    termios raw = g_saved;
    // ISIG off makes Ctrl+C arrive as byte 03h; ICANON and ECHO off leave editing and echo to
    // LineEditor.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    // ICRNL off lets Enter arrive as CR; IXON off lets Ctrl+S (13h) reach the editor as an erase
    // key.
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    // OPOST off means no newline translation, so output uses CR LF itself.
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // A read returns as soon as one byte is there.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) {
      g_raw = true;
      g_editor.raw = true;
    }
  }
  SetStdioClose([] {
    Flush();
    RestoreTerminal();
  });
}

void Flush() {
  if (!g_out.empty()) {
    RawWrite(g_out.data(), g_out.size());
    g_out.clear();
  }
}

void Write(const std::string& text) {
  CheckBreak();
  g_out += text;
  if (g_out.size() > 4096) Flush();
}

void WriteLine(const std::string& text) { Write(text + "\r\n"); }

// Flushes first so that a prompt is visible before waiting for input.
bool ReadLine(std::string& line) {
  CheckBreak();
  Flush();
  line.clear();
  for (;;) {
    if (g_inPos >= g_inLen) {
      if (g_eof) {
        // A last line without a line end is returned once; after Take the next call gives false.
        if (g_editor.HasPartial()) {
          line = g_editor.Take();
          return true;
        }
        return false;
      }
      // A signal that comes just before the read is seen within a moment,
      // even when no input follows.
      pollfd in{STDIN_FILENO, POLLIN, 0};
      // The 200 ms timeout makes a pending signal flag be checked even while no input comes.
      int ready = ::poll(&in, 1, 200);
      if (ready == 0 || (ready < 0 && errno == EINTR)) {
        CheckBreak();
        continue;
      }
      ssize_t n = ::read(STDIN_FILENO, g_in, sizeof g_in);
      if (n < 0 && errno == EINTR) {
        CheckBreak();
        continue;
      }
      if (n <= 0) {
        g_eof = true;  // end of input, a hang-up or a read error
        continue;
      }
      g_inLen = static_cast<int>(n);
      g_inPos = 0;
    }
    uint8_t c = g_in[g_inPos++];
    bool done = g_editor.Feed(c);
    // The echo is always cleared, so from a pipe it does not grow.
    if (g_raw && !g_editor.echo.empty()) {
      RawWrite(g_editor.echo.data(), g_editor.echo.size());
    }
    g_editor.echo.clear();
    // The 03h byte is turned into g_break so it ends the program by the same path as SIGINT.
    if (g_editor.sawBreak) {
      g_editor.sawBreak = false;
      g_break = 1;
      CheckBreak();
    }
    if (done) {
      line = g_editor.Take();
      return true;
    }
    if (g_break || g_terminate) CheckBreak();
  }
}
}  // namespace console
