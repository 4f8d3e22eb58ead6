#include "restool/stop_signals.h"

#include <signal.h>

#include "platform/runtime.h"

namespace restool {
namespace {
volatile sig_atomic_t g_signal = 0;

void OnStopSignal(int signal) {
  if (g_signal == 0) g_signal = signal;
}

void StopOnSignal() {
  if (g_signal == 0) return;
  // No guarded run may take this stop for an answer: it ends the process.
  SetHaltHandler(nullptr);
  Halt(128 + g_signal);
}
}  // namespace

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a blocked read or write returns, so the signal is seen
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(signal, &action, nullptr);
  SetPendingStopCheck(StopOnSignal);
}
}  // namespace restool
