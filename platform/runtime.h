// Run-time errors, exit procedures and the orderly stop of the process.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// An exit procedure runs once, on every stop, in reverse order of installation.
using ExitProc = std::function<void()>;
void AddExitProc(ExitProc proc);

// Sets the installed exit procedures aside for its lifetime, for a run whose
// stop is an answer rather than the end of the process (a guarded load): a
// stop in between runs only the procedures installed since. At its end the
// procedures set aside come back, before those installed since that remain.
class ExitProcsAside {
 public:
  ExitProcsAside();
  ~ExitProcsAside();
  ExitProcsAside(const ExitProcsAside&) = delete;
  ExitProcsAside& operator=(const ExitProcsAside&) = delete;

 private:
  std::vector<ExitProc> aside_;
};

// Ends the process with the given code: runs the exit procedures, flushes
// standard output and exits. `report` is written to standard output after the
// exit procedures have run (the run-time error line), and may be empty.
[[noreturn]] void Halt(int code, const std::string& report = {});

// Stops the program with run-time error `code`: after the exit procedures the
// line "Runtime error N at SSSS:OOOO." and CR LF go to standard output, and the
// process exits with code N. The location is a stable value for the call site.
[[noreturn]] void RunError(int code, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE());

// Closes standard input and output at a stop, after the exit procedures and
// before the run-time error line (the console flushes and restores the terminal).
void SetStdioClose(std::function<void()> close);

// The "SSSS:OOOO" text for a call site: a hash of its file name and line.
std::string CallSiteLocation(const char* file, unsigned line);

// Tests replace the process exit with a throw so that a stop can be observed
// without ending the test binary. The handler receives the exit code and the
// report text and must not return.
using HaltHandler = std::function<void(int code, const std::string& report)>;
// Gives the handler that was set before.
HaltHandler SetHaltHandler(HaltHandler handler);

// Thrown by the handler that tests install (see tests/support).
struct ProgramStop {
  int code;
  std::string report;
};

// A diagnostic of the program's own: the program's name ("resbuild" unless
// set), ": " and the text (through EscapeControls), on standard error. The
// dialogue on standard output never carries one.
void Diagnostic(const std::string& text);
// The text with every control character that a terminal would act on
// written as \xHH: the bytes 00h to 1Fh and 7Fh, and the characters U+0080
// to U+009F in their UTF-8 form (C2h 80h to C2h 9Fh, as \xc2\xHH). Line
// ends included, so that a name never starts a line of its own.
std::string EscapeControls(const std::string& text);
void SetDiagnosticProgram(const std::string& name);

// Code that waits outside the console (a file read that a signal interrupts,
// a wait for a file's lock) calls ActOnPendingStop, which stops the program
// the way the console does when Ctrl+Break or a termination signal is
// pending (the console installs the check; without it nothing happens).
void SetPendingStopCheck(std::function<void()> check);
void ActOnPendingStop();
