// The console: the dialogue's output on standard output and line input with
// the editing keys of a real-mode console. When standard input is a terminal
// the console puts it in raw mode and echoes; the terminal is restored on
// every stop. Ctrl+C (SIGINT, or the byte 03h in raw mode) takes effect at the
// next read or write: "^C" and a line end, exit code 255. SIGTERM and SIGHUP
// end the program through the exit procedures at the same points, and at a
// file read or a lock wait that the signal interrupts (ActOnPendingStop).
#pragma once
#include <cstdint>
#include <string>

namespace console {
constexpr int kMaxLine = 126;

// Sets up the console on the process's standard input and output: signal
// handlers, raw mode for a terminal, and the stop-time restore.
void Start();

// Writes text, or text followed by CR LF.
void Write(const std::string& text);
void WriteLine(const std::string& text);
void Flush();

// Reads one edited line. Returns false at end of input (the line is then
// empty); a last line without a line end is returned before that.
bool ReadLine(std::string& line);

// The line editor itself, for the bytes of one source. Tests feed it bytes.
class LineEditor {
 public:
  // Feeds one byte; returns true when the byte ended the line (or was 03h in
  // raw mode, see `sawBreak`).
  bool Feed(uint8_t byte);
  std::string Take();  // the finished line
  bool HasPartial() const { return length_ > 0; }
  bool sawBreak = false;
  bool raw = false;  // byte 03h is Ctrl+Break
  std::string echo;  // what the terminal should show for the bytes fed

 private:
  char buffer_[kMaxLine + 1] = {};
  int length_ = 0;
  int previous_ = 0;  // length of the line typed before
  bool lastWasCr_ = false;
};
}  // namespace console
