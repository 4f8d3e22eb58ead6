// The stop signals of every restool command: SIGINT (Ctrl+C), SIGTERM,
// SIGHUP and SIGPIPE (a reader of standard output or standard error that went
// away).
//
// The handler only records the signal. The run acts on it at its safe
// points, through ActOnPendingStop (platform/runtime.h): the file layer's
// waits and interrupted reads, every write of an output, restool's loops over
// entries, images and picture rows, and the last point before a result takes
// its place (FILE replaced, an output renamed). Acting on it ends the run the
// way the builder ends on a termination signal: Halt(128 + the signal's
// number), whose exit procedures delete the work copy and every unfinished
// output, so that FILE and the outputs are as they were. A signal that comes
// after the last safe point (the result is in place) lets the run end with
// its own exit code. Only SIGKILL or a power loss can leave a work copy or a
// hidden unfinished output behind (the next writer of FILE deletes a work
// copy).
#pragma once

namespace restool {
// Installs the handlers and the pending-stop check, once, at the start of the
// run.
void CatchStopSignals();
}  // namespace restool
